local syl = {"ka", "lo", "mi", "ne", "su", "ta", "ri", "po"}
local x = 7
local function rand(n)
  x = (x * 1103515245 + 12345) % 2147483648
  return 1 + (x // 65536) % n
end
local parts = {}
for i = 1, 120000 do
  parts[#parts + 1] = syl[rand(8)]
  parts[#parts + 1] = syl[rand(8)]
  if rand(2) == 1 then parts[#parts + 1] = syl[rand(8)] end
  parts[#parts + 1] = (i % 12 == 0) and ".\n" or " "
end
local text = table.concat(parts)
local counts, words = {}, {}
for w in string.gmatch(text, "%a+") do
  local c = counts[w]
  if c then counts[w] = c + 1 else counts[w] = 1; words[#words + 1] = w end
end
table.sort(words, function(a, b)
  if counts[a] ~= counts[b] then return counts[a] > counts[b] end
  return a < b
end)
print("distinct: " .. #words)
for i = 1, 10 do print(words[i] .. " " .. counts[words[i]]) end
