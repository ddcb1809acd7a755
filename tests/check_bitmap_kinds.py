"""spihost converts every kind of bitmap a plug-in hands over, to PNG and to BMP, pixel-exact.

The test plug-in hands over each kind from a description. Pillow, an independent decoder, reads
every file spihost writes, and each picture is compared pixel by pixel, alpha included, with the
picture the description means. The PNG files must also keep the picture's kind: indexed stays
indexed, alpha makes RGBA, everything else is RGB.

Usage: check_bitmap_kinds.py WORK PLUGIN TIMEOUT [--faults] SPIHOST...
SPIHOST is the command that runs spihost (under Wine, for instance), with --timeout TIMEOUT: room
for a worker to start where processes are slow to. With --faults, the PNG batch also holds a
picture on which the plug-in crashes and one on which it hangs: each must cost one failure line
and nothing else, so that one batch covers both.
Prints a table of kind, PNG and BMP results; exits 1 unless every result is "exact".
"""

import io
import os
import shutil
import subprocess
import sys

from PIL import Image

WIDTH, HEIGHT = 37, 11  # an odd width: every bit depth has row padding and spare bits

# Name, and the words of the description's picture line.
KINDS = [
    ("24-bit", ""),
    ("24-bit top-down", "top-down"),
    ("24-bit moveable", "moveable"),
    ("24-bit header 124", "header=124"),
    ("1-bit", "bits=1"),
    ("4-bit", "bits=4"),
    ("4-bit top-down", "bits=4 top-down"),
    ("8-bit", "bits=8"),
    ("8-bit 20 colours", "bits=8 colours=20"),
    ("8-bit moveable", "bits=8 moveable"),
    ("16-bit 5-5-5", "bits=16"),
    ("16-bit bitfields", "bits=16 compression=bitfields"),
    ("16-bit header 52", "bits=16 compression=bitfields header=52"),
    ("32-bit no alpha", "bits=32"),
    ("32-bit alpha", "bits=32 alpha"),
    ("32-bit bitfields", "bits=32 compression=bitfields"),
    ("32-bit header 56 alpha", "bits=32 compression=bitfields header=56 alpha"),
    ("32-bit header 108 alpha", "bits=32 compression=bitfields header=108 alpha"),
    ("32-bit header 124 alpha", "bits=32 compression=bitfields header=124 alpha moveable"),
    ("RLE8", "bits=8 compression=rle8"),
    ("RLE8 12 colours", "bits=8 compression=rle8 colours=12"),
    ("RLE4", "bits=4 compression=rle4"),
]
# Kinds that are not bitmaps, and the failure line each must give.
REFUSED = [
    ("JPEG", "bits=0 compression=jpeg", "the module handed over JPEG data in place of a bitmap"),
    ("PNG", "bits=0 compression=png", "the module handed over PNG data in place of a bitmap"),
]
FAULTS = [("crash", "crash", "the plug-in crashed"), ("hang", "hang", "timed out after {} s")]


def file_name(kind):
    return kind.replace(" ", "-")


def words_of(line):
    words = {"bits": 24, "compression": "rgb", "header": 40, "colours": 0}
    for word in line.split():
        key, _, value = word.partition("=")
        words[key] = value if key == "compression" else int(value) if value else True
    return words


