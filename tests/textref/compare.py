"""The engine's text beside Pillow's FreeType text.

Runs the program headless over the text project, reads its capture of frame
60 and, for each row of text (a band of rows of the 960 x 1280 frame: labels
and GUI text nodes), compares the engine's text with the same string, font
and pixel size drawn by Pillow: the ink (summed coverage) within
INK_TOLERANCE, the ink box's width and height within BOX_TOLERANCE pixels per
1x, grey levels on the edges, and the glyphs' left edges (their advances)
and the baseline within 1 pixel per 1x. A distance-field row at 4x is
compared with Pillow at 4 x the size, a bitmap one with Pillow's 1x image
scaled 4x bilinearly. The faces are green, outlines red and shadows blue: an
outline's width must be Pillow's stroke_width's within 1 pixel, a shadow's
offset Pillow's exactly.

    usage: compare.py PROGRAM PROJECT DEJAVU_TTF VLGOTHIC_TTF
"""
import os
import subprocess
import sys
import tempfile

from PIL import Image, ImageChops, ImageDraw, ImageFont

INK_TOLERANCE = 0.12
BOX_TOLERANCE = 2
# Edges graded, not 1-bit. A distance field magnified 4x shows fewer levels
# than FreeType's coverage: its 8-bit field filters to 1/255 steps, a few
# of which span the smoothed edge.
MIN_LEVELS = 8
# Columns and rows with a value above this are a glyph's core (half covered), for its edges.
CORE = 128
LATIN = "Hamburgefonstiv AVAyjpg"
SHORT = "Hamburgefonstiv"
OUTLINE_WIDTH = 2
SHADOW_OFFSET = (3, 3)  # the fonts' shadow_x 3, shadow_y -3 in image rows

program, project, dejavu, vlgothic = sys.argv[1:5]

# name, rows of the frame, font file, text, scale, bitmap font, layer shown
ROWS = [
    ("latin_sdf", (0, 61), dejavu, LATIN, 1, False, None),
    ("latin_bitmap", (61, 121), dejavu, LATIN, 1, True, None),
    ("japanese_sdf", (121, 200), vlgothic, "日本語のテキスト", 1, False, None),
    ("short_sdf 4x", (200, 430), dejavu, "Hajy", 4, False, None),
    ("short_bitmap 4x", (430, 640), dejavu, "Hajy", 4, True, None),
    ("gui latin_sdf", (640, 700), dejavu, LATIN, 1, False, None),
    ("gui latin_bitmap", (700, 760), dejavu, LATIN, 1, True, None),
    ("gui short_sdf 4x", (760, 990), dejavu, "Hajy", 4, False, None),
    ("outline_sdf", (990, 1060), dejavu, SHORT, 1, False, "outline"),
    ("shadow_sdf", (1060, 1130), dejavu, SHORT, 1, False, "shadow"),
    ("outline_bitmap", (1130, 1200), dejavu, SHORT, 1, True, "outline"),
    ("shadow_bitmap", (1200, 1280), dejavu, SHORT, 1, True, "shadow"),
]


def capture():
    with tempfile.TemporaryDirectory() as folder:
        env = dict(os.environ, VK_UIKIT_BACKEND="headless", ASAN_OPTIONS="detect_leaks=0")
        env.pop("DISPLAY", None)
        run = subprocess.run([program, "--capture-dir=" + folder, "--capture-frame=60", project], env=env,
                             capture_output=True, text=True, timeout=500)
        path = os.path.join(folder, "frame-0060.png")
        if run.returncode != 0 or not os.path.exists(path):
            sys.exit("compare.py: the program failed (%d):\n%s%s" % (run.returncode, run.stdout, run.stderr))
        return Image.open(path).convert("RGB")


def draw_text(font_path, text, scale, bitmap, stroke=0, offset=(0, 0)):
    """Pillow's text, stroked by stroke pixels, moved by offset; for bitmap
    fonts, whose layout does not kern, each character at the sum of the
    advances before it."""
    size = 32 * (1 if bitmap else scale)
    font = ImageFont.truetype(font_path, size)
    left, top, right, bottom = font.getbbox(text)
    margin = 8
    image = Image.new("L", (right - left + 64, bottom - top + 2 * margin), 0)
    draw = ImageDraw.Draw(image)
    x, y = margin - left + offset[0], margin - top + offset[1]
    if bitmap:
        for i, character in enumerate(text):
            draw.text((x + round(sum(font.getlength(c) for c in text[:i])), y), character, font=font, fill=255,
                      stroke_width=stroke, stroke_fill=255)
    else:
        draw.text((x, y), text, font=font, fill=255, stroke_width=stroke, stroke_fill=255)
    if bitmap and scale != 1:
        image = image.resize((image.width * scale, image.height * scale), Image.BILINEAR)
    return image


def layers(rgb):
    """A capture's face (green), face and outline (red) together, and shadow (blue)."""
    red, green, blue = rgb.split()
    return green, ImageChops.add(red, green), blue


def reference(font_path, text, scale, bitmap):
    face = draw_text(font_path, text, scale, bitmap)
    return face, draw_text(font_path, text, scale, bitmap, stroke=OUTLINE_WIDTH), \
        draw_text(font_path, text, scale, bitmap, offset=SHADOW_OFFSET)


