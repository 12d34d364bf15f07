b = []
for i in range(1, 10001):
    b.append("k" + str(i))
    b.append(i)
s = 0
for i in range(1, 2001):
    k = "k" + str(i * 5)
    s = s + b[b.index(k) + 1]
print(s)
