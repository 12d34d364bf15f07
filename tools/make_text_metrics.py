#!/usr/bin/env python3
"""Prints the advance-width rows of src/view/text_measure.cpp.

Each row (font sizes 8 to 48) is a straight-line map of sans-serif advance
widths in thousandths of an em onto pixels, width = round(a * units + b).
The lines for sizes 8, 12 and 48 are the least-squares fits of the widths
those sizes must have for the 17 characters from space to "0" (the fits
reproduce them exactly); sizes in between interpolate a and b linearly.

Usage: make_text_metrics.py > rows.txt, then paste the rows into the table.
"""
import math

# Advance widths in thousandths of an em, character codes 32 to 126.
UNITS = [
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,
    333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584]

# Pixel widths fixed for three sizes, characters space through "0".
FIXED = {
    8: [4, 4, 5, 6, 6, 9, 7, 4, 5, 5, 5, 7, 4, 5, 4, 4, 6],
    12: [5, 5, 6, 9, 9, 13, 10, 4, 6, 6, 7, 9, 5, 6, 5, 5, 9],
    48: [17, 17, 21, 31, 31, 47, 36, 13, 20, 20, 23, 32, 17, 20, 17, 17, 31],
}


def fit(size):
    xs, ys = UNITS[:17], FIXED[size]
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    a = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)
    return a, my - a * mx


def line_for(size):
    anchors = sorted(FIXED)
    lo = max(s for s in anchors if s <= size)
    hi = min(s for s in anchors if s >= size)
    (a0, b0), (a1, b1) = fit(lo), fit(hi)
    t = 0 if hi == lo else (size - lo) / (hi - lo)
    return a0 + t * (a1 - a0), b0 + t * (b1 - b0)


def row(size):
    a, b = line_for(size)
    return [math.floor(a * u + b + 0.5) for u in UNITS]


def main():
    rows = {s: row(s) for s in range(8, 49)}
    for s, want in FIXED.items():
        assert rows[s][:17] == want, (s, rows[s][:17])
    for s in range(9, 49):
        assert all(x >= y for x, y in zip(rows[s], rows[s - 1])), s
    for s in range(8, 49):
        print('    {%s},  // %d' % (', '.join(str(w) for w in rows[s]), s))


if __name__ == '__main__':
    main()
