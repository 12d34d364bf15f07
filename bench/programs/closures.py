def make_adder(n):
    return lambda x: x + n
def twice(f, x):
    return f(f(x))
total = 0
for i in range(1, 200001):
    add_i = make_adder(i)
    total = total + twice(add_i, 1)
print(total)
