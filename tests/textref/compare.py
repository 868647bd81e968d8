"""The engine's labels beside Pillow's FreeType text.

Runs the program headless over the text project, reads its capture of frame
60 and, for each label (a band of rows of the 960 x 640 frame), compares the
engine's white-on-black text with the same string, font and pixel size drawn
by Pillow: the ink (summed coverage) within INK_TOLERANCE, the ink box's
width and height within BOX_TOLERANCE pixels per 1x, and grey levels on the
edges. A distance-field label at 4x is compared with Pillow at 4 x the size,
a bitmap one with Pillow's 1x image scaled 4x bilinearly.

    usage: compare.py PROGRAM PROJECT DEJAVU_TTF VLGOTHIC_TTF
"""
import os
import subprocess
import sys
import tempfile

from PIL import Image, ImageDraw, ImageFont

INK_TOLERANCE = 0.12
BOX_TOLERANCE = 2
# Edges graded, not 1-bit. A distance field magnified 4x shows fewer levels
# than FreeType's coverage: its 8-bit field filters to 1/255 steps, a few
# of which span the smoothed edge.
MIN_LEVELS = 8
LATIN = "Hamburgefonstiv AVAyjpg"

program, project, dejavu, vlgothic = sys.argv[1:5]

# name, rows of the frame, font file, text, scale, bitmap font
ROWS = [
    ("latin_sdf", (0, 61), dejavu, LATIN, 1, False),
    ("latin_bitmap", (61, 121), dejavu, LATIN, 1, True),
    ("japanese_sdf", (121, 200), vlgothic, "日本語のテキスト", 1, False),
    ("short_sdf 4x", (200, 430), dejavu, "Hajy", 4, False),
    ("short_bitmap 4x", (430, 640), dejavu, "Hajy", 4, True),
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
        return Image.open(path).convert("RGB").getchannel("G").copy()


def reference(font_path, text, scale, bitmap):
    """Pillow's text; for bitmap fonts, whose layout does not kern, each
    character at the sum of the advances before it."""
    size = 32 * (1 if bitmap else scale)
    font = ImageFont.truetype(font_path, size)
    left, top, right, bottom = font.getbbox(text)
    image = Image.new("L", (right - left + 64, bottom - top + 8), 0)
    draw = ImageDraw.Draw(image)
    if bitmap:
        for i, character in enumerate(text):
            draw.text((4 - left + round(sum(font.getlength(c) for c in text[:i])), 4 - top),
                      character, font=font, fill=255)
    else:
        draw.text((4 - left, 4 - top), text, font=font, fill=255)
    if bitmap and scale != 1:
        image = image.resize((image.width * scale, image.height * scale), Image.BILINEAR)
    return image


def measure(image):
    values = list(image.getdata())
    box = image.point(lambda v: 255 if v > 8 else 0).getbbox()
    levels = len(set(v for v in values if 0 < v < 255))
    return {"ink": sum(values) / 255.0, "box": box, "levels": levels,
            "width": box[2] - box[0] if box else 0, "height": box[3] - box[1] if box else 0}


frame = capture()
failures = []
print("%-16s %9s %9s %6s %11s %11s %7s %7s" % ("label", "ink", "Pillow", "ratio", "box", "Pillow", "levels", "Pillow"))
for name, (top, bottom), font_path, text, scale, bitmap in ROWS:
    ours = measure(frame.crop((0, top, frame.width, bottom)))
    theirs = measure(reference(font_path, text, scale, bitmap))
    ratio = ours["ink"] / theirs["ink"] if theirs["ink"] else 0.0
    print("%-16s %9.1f %9.1f %6.3f %5d x %-4d %5d x %-4d %7d %7d" % (
        name, ours["ink"], theirs["ink"], ratio, ours["width"], ours["height"], theirs["width"], theirs["height"],
        ours["levels"], theirs["levels"]))
    if abs(ratio - 1.0) > INK_TOLERANCE:
        failures.append("%s: ink %.3f of Pillow's" % (name, ratio))
    for side in ("width", "height"):
        if abs(ours[side] - theirs[side]) > BOX_TOLERANCE * scale:
            failures.append("%s: ink box %s %d, Pillow's %d" % (name, side, ours[side], theirs[side]))
    if ours["levels"] < min(MIN_LEVELS, theirs["levels"]):
        failures.append("%s: %d grey levels, Pillow's %d" % (name, ours["levels"], theirs["levels"]))
for failure in failures:
    print("compare.py: " + failure)
sys.exit(1 if failures else 0)
