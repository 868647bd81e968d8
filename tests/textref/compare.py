"""The engine's text beside Pillow's FreeType text.

Runs the program headless over the text project, reads its capture of frame
60 and, for each row of text (a band of rows of the 960 x 2200 frame: labels
and GUI text nodes), compares the engine's text with the same string, font
and pixel size drawn by Pillow: the ink (summed coverage) within
INK_TOLERANCE, the ink box's width and height within BOX_TOLERANCE pixels per
1x, the edge (the partial pixels across the stems, per edge) within
EDGE_TOLERANCE_FIELD pixels of Pillow's (EDGE_TOLERANCE_BITMAP per 1x), and the glyphs' left edges (their
advances) and the baseline within 1 pixel per 1x. A distance-field row at 2x
or 4x is compared with Pillow at that many times the size, a bitmap one with
Pillow's 1x image scaled bilinearly. The faces are green, outlines red and
shadows blue: an outline's width must be Pillow's stroke_width's within 0.5
pixel on average and 1 on every side, a shadow's offset Pillow's exactly,
and a blurred shadow's edge that of Pillow's text blurred as the font's
passes blur (a Gaussian of variance passes / 2) within BLUR_TOLERANCE.

With the fixed clock, frames 1 and 2 are captured twice each: both runs give
the same bytes; in frame 1 each glyph of the first rows is drawn with its own
image or not at all, and frame 2 shows every glyph (the glyphs frame 1 asked
for are made by then).

    usage: compare.py PROGRAM PROJECT DEJAVU_TTF VLGOTHIC_TTF
"""
import os
import subprocess
import sys
import tempfile

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

INK_TOLERANCE = 0.09
BOX_TOLERANCE = 2
# A field's edge is a ramp in screen pixels at any scale (a ramp of two
# passes Pillow's by 0.6 or more). Bitmap glyphs sit on whole pixels, as
# Pillow's do, so their edges are Pillow's own (per 1x); one resampled
# between pixels spreads an edge by half a pixel or more.
EDGE_TOLERANCE_FIELD = 0.4
EDGE_TOLERANCE_BITMAP = 0.2
BLUR_TOLERANCE = 0.35  # of Pillow's partial pixels per edge
# Columns and rows with a value above this are a glyph's core (half covered), for its edges.
CORE = 128
LATIN = "Hamburgefonstiv AVAyjpg"
SHORT = "Hamburgefonstiv"
OUTLINE_WIDTH = 2
SHADOW_OFFSET = (3, 3)  # the fonts' shadow_x 3, shadow_y -3 in image rows
BLUR_PASSES = 3
# Partial pixels: between a tenth and nine tenths of full colour.
PARTIAL = (26, 229)

program, project, dejavu, vlgothic = sys.argv[1:5]

# name, rows of the frame, font file, pixel size, text, scale, bitmap font, layer shown
ROWS = [
    ("latin_sdf 20px", (0, 55), dejavu, 20, LATIN, 1, False, None),
    ("latin_bitmap 20px", (55, 110), dejavu, 20, LATIN, 1, True, None),
    ("blur_sdf", (110, 200), dejavu, 32, SHORT, 1, False, "blur"),
    ("blur_bitmap", (200, 290), dejavu, 32, SHORT, 1, True, "blur"),
    ("short_sdf 2x", (290, 420), dejavu, 32, "Hajy", 2, False, None),
    ("gui outline_sdf", (420, 510), dejavu, 32, SHORT, 1, False, "outline"),
    ("gui shadow_sdf", (510, 600), dejavu, 32, SHORT, 1, False, "shadow"),
    ("latin_sdf", (920, 981), dejavu, 32, LATIN, 1, False, None),
    ("latin_bitmap", (981, 1041), dejavu, 32, LATIN, 1, True, None),
    ("japanese_sdf", (1041, 1120), vlgothic, 32, "日本語のテキスト", 1, False, None),
    ("short_sdf 4x", (1120, 1350), dejavu, 32, "Hajy", 4, False, None),
    ("short_bitmap 4x", (1350, 1560), dejavu, 32, "Hajy", 4, True, None),
    ("gui latin_sdf", (1560, 1620), dejavu, 32, LATIN, 1, False, None),
    ("gui latin_bitmap", (1620, 1680), dejavu, 32, LATIN, 1, True, None),
    ("gui short_sdf 4x", (1680, 1910), dejavu, 32, "Hajy", 4, False, None),
    ("outline_sdf", (1910, 1980), dejavu, 32, SHORT, 1, False, "outline"),
    ("shadow_sdf", (1980, 2050), dejavu, 32, SHORT, 1, False, "shadow"),
    ("outline_bitmap", (2050, 2120), dejavu, 32, SHORT, 1, True, "outline"),
    ("shadow_bitmap", (2120, 2200), dejavu, 32, SHORT, 1, True, "shadow"),
]
# The rows whose glyphs frames 1 and 2 are judged by.
EARLY_ROWS = ("latin_sdf 20px", "latin_sdf", "gui latin_sdf")


