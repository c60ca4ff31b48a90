#!/usr/bin/env python3
"""Writes fx/modules/ValveEqTables.cpp: the valve EQ's knob tables at every
quarter step (41 rows for knob 0 .. 10).

The measured rows (whole knob steps and the row where a flat start ends) are
kept exactly; the rows between them follow a monotone piecewise-cubic (PCHIP)
course through the measured rows, in the logarithm for frequencies and Q, so
no row overshoots its neighbours and the flat starts stay flat.

Run from the repository root: python3 tools/make_valve_eq_tables.py
"""
import math
import sys

# knob: tuple of columns; columns are (f, dB, Q) or (f1, dB, Q1, f2, Q2)
BOOST_70 = {0: (632.978, 0, 0.501966), 1: (632.978, 0.36096, 0.501966), 2: (632.978, 0.728762, 0.501966),
            3: (632.978, 1.10322, 0.501966), 3.25: (597.448, 1.19414, 0.502998), 4: (498.36, 1.44109, 0.505568),
            5: (384.203, 1.78599, 0.507748), 6: (290.228, 2.26802, 0.508479), 7: (214.7, 3.11393, 0.507761),
            8: (155.421, 4.40431, 0.505611), 9: (110.139, 6.04991, 0.502043), 10: (76.4346, 7.96152, 0.49708)}
BOOST_140 = {0: (1293.31, 0, 0.513525), 1: (1293.31, 0.348952, 0.513525), 2: (1293.31, 0.717881, 0.513525),
             3: (1293.31, 1.10528, 0.513525), 3.25: (1207.87, 1.20159, 0.515158), 4: (980.9, 1.47265, 0.518907),
             5: (737.624, 1.86149, 0.521611), 6: (549.712, 2.39035, 0.522348), 7: (406.151, 3.25315, 0.520492),
             8: (297.655, 4.51472, 0.51524), 9: (216.321, 6.09992, 0.507106), 10: (155.861, 7.93365, 0.496633)}
CUT_04 = {0: (522.429, 0, 0.499955), 1: (522.429, -1.13833, 0.499955), 2: (522.429, -2.19093, 0.499955),
          3: (522.429, -3.13492, 0.499955), 4: (522.429, -3.94742, 0.499955), 5: (522.429, -4.60556, 0.499955),
          5.25: (512.564, -4.74806, 0.499493), 6: (484.072, -5.16271, 0.498111), 7: (448.531, -5.67226, 0.496273),
          8: (415.599, -6.11133, 0.494442), 9: (385.085, -6.45703, 0.492618), 10: (356.812, -6.68651, 0.4908)}
CUT_10 = {0: (1284.51, 0, 0.495758), 1: (1284.51, -1.14579, 0.495758), 2: (1284.51, -2.20466, 0.495758),
          3: (1284.51, -3.15293, 0.495758), 4: (1284.51, -3.96688, 0.495758), 5: (1284.51, -4.62284, 0.495758),
          5.25: (1260.82, -4.7643, 0.495533), 6: (1192.34, -5.17608, 0.494857), 7: (1106.78, -5.6819, 0.493957),
          8: (1027.36, -6.11661, 0.493058), 9: (953.642, -6.45651, 0.492162), 10: (885.211, -6.67789, 0.491267)}
TOP_07 = {0: (243.546, 0, 0.500666, 25039.5, 0.626791), 1: (243.546, 0.495529, 0.500666, 25039.5, 0.626791),
          2: (243.546, 1.0311, 0.500666, 25039.5, 0.626791), 3: (243.546, 1.60348, 0.500666, 25039.5, 0.626791),
          3.25: (243.546, 1.75195, 0.500666, 25039.5, 0.626791), 4: (243.546, 2.20943, 0.500666, 25039.5, 0.626791),
          5: (243.546, 2.84568, 0.500666, 25039.5, 0.626791), 5.25: (252.425, 3.00978, 0.498805, 25191.7, 0.625063),
          6: (281.052, 3.51983, 0.493263, 25653.8, 0.619907), 7: (324.335, 4.23942, 0.485969, 26283.2, 0.613097),
          8: (374.282, 5.00123, 0.478783, 26928, 0.606363), 9: (431.922, 5.802, 0.471704, 27588.6, 0.599702),
          10: (498.438, 6.63849, 0.464729, 28265.4, 0.593115)}
