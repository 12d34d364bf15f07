class O:
    def __init__(self, i):
        self.id = i
        self.items = [1, 2, 3]
        self.name = "x"
total = 0
for i in range(1, 2000001):
    o = O(i)
    total = total + o.id
print(total, len(o.items))
