parts = []
for i in range(1, 20001):
    parts.append("word" + str(i % 97) + " ")
text = "".join(parts)
hits = 0
for _ in range(20):
    for w in ["word13 ", "word96 ", "word0 ", "nothing"]:
        p = text.find(w)
        while p >= 0:
            hits = hits + 1
            p = text.find(w, p + 1)
print(hits)