TOP_12 = {0: (239.755, 0, 0.471036, 27796.1, 0.597101), 1: (239.755, 0.0753351, 0.471036, 27796.1, 0.597101),
          2: (239.755, 0.304265, 0.471036, 27796.1, 0.597101), 3: (239.755, 0.691177, 0.471036, 27796.1, 0.597101),
          3.25: (380.502, 0.992674, 0.471036, 27796.1, 0.597101), 4: (892.241, 2.45274, 0.471036, 27796.1, 0.597101),
          5: (718.598, 3.01864, 0.471036, 27796.1, 0.597101), 5.25: (663.699, 3.11675, 0.471036, 27796.1, 0.597101),
          6: (578.748, 3.47188, 0.471036, 27796.1, 0.597101), 7: (590.066, 4.14398, 0.471036, 27796.1, 0.597101),
          8: (640.362, 4.92633, 0.471036, 27796.1, 0.597101), 9: (766.474, 5.81821, 0.471036, 27796.1, 0.597101),
          10: (1048.46, 6.81891, 0.471036, 27796.1, 0.597101)}
AIR = {0: (22371.9, 0, 0.454047), 1: (22371.9, 0.353185, 0.454047), 2: (22371.9, 0.806458, 0.454047),
       3: (22371.9, 1.33456, 0.454047), 3.25: (20159.2, 1.47919, 0.456667), 4: (14940.8, 1.97096, 0.464316),
       5: (10694.7, 2.7327, 0.472881), 6: (8713.5, 3.56992, 0.477703), 7: (7788.22, 4.47303, 0.479764),
       8: (7112.05, 5.46341, 0.481364), 9: (6692.56, 6.53764, 0.482399), 10: (6545.79, 7.6923, 0.482766)}

# Columns interpolated in the logarithm (frequencies and Q); the others (dB) linearly.
LOG3 = (True, False, True)
LOG5 = (True, False, True, True, True)


def pchip(xs, ys, x):
    """Fritsch-Carlson monotone cubic through (xs, ys), evaluated at x."""
    n = len(xs)
    h = [xs[i + 1] - xs[i] for i in range(n - 1)]
    d = [(ys[i + 1] - ys[i]) / h[i] for i in range(n - 1)]
    m = [0.0] * n
    m[0], m[-1] = d[0], d[-1]
    for i in range(1, n - 1):
        if d[i - 1] * d[i] <= 0:
            m[i] = 0.0
        else:
            w1, w2 = 2 * h[i] + h[i - 1], h[i] + 2 * h[i - 1]
            m[i] = (w1 + w2) / (w1 / d[i - 1] + w2 / d[i])
    for i in (0, n - 1):
        j = 0 if i == 0 else n - 2
        if m[i] * d[j] <= 0:
            m[i] = 0.0
    for i in range(n - 1):
        if xs[i] <= x <= xs[i + 1]:
            t = (x - xs[i]) / h[i]
            h00 = 2 * t ** 3 - 3 * t ** 2 + 1
            h10 = t ** 3 - 2 * t ** 2 + t
            h01 = -2 * t ** 3 + 3 * t ** 2
            h11 = t ** 3 - t ** 2
            return h00 * ys[i] + h10 * h[i] * m[i] + h01 * ys[i + 1] + h11 * h[i] * m[i + 1]
    raise ValueError(x)


def rows(table, logs):
    knots = sorted(table)
    out = []
    for r in range(41):
        knob = r / 4
        if knob in table:
            out.append(tuple(float(v) for v in table[knob]))
            continue
        row = []
        for c, is_log in enumerate(logs):
            ys = [table[k][c] for k in knots]
            if all(y == ys[0] for y in ys[: knots.index(max(k for k in knots if k <= knob)) + 2]):
                row.append(float(ys[0]))  # inside a flat start (or a column that never moves)
                continue
            if is_log:
                row.append(math.exp(pchip(knots, [math.log(y) for y in ys], knob)))
            else:
                row.append(pchip(knots, ys, knob))
        out.append(tuple(row))
    return out


def literal(v):
    text = f"{v:.9g}"
    if not any(ch in text for ch in ".e"):
        text += ".0"
    return text + "f"


def emit(name, table, logs):
    lines = [f"const std::array<std::array<float, {len(logs)}>, 41> {name} = {{{{"]
    for row in rows(table, logs):
        lines.append("    {" + ", ".join(literal(v) for v in row) + "},")
    lines.append("}};")
    return "\n".join(lines)


def main():
    parts = [
        "// Generated by tools/make_valve_eq_tables.py; do not edit by hand.",
        "// The valve EQ's knob tables at every quarter step of knob 0 .. 10.",
        '#include "fx/modules/ValveEqTables.h"',
        "",
        "namespace halvek::fx::valveeq",
        "{",
        emit("boost70", BOOST_70, LOG3),
        emit("boost140", BOOST_140, LOG3),
        emit("cut400", CUT_04, LOG3),
        emit("cut1000", CUT_10, LOG3),
        emit("top700", TOP_07, LOG5),
        emit("top1200", TOP_12, LOG5),
        emit("air", AIR, LOG3),
        "} // namespace halvek::fx::valveeq",
        "",
    ]
    path = sys.argv[1] if len(sys.argv) > 1 else "fx/modules/ValveEqTables.cpp"
    with open(path, "w") as f:
        f.write("\n".join(parts))


if __name__ == "__main__":
    main()
