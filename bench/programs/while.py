i = 0; a = 0; b = 0
while i < 2000000:
    if i % 3 == 0:
        a = a + 1
    elif i > 1000000:
        b = b + 1
    i = i + 1
print(a, b)
