-- serialise and re-read a nested table with Lua's own loader
local parts = {"return {"}
for i = 1, 20000 do parts[#parts + 1] = string.format('{%d,"item",{"nested",1.5,"c","file"},{1,2}},', i) end
parts[#parts + 1] = "}"
local s = table.concat(parts)
local c = load(s)()
print(#c)