def ink_box(image, threshold=8):
    return image.point(lambda v: 255 if v > threshold else 0).getbbox()


def core_runs(image, rows):
    """The runs of columns with a glyph's core in the given rows: (first
    column, top row, bottom row) each."""
    px = image.load()
    columns = [[y for y in rows if px[x, y] > CORE] for x in range(image.width)]
    runs, x = [], 0
    while x < image.width:
        if columns[x]:
            start = x
            while x < image.width and columns[x]:
                x += 1
            lit = [y for c in range(start, x) for y in columns[c]]
            runs.append((start, min(lit), max(lit)))
        x += 1
    return runs


def glyphs(image):
    """The glyphs' left edges, from the first, and the baseline below the
    top of the highest: the lowest core row of the first glyph (one on the
    baseline). The edges are those of the runs of core columns above the
    baseline, where descenders do not reach under their neighbours."""
    runs = core_runs(image, range(image.height))
    if not runs:
        return [], 0
    baseline = runs[0][2]
    above = core_runs(image, range(baseline + 1))
    return [r[0] - above[0][0] for r in above], baseline - min(r[1] for r in runs)


def measure(image):
    values = list(image.getdata())
    box = ink_box(image)
    levels = len(set(v for v in values if 0 < v < 255))
    lefts, baseline = glyphs(image)
    return {"ink": sum(values) / 255.0, "box": box, "levels": levels, "lefts": lefts, "baseline": baseline,
            "width": box[2] - box[0] if box else 0, "height": box[3] - box[1] if box else 0}


def outline_width(face, outlined):
    """The mean of the four sides by which the outlined ink box passes the face's."""
    f, o = ink_box(face), ink_box(outlined)
    if not f or not o:
        return 0.0
    return (f[0] - o[0] + o[2] - f[2] + f[1] - o[1] + o[3] - f[3]) / 4.0


def shadow_offset(face, shadow):
    """How far the shadow's ink box reaches past the face's right and bottom."""
    f, s = ink_box(face), ink_box(shadow)
    return (s[2] - f[2], s[3] - f[3]) if f and s else None


frame = capture()
failures = []
print("%-16s %6s %11s %11s %7s %7s %8s %9s %9s %s" % (
    "row", "ink", "box", "Pillow", "levels", "Pillow", "advances", "baseline", "Pillow", "layer: ours / Pillow"))
for name, (top, bottom), font_path, text, scale, bitmap, layer in ROWS:
    face, outlined, shadow = layers(frame.crop((0, top, frame.width, bottom)))
    their_face, their_outlined, their_shadow = reference(font_path, text, scale, bitmap)
    ours, theirs = measure(face), measure(their_face)
    ratio = ours["ink"] / theirs["ink"] if theirs["ink"] else 0.0
    advance = max((abs(a - b) for a, b in zip(ours["lefts"], theirs["lefts"])), default=0)
    extra = ""
    if layer == "outline":
        width, their_width = outline_width(face, outlined), outline_width(their_face, their_outlined)
        extra = "outline %.2f / %.2f" % (width, their_width)
        if abs(width - their_width) > 1.0:
            failures.append("%s: outline %.2f px wide, Pillow's stroke %.2f" % (name, width, their_width))
    elif layer == "shadow":
        offset, their_offset = shadow_offset(face, shadow), shadow_offset(their_face, their_shadow)
        extra = "shadow %s / %s" % (offset, their_offset)
        if offset != their_offset:
            failures.append("%s: shadow offset %s, Pillow's %s" % (name, offset, their_offset))
    print("%-16s %6.3f %5d x %-4d %5d x %-4d %7d %7d %8d %9.1f %9.1f %s" % (
        name, ratio, ours["width"], ours["height"], theirs["width"], theirs["height"], ours["levels"],
        theirs["levels"], advance, ours["baseline"], theirs["baseline"], extra))
    if abs(ratio - 1.0) > INK_TOLERANCE:
        failures.append("%s: ink %.3f of Pillow's" % (name, ratio))
    for side in ("width", "height"):
        if abs(ours[side] - theirs[side]) > BOX_TOLERANCE * scale:
            failures.append("%s: ink box %s %d, Pillow's %d" % (name, side, ours[side], theirs[side]))
    if ours["levels"] < min(MIN_LEVELS, theirs["levels"]):
        failures.append("%s: %d grey levels, Pillow's %d" % (name, ours["levels"], theirs["levels"]))
    if len(ours["lefts"]) != len(theirs["lefts"]):
        failures.append("%s: %d glyph runs, Pillow's %d" % (name, len(ours["lefts"]), len(theirs["lefts"])))
    elif advance > scale:
        failures.append("%s: a glyph %d px from Pillow's place" % (name, advance))
    if abs(ours["baseline"] - theirs["baseline"]) > scale:
        failures.append("%s: baseline %.1f px below the top, Pillow's %.1f" % (name, ours["baseline"], theirs["baseline"]))
for failure in failures:
    print("compare.py: " + failure)
sys.exit(1 if failures else 0)
