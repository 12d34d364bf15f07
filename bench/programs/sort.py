b = []
x = 12345
for i in range(300000):
    x = (x * 1103515245 + 12345) % 2147483648
    b.append(x)
b.sort()
print(b[0], b[-1], len(b))
