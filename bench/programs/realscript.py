import re
syl = ["ka", "lo", "mi", "ne", "su", "ta", "ri", "po"]
x = 7
def rand(n):
    global x
    x = (x * 1103515245 + 12345) % 2147483648
    return 1 + (x // 65536) % n
parts = []
for i in range(1, 120001):
    parts.append(syl[rand(8) - 1])
    parts.append(syl[rand(8) - 1])
    if rand(2) == 1:
        parts.append(syl[rand(8) - 1])
    parts.append(".\n" if i % 12 == 0 else " ")
text = "".join(parts)
counts = {}
for word in re.findall(r"[a-z]+", text):
    counts[word] = counts.get(word, 0) + 1
table = sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))
print("distinct:", len(table))
for word, count in table[:10]:
    print(word, count)
