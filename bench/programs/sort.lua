local b = {}
local x = 12345
for i = 1, 300000 do x = (x * 1103515245 + 12345) % 2147483648; b[#b + 1] = x end
table.sort(b)
print(b[1] .. " " .. b[#b] .. " " .. #b)
