local text = string.rep("alpha 123 beta-gamma 4567 ", 200000)
local words, numbers = 0, 0
for tok in text:gmatch("[%a%-]+") do words = words + 1 end
for tok in text:gmatch("%d+") do numbers = numbers + 1 end
print(words .. " " .. numbers)
