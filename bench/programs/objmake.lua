local total, o = 0, nil
for i = 1, 2000000 do
  o = {id = i, items = {1, 2, 3}, name = "x"}
  total = total + o.id
end
print(total .. " " .. #o.items)