def expected_picture(line):
    """The picture a description means: its mode and its RGBA pixels, top row first.

    The test plug-in states the same formulas; they are repeated here on purpose, as the oracle
    the files are checked against.
    """
    words = words_of(line)
    bits, compression = words["bits"], words["compression"]
    pixels = []
    if bits <= 8:
        colours = words["colours"] or 1 << bits
        for y in range(HEIGHT):
            for x in range(WIDTH):
                index = ((x // 4 if x < WIDTH // 2 else x * 7) + y) % colours
                from_bottom = HEIGHT - 1 - y
                # The encoded stream ends the third row halfway: the rest keeps index 0.
                if compression.startswith("rle") and from_bottom == 2 and x >= WIDTH // 2:
                    index = 0
                pixels.append((index * 29 % 256, (255 - index * 7) % 256, index * 13 % 256, 255))
        return "P", pixels
    alpha = bits == 32 and "alpha" in words and (compression == "rgb" or words["header"] >= 56)
    for y in range(HEIGHT):
        for x in range(WIDTH):
            red, green, blue = x * 5 % 256, y * 7 % 256, (x + y) % 256
            if bits == 16:
                green_bits = 6 if compression == "bitfields" else 5
                red, blue = (red >> 3) * 255 // 31, (blue >> 3) * 255 // 31
                green = (green >> (8 - green_bits)) * 255 // ((1 << green_bits) - 1)
            pixels.append((red, green, blue, (x * 17 + y * 29) % 256 if alpha else 255))
    return ("RGBA" if alpha else "RGB"), pixels


def read_bmp(path):
    """Pillow's reading of a BMP file, alpha included where the bitmap has it."""
    data = bytearray(open(path, "rb").read())
    header_size = int.from_bytes(data[14:18], "little")
    if header_size in (52, 56):  # Pillow reads the same header, masks and all, as a V4 one
        data[10:14] = (int.from_bytes(data[10:14], "little") + 108 - header_size).to_bytes(4, "little")
        data[14:18] = (108).to_bytes(4, "little")
        data[14 + header_size : 14 + header_size] = bytes(108 - header_size)
    image = Image.open(io.BytesIO(bytes(data)))
    image.load()
    bits = int.from_bytes(data[28:30], "little")
    compression = int.from_bytes(data[30:34], "little")
    if bits == 32 and compression == 0:  # Pillow leaves out the fourth byte; read it as alpha
        start = int.from_bytes(data[10:14], "little")
        rows = Image.frombuffer("RGBA", image.size, bytes(data[start:]), "raw", "BGRA", 0, -1)
        if any(rows.getchannel("A").getdata()):
            return rows
    return image


def compare(image, mode, expected):
    if mode is not None and image.mode != mode:
        return f"mode {image.mode}, expected {mode}"
    if image.size != (WIDTH, HEIGHT):
        return f"size {image.size}"
    got = list(image.convert("RGBA").getdata())
    for at, (pixel, wanted) in enumerate(zip(got, expected)):
        if pixel != wanted:
            return f"({at % WIDTH}, {at // WIDTH}) is {pixel}, expected {wanted}"
    return "exact"


def convert(spihost, plugin, timeout, source, target, form, failures):
    run = subprocess.run(
        spihost + ["--module", plugin, "convert", source, "-d", target, "--format", form,
                   "--timeout", timeout],
        capture_output=True, text=True, errors="replace", env=dict(os.environ, LC_ALL="C.UTF-8"))
    status = 1 if failures else 0
    problems = [] if run.returncode == status else [f"{form}: exit status {run.returncode}, expected {status}"]
    summary = f"converted {len(KINDS)}, not served 0, failed {len(failures)} in "
    if summary not in run.stdout:
        problems.append(f"{form}: no summary '{summary}'")
    for name, line in failures:
        if f"{name}.test: {line}" not in run.stderr:
            problems.append(f"{form}: no line '{name}.test: {line}'")
    if problems:
        problems.append(f"stdout:\n{run.stdout}\nstderr:\n{run.stderr}")
    return problems


def main():
    work, plugin, timeout = sys.argv[1:4]
    faults = sys.argv[4] == "--faults"
    spihost = sys.argv[5:] if faults else sys.argv[4:]
    shutil.rmtree(work, ignore_errors=True)
    pictures, faulty = os.path.join(work, "in", "kinds"), os.path.join(work, "in", "faults")
    os.makedirs(pictures)
    os.makedirs(faulty)
    for name, line in KINDS + [(name, line) for name, line, _ in REFUSED]:
        with open(os.path.join(pictures, file_name(name) + ".test"), "w") as out:
            out.write(f"lumivar test picture\npicture 0 {WIDTH} {HEIGHT} {line}\n")
    for name, line, _ in FAULTS if faults else []:
        with open(os.path.join(faulty, name + ".test"), "w") as out:
            out.write(f"lumivar test picture\npicture 0 3 3 {line}\n")

    refused = [(file_name(name), line) for name, _, line in REFUSED]
    faulted = [(name, line.format(timeout)) for name, _, line in FAULTS] if faults else []
    problems = convert(spihost, plugin, timeout, os.path.join(work, "in"), os.path.join(work, "png"),
                       "png", refused + faulted)
    problems += convert(spihost, plugin, timeout, pictures, os.path.join(work, "bmp", "kinds"),
                        "bmp", refused)

    print(f"{'bitmap kind':26} {'PNG':10} BMP")
    exact = True
    for name, line in KINDS:
        mode, expected = expected_picture(line)
        results = []
        for form, read, wanted_mode in (("png", Image.open, mode), ("bmp", read_bmp, None)):
            path = os.path.join(work, form, "kinds", f"{file_name(name)}.{form}")
            try:
                results.append(compare(read(path), wanted_mode, expected))
            except (OSError, ValueError) as error:
                results.append(f"cannot be read: {error}")
        exact = exact and results == ["exact", "exact"]
        print(f"{name:26} {results[0]:10} {results[1]}")
    for problem in problems:
        print(problem)
    return 0 if exact and not problems else 1


if __name__ == "__main__":
    sys.exit(main())