def capture(frame=60, fixed_clock=False):
    with tempfile.TemporaryDirectory() as folder:
        env = dict(os.environ, VK_UIKIT_BACKEND="headless", ASAN_OPTIONS="detect_leaks=0")
        env.pop("DISPLAY", None)
        if fixed_clock:
            env["VK_UIKIT_FIXED_CLOCK"] = "1"
        run = subprocess.run([program, "--capture-dir=" + folder, "--capture-frame=%d" % frame, project], env=env,
                             capture_output=True, text=True, timeout=500)
        path = os.path.join(folder, "frame-%04d.png" % frame)
        if run.returncode != 0 or not os.path.exists(path):
            sys.exit("compare.py: the program failed (%d):\n%s%s" % (run.returncode, run.stdout, run.stderr))
        return Image.open(path).convert("RGB")


def draw_text(font_path, pixels, text, scale, bitmap, stroke=0, offset=(0, 0)):
    """Pillow's text, stroked by stroke pixels, moved by offset; for bitmap
    fonts, whose layout does not kern, each character at the sum of the
    advances before it."""
    size = pixels * (1 if bitmap else scale)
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


def reference(font_path, pixels, text, scale, bitmap):
    face = draw_text(font_path, pixels, text, scale, bitmap)
    return face, draw_text(font_path, pixels, text, scale, bitmap, stroke=OUTLINE_WIDTH), \
        draw_text(font_path, pixels, text, scale, bitmap, offset=SHADOW_OFFSET)


def blurred(shadow, face):
    """Pillow's shadow blurred as the font's passes do, where the face does not cover it."""
    soft = shadow.filter(ImageFilter.GaussianBlur((BLUR_PASSES / 2.0) ** 0.5))
    return ImageChops.multiply(soft, ImageChops.invert(face))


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


def edge_width(image):
    """Partial pixels per edge along the rows of the middle third of the ink
    box: how many pixels each edge of a stem takes from dark to full."""
    box = ink_box(image)
    if not box:
        return 0.0
    px = image.load()
    top, bottom = box[1] + (box[3] - box[1]) // 3, box[3] - (box[3] - box[1]) // 3
    partial, edges = 0, 0
    for y in range(top, max(bottom, top + 1)):
        row = [px[x, y] for x in range(image.width)]
        partial += sum(1 for v in row if PARTIAL[0] < v < PARTIAL[1])
        edges += sum(1 for a, b in zip(row, row[1:]) if (a > CORE) != (b > CORE))
    return partial / edges if edges else 0.0


def measure(image):
    values = list(image.getdata())
    box = ink_box(image)
    lefts, baseline = glyphs(image)
    return {"ink": sum(values) / 255.0, "box": box, "edge": edge_width(image), "lefts": lefts, "baseline": baseline,
            "width": box[2] - box[0] if box else 0, "height": box[3] - box[1] if box else 0}


def outline_sides(face, outlined):
    """The four sides by which the outlined ink box passes the face's."""
    f, o = ink_box(face), ink_box(outlined)
    if not f or not o:
        return (0, 0, 0, 0)
    return (f[0] - o[0], o[2] - f[2], f[1] - o[1], o[3] - f[3])


def shadow_offset(face, shadow):
    """How far the shadow's ink box reaches past the face's right and bottom."""
    f, s = ink_box(face), ink_box(shadow)
    return (s[2] - f[2], s[3] - f[3]) if f and s else None


def glyph_slots(ours, theirs, their_lefts, offset):
    """Our ink and Pillow's between each of Pillow's glyph edges and the next,
    ours moved by offset (where the whole text lies in a later frame)."""
    if not their_lefts:
        return []
    start = ink_box(theirs)[0]
    edges = [start + left for left in their_lefts] + [theirs.width]
    slots = []
    for a, b in zip(edges, edges[1:]):
        mine = sum(ours.crop((a + offset, 0, b + offset, ours.height)).getdata()) / 255.0
        slots.append((mine, sum(theirs.crop((a, 0, b, theirs.height)).getdata()) / 255.0))
    return slots


