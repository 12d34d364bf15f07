import re
text = "alpha 123 beta-gamma 4567 " * 200000
words = numbers = 0
for m in re.finditer(r"[a-z-]+|[0-9]+", text):
    if m.group()[0].isdigit():
        numbers += 1
    else:
        words += 1
print(words, numbers)
