local b = {}
for i = 1, 10000 do b[#b + 1] = "k" .. i; b[#b + 1] = i end
local s = 0
for i = 1, 2000 do
  local k = "k" .. (i * 5)
  for j = 1, #b, 2 do if b[j] == k then s = s + b[j + 1]; break end end
end
print(s)