def face_failures(name, ours, theirs, scale, bitmap):
    failures = []
    ratio = ours["ink"] / theirs["ink"] if theirs["ink"] else 0.0
    advance = max((abs(a - b) for a, b in zip(ours["lefts"], theirs["lefts"])), default=0)
    if abs(ratio - 1.0) > INK_TOLERANCE:
        failures.append("%s: ink %.3f of Pillow's" % (name, ratio))
    for side in ("width", "height"):
        if abs(ours[side] - theirs[side]) > BOX_TOLERANCE * scale:
            failures.append("%s: ink box %s %d, Pillow's %d" % (name, side, ours[side], theirs[side]))
    if abs(ours["edge"] - theirs["edge"]) > (EDGE_TOLERANCE_BITMAP * scale if bitmap else EDGE_TOLERANCE_FIELD):
        failures.append("%s: edges %.2f px wide, Pillow's %.2f" % (name, ours["edge"], theirs["edge"]))
    if len(ours["lefts"]) != len(theirs["lefts"]):
        failures.append("%s: %d glyph runs, Pillow's %d" % (name, len(ours["lefts"]), len(theirs["lefts"])))
    elif advance > scale:
        failures.append("%s: a glyph %d px from Pillow's place" % (name, advance))
    if abs(ours["baseline"] - theirs["baseline"]) > scale:
        failures.append("%s: baseline %.1f px below the top, Pillow's %.1f" % (name, ours["baseline"], theirs["baseline"]))
    return failures, ratio, advance


frame = capture()
failures = []
print("%-18s %6s %11s %11s %6s %6s %8s %9s %9s %s" % (
    "row", "ink", "box", "Pillow", "edge", "Pillow", "advances", "baseline", "Pillow", "layer: ours / Pillow"))
references = {}
for name, (top, bottom), font_path, pixels, text, scale, bitmap, layer in ROWS:
    face, outlined, shadow = layers(frame.crop((0, top, frame.width, bottom)))
    their_face, their_outlined, their_shadow = reference(font_path, pixels, text, scale, bitmap)
    ours, theirs = measure(face), measure(their_face)
    references[name] = (top, bottom, their_face, scale, bitmap, ours["box"][0] - theirs["box"][0] if ours["box"] else 0)
    row_failures, ratio, advance = face_failures(name, ours, theirs, scale, bitmap)
    failures += row_failures
    extra = ""
    if layer == "outline":
        sides, their_sides = outline_sides(face, outlined), outline_sides(their_face, their_outlined)
        width, their_width = sum(sides) / 4.0, sum(their_sides) / 4.0
        extra = "outline %s / %s" % (sides, their_sides)
        if abs(width - their_width) > 0.5 or max(abs(a - b) for a, b in zip(sides, their_sides)) > 1:
            failures.append("%s: outline sides %s px, Pillow's stroke %s" % (name, sides, their_sides))
    elif layer == "shadow":
        offset, their_offset = shadow_offset(face, shadow), shadow_offset(their_face, their_shadow)
        extra = "shadow %s / %s" % (offset, their_offset)
        if offset != their_offset:
            failures.append("%s: shadow offset %s, Pillow's %s" % (name, offset, their_offset))
    elif layer == "blur":
        soft, their_soft = edge_width(shadow), edge_width(blurred(their_shadow, their_face))
        extra = "blurred shadow edge %.2f / %.2f px" % (soft, their_soft)
        if abs(soft - their_soft) > BLUR_TOLERANCE * their_soft:
            failures.append("%s: blurred shadow edges %.2f px wide, Pillow's blur %.2f" % (name, soft, their_soft))
    print("%-18s %6.3f %5d x %-4d %5d x %-4d %6.2f %6.2f %8d %9.1f %9.1f %s" % (
        name, ratio, ours["width"], ours["height"], theirs["width"], theirs["height"], ours["edge"],
        theirs["edge"], advance, ours["baseline"], theirs["baseline"], extra))

# Early frames: the same bytes every run; every glyph its own image.
for number in (1, 2):
    first, second = capture(number, True), capture(number, True)
    if first.tobytes() != second.tobytes():
        failures.append("frame %d: two runs with the fixed clock differ" % number)
    for name in EARLY_ROWS:
        top, bottom, their_face, scale, bitmap, offset = references[name]
        face = layers(first.crop((0, top, first.width, bottom)))[0]
        theirs = measure(their_face)
        slots = glyph_slots(face, their_face, theirs["lefts"], offset)
        wrong = [i for i, (mine, their) in enumerate(slots) if mine > 0.15 * their and abs(mine - their) > 0.35 * their]
        drawn = sum(1 for mine, their in slots if mine > 0.15 * their)
        print("frame %d %-18s %d of %d glyphs drawn, %d with another's image" % (number, name, drawn, len(slots), len(wrong)))
        if wrong:
            failures.append("frame %d, %s: glyphs %s drawn with another glyph's image" % (number, name, wrong))
        if number == 2:
            failures += ["frame 2, " + f for f in face_failures(name, measure(face), theirs, scale, bitmap)[0]]
for failure in failures:
    print("compare.py: " + failure)
sys.exit(1 if failures else 0)
