local function make_adder(n) return function(x) return x + n end end
local function twice(f, x) return f(f(x)) end
local total = 0
for i = 1, 200000 do
  local add_i = make_adder(i)
  total = total + twice(add_i, 1)
end
print(total)
