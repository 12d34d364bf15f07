import json
b = [[i, "item", ["nested", 1.5, "c", "file"], [1, 2]] for i in range(1, 20001)]
s = json.dumps(b)
c = json.loads(s)
print(len(c))
