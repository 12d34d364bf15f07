local i, a, b = 0, 0, 0
while i < 2000000 do
  if i % 3 == 0 then a = a + 1 elseif i > 1000000 then b = b + 1 end
  i = i + 1
end
print(a .. " " .. b)
