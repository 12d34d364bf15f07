local parts = {}
for i = 1, 20000 do parts[#parts + 1] = "word" .. (i % 97) .. " " end
local text = table.concat(parts)
local hits = 0
for _ = 1, 20 do
  for _, w in ipairs({"word13 ", "word96 ", "word0 ", "nothing"}) do
    local p = string.find(text, w, 1, true)
    while p do
      hits = hits + 1
      p = string.find(text, w, p + 1, true)
    end
  end
end
print(hits)
