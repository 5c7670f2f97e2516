#!/usr/bin/env python3
"""The picture in character cells, as tmux shows it, against the PNG of the
same run.

  cellpicture.py curve CAPTURE PNG COLUMNS ROWS DEPTH
      CAPTURE is `tmux capture-pane -p -e` of a terminal of COLUMNS x ROWS
      cells, DEPTH truecolor, 256 or mono. Prints the share of the curve's
      cell columns (columns of the picture where the PNG has pixels of the
      curve's colour, #FF5555) in which the terminal shows the curve within
      one cell row of where the PNG has it: its colour in front of or behind
      the cell's symbol, or without colour the curve's own symbol.
      With --least=P it fails (exit 1) below P per cent. With --nearest a
      cell's colour counts as the curve's when of the plot's colours (black,
      grey, yellow, green, light red) it is nearest to the curve's, for
      renderers that blend colours.
  cellpicture.py frame CAPTURE PNG COLUMNS ROWS
      CAPTURE is `tmux capture-pane -p` of a picture without colour. Every
      row and column of the PNG in the frame's colour (#FFFF55) over more
      than half its length (the lines of the plot frame) must stand in the
      cells as lit dots along its whole line, except where a text is written
      over it. Fails (exit 1) with what is missing.
  cellpicture.py labels CAPTURE LABEL...
      The y tick labels of a capture (on each row the number just left of
      the frame's first block) against LABEL... from the bottom up: every
      other one at least, in order, and nothing that is not one of them.
  cellpicture.py preview CAPTURE OUT.ppm COLUMNS ROWS
      Draws the cells as 8 x 16 pixels, for a look at the colours.

The picture is the largest 4:3 area of cells twice as high as wide,
centred on the terminal, or on the terminal less a row or two that it gives
up to its title or captions; the frame's lines tell which.
"""
import re
import subprocess
import sys

CURVE = (0xFF, 0x55, 0x55)
FRAME = (0xFF, 0xFF, 0x55)
LINE_SYMBOLS = ("\u2022", "*")
# Quadrant blocks and half blocks: which quarters (top left, top right,
# bottom left, bottom right) are in the foreground colour.
QUADRANTS = {
    "\u2598": (1, 0, 0, 0), "\u259d": (0, 1, 0, 0), "\u2580": (1, 1, 0, 0), "\u2596": (0, 0, 1, 0),
    "\u258c": (1, 0, 1, 0), "\u259e": (0, 1, 1, 0), "\u259b": (1, 1, 1, 0), "\u2597": (0, 0, 0, 1),
    "\u259a": (1, 0, 0, 1), "\u2590": (0, 1, 0, 1), "\u259c": (1, 1, 0, 1), "\u2584": (0, 0, 1, 1),
    "\u2599": (1, 0, 1, 1), "\u259f": (0, 1, 1, 1), "\u2588": (1, 1, 1, 1), " ": (0, 0, 0, 0),
}


def xterm256(index):
    """The standard colour of an xterm palette index above 15."""
    if index >= 232:
        level = 8 + 10 * (index - 232)
        return (level, level, level)
    index -= 16
    levels = (0, 95, 135, 175, 215, 255)
    return (levels[index // 36], levels[index // 6 % 6], levels[index % 6])


def nearest256(rgb):
    best, distance = None, None
    for index in range(16, 256):
        d = sum((a - b) ** 2 for a, b in zip(xterm256(index), rgb))
        if distance is None or d < distance:
            best, distance = index, d
    return xterm256(best)


def parse_capture(path, columns, rows):
    """Cells [row][column] of (character, foreground, background); a colour is
    an (r, g, b) triple or None for the terminal's default."""
    cells = [[(" ", None, None)] * columns for _ in range(rows)]
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for row, line in enumerate(lines[:rows]):
        fg = bg = None
        column, i = 0, 0
        while i < len(line):
            if line[i] == "\x1b" and line[i + 1 : i + 2] == "[":
                end = line.index("m", i)
                params = [int(p) if p else 0 for p in line[i + 2 : end].split(";")]
                k = 0
                while k < len(params):
                    p = params[k]
                    if p == 0:
                        fg = bg = None
                    elif p in (38, 48):
                        if params[k + 1] == 2:
                            colour = tuple(params[k + 2 : k + 5])
                            k += 4
                        else:
                            colour = xterm256(params[k + 2]) if params[k + 2] >= 16 else ("index", params[k + 2])
                            k += 2
                        if p == 38:
                            fg = colour
                        else:
                            bg = colour
                    elif p == 39:
                        fg = None
                    elif p == 49:
                        bg = None
                    k += 1
                i = end + 1
                continue
            if column < columns:
                cells[row][column] = (line[i], fg, bg)
            column += 1
            i += 1
    return cells


def read_png(path):
    ppm = subprocess.run(["convert", path, "ppm:-"], check=True, capture_output=True).stdout
    header, at = [], 0
    while len(header) < 4:
        while ppm[at : at + 1].isspace():
            at += 1
        start = at
        while not ppm[at : at + 1].isspace():
            at += 1
        header.append(ppm[start:at])
    at += 1
    width, height = int(header[1]), int(header[2])
    data = ppm[at:]
    return width, height, lambda x, y: tuple(data[3 * (y * width + x) : 3 * (y * width + x) + 3])


def frame_pixels(width, height, pixel):
    """The pixels of the plot frame's lines: of the rows and columns in the
    frame's colour over more than half their length, the longest run (its
    tick labels share the colour but stand apart)."""
    framed = [[pixel(x, y) == FRAME for x in range(width)] for y in range(height)]

    def longest_run(values):
        best, start = (0, 0), None
        for i, v in enumerate(values + [False]):
            if v and start is None:
                start = i
            elif not v and start is not None:
                best = max(best, (i - start, start))
                start = None
        return range(best[1], best[1] + best[0])

    lines = []
    for y in range(height):
        if 2 * sum(framed[y]) > width:
            lines.append(("row", y, [(x, y) for x in longest_run(framed[y])]))
    for x in range(width):
        column = [framed[y][x] for y in range(height)]
        if 2 * sum(column) > height:
            lines.append(("column", x, [(x, y) for y in longest_run(column)]))
    return lines


def locate(cells, columns, rows, width, height, pixel, depth):
    """The picture's cells (columns, rows, left, top): the largest 4:3 area
    of the terminal, or of the terminal less a row or two given up to texts
    at the top or the bottom; of those the one where the frame's lines stand."""
    frame = FRAME if depth != "256" else nearest256(FRAME)
    points = [p for _, _, line in frame_pixels(width, height, pixel) for p in line][::7]
    best, best_score = None, -1
    for spare in range(3):
        for above in range(spare + 1):
            c, r, left, top = fit(columns, rows - spare)
            top += above
            score = 0
            for x, y in points:
                ch, fg, bg = cells[top + y * r // height][left + x * c // width]
                if depth == "mono":
                    score += ch in QUADRANTS and any(QUADRANTS[ch])
                else:
                    score += (fg == frame and ch not in (" ",)) or bg == frame
            if score > best_score:
                best, best_score = (c, r, left, top), score
    return best


def fit(columns, rows):
    r = min(rows, columns * 3 // 8)
    r = max(r, 1)
    c = max(1, min((r * 8 + 1) // 3, columns))
    return c, r, (columns - c) // 2, (rows - r) // 2


# The plot's colours: a colour blended from them reads as the one it is nearest to.
PLOT_COLOURS = [(0, 0, 0), (0xAA, 0xAA, 0xAA), (0xFF, 0xFF, 0x55), (0x00, 0xAA, 0x00), CURVE]
NEAREST = False


def reads_as(colour):
    if not NEAREST or not isinstance(colour, tuple) or len(colour) != 3 or colour[0] == "index":
        return colour
    return min(PLOT_COLOURS, key=lambda p: sum((a - b) ** 2 for a, b in zip(p, colour)))


def shows_curve(cell, curve, depth):
    ch, fg, bg = cell
    if NEAREST:
        fg, bg, curve = reads_as(fg), reads_as(bg), CURVE
    if depth == "mono":
        return ch in LINE_SYMBOLS
    if ch in QUADRANTS:
        front = any(QUADRANTS[ch])
        back = not all(QUADRANTS[ch])
        return (front and fg == curve) or (back and bg == curve)
    # ASCII stand-ins for the quadrants, where the locale has no UTF-8
    return (ch != " " and fg == curve) or bg == curve


def curve_share(capture, png, columns, rows, depth):
    cells = parse_capture(capture, columns, rows)
    width, height, pixel = read_png(png)
    c, r, left, top = locate(cells, columns, rows, width, height, pixel, depth)
    curve = nearest256(CURVE) if depth == "256" else CURVE
    wanted = found = 0
    misses = []
    for column in range(c):
        x0, x1 = column * width // c, max((column + 1) * width // c, column * width // c + 1)
        curve_rows = {y * r // height for x in range(x0, x1) for y in range(height) if pixel(x, y) == CURVE}
        if not curve_rows:
            continue
        wanted += 1
        low, high = max(min(curve_rows) - 1, 0), min(max(curve_rows) + 1, r - 1)
        if any(shows_curve(cells[top + row][left + column], curve, depth) for row in range(low, high + 1)):
            found += 1
        else:
            misses.append(column)
    return wanted, found, misses


def dot_of(p, n, size):
    """The dot i of n over size pixels that covers pixel p."""
    i = p * n // size
    while (i + 1) * size // n <= p:
        i += 1
    while i > 0 and i * size // n > p:
        i -= 1
    return i


def frame_lines(capture, png, columns, rows):
    cells = parse_capture(capture, columns, rows)
    width, height, pixel = read_png(png)
    c, r, left, top = locate(cells, columns, rows, width, height, pixel, "mono")

    def dot_lit(x, y):
        """None where a text stands, else whether the dot over pixel (x, y) is lit."""
        dx, dy = dot_of(x, 2 * c, width), dot_of(y, 2 * r, height)
        ch = cells[top + dy // 2][left + dx // 2][0]
        if ch in LINE_SYMBOLS:
            return True
        if ch not in QUADRANTS:
            return None
        return bool(QUADRANTS[ch][2 * (dy % 2) + dx % 2])

    problems = []
    lines = frame_pixels(width, height, pixel)
    for kind, at, line in lines:
        bad = [p for p in line if dot_lit(*p) is False]
        if bad:
            problems.append(f"pixel {kind} {at}: not shown at {bad[0]} .. {bad[-1]} ({len(bad)} pixels)")
    if len(lines) < 4:
        problems.append(f"only {len(lines)} frame lines in the PNG")
    return len(lines), problems


def y_labels(capture):
    found = []
    with open(capture, encoding="utf-8") as f:
        for line in f.read().split("\n"):
            blocks = [i for i, ch in enumerate(line) if "\u2580" <= ch <= "\u259f" or ch in LINE_SYMBOLS]
            if not blocks:
                continue
            match = re.search(r"(\d+\.\d\d) *$", line[: blocks[0]])
            if match:
                found.append(match.group(1))
    return found[::-1]


def check_labels(found, wanted):
    strays = [f for f in found if f not in wanted]
    kept = [w in found for w in wanted]
    in_order = [w for w in wanted if w in found] == found
    gaps = [wanted[i] for i in range(1, len(wanted)) if not kept[i] and not kept[i - 1]]
    if strays or gaps or not in_order or not found:
        return f"y labels {found}: strays {strays}, two missing in a row before {gaps}, in order {in_order}"
    return None


def preview(capture, out, columns, rows):
    cells = parse_capture(capture, columns, rows)
    w, h = 8, 16
    image = bytearray(columns * w * rows * h * 3)
    for row in range(rows):
        for column in range(columns):
            ch, fg, bg = cells[row][column]
            fg = fg if isinstance(fg, tuple) and len(fg) == 3 and fg[0] != "index" else (200, 200, 200)
            bg = bg if isinstance(bg, tuple) and len(bg) == 3 and bg[0] != "index" else (40, 40, 40)
            quarters = QUADRANTS.get(ch)
            for y in range(h):
                for x in range(w):
                    if quarters is not None:
                        lit = quarters[(2 if y >= h // 2 else 0) + (1 if x >= w // 2 else 0)]
                    else:
                        lit = 2 <= x < 6 and 4 <= y < 12 and ch != " "
                    colour = fg if lit else bg
                    at = 3 * ((row * h + y) * columns * w + column * w + x)
                    image[at : at + 3] = bytes(colour)
    with open(out, "wb") as f:
        f.write(b"P6 %d %d 255\n" % (columns * w, rows * h))
        f.write(image)


def main():
    global NEAREST
    args = sys.argv[1:]
    if "--nearest" in args:
        args.remove("--nearest")
        NEAREST = True
    least = None
    if args and args[-1].startswith("--least="):
        least = float(args.pop()[len("--least="):])
    if len(args) == 6 and args[0] == "curve":
        _, capture, png, columns, rows, depth = args
        wanted, found, misses = curve_share(capture, png, int(columns), int(rows), depth)
        share = 100.0 * found / wanted if wanted else 0.0
        print(f"{found} of {wanted} curve columns ({share:.1f} %)" + (f"; missed {misses}" if misses else ""))
        return 1 if least is not None and (wanted == 0 or share < least) else 0
    if len(args) == 5 and args[0] == "frame":
        _, capture, png, columns, rows = args
        checked, problems = frame_lines(capture, png, int(columns), int(rows))
        for problem in problems:
            print(problem)
        print(f"{checked} frame lines checked", file=sys.stderr)
        return 1 if problems else 0
    if len(args) >= 3 and args[0] == "labels":
        problem = check_labels(y_labels(args[1]), args[2:])
        if problem:
            print(problem)
        return 1 if problem else 0
    if len(args) == 5 and args[0] == "preview":
        _, capture, out, columns, rows = args
        preview(capture, out, int(columns), int(rows))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
