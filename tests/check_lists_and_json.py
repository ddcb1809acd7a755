"""spihost's lists in and results out, as batches past one machine use them.

A tree of pictures (with a name holding a line end, and on POSIX one that is not UTF-8) is
converted four ways, and each must give the same files and the same totals:
  - named as one folder, with --json;
  - as a NUL-separated list on standard input (find -print0 | spihost --files-from - -0);
  - as a list file, one name a line, mixed with a picture named on the command line;
  - as four shards of the list, run two at a time by xargs -0 -P 2, each writing JSON Lines
    to a file of its own, whose totals are added up.
Every JSON line must parse, name each file once, and give back non-UTF-8 names byte for byte
through os.fsencode.

Usage: check_lists_and_json.py WORK SPIHOST
Prints one line per check; exits 1 unless each passes.
"""

import filecmp
import json
import os
import shutil
import struct
import subprocess
import sys

OUTCOMES = ("converted", "not served", "failed", "kept", "interrupted", "passed over", "not started")


def pac(width, height, seed):
    """A PAC picture: 8 bytes, then a 24-bit bitmap file whose rows run top first."""
    stride = (3 * width + 3) // 4 * 4
    rows = b"".join(bytes((seed + x * 7 + y * 13 + c) % 256 for x in range(width) for c in range(3))
                    + bytes(stride - 3 * width) for y in range(height))
    header = b"BM" + struct.pack("<IHHI", 54 + len(rows), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, 0, 2834, 2834, 0, 0)
    return b"lumivar!" + header + info + rows


# A PAC file whose width is negative: the module serves it and cannot load it.
BROKEN = "c/broken.pac"


def make_tree(tree):
    names = [f"{folder}/p{i}.pac" for folder in ("a", "a/b", "c", "c/d/e") for i in range(6)]
    names += ["line\nbreak.pac", "notes.txt", "c/readme", BROKEN]
    if os.name == "posix":
        names.append("c/bad\udcff.pac")  # the byte 0xff, which no UTF-8 text holds
    for number, name in enumerate(names):
        path = os.path.join(tree, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            if name == BROKEN:
                out.write(pac(4, 2, 0)[:26] + struct.pack("<i", -4) + pac(4, 2, 0)[30:])
            else:
                out.write(b"not a picture\n" if not name.endswith(".pac") else pac(3 + number % 5, 2 + number % 3, number))
    return [name for name in names]


def run(spihost, arguments, cwd, stdin=b""):
    return subprocess.run([spihost] + arguments, cwd=cwd, input=stdin, capture_output=True,
                          env=dict(os.environ, LC_ALL="C.UTF-8"))


def parse(json_lines):
    """The file objects and the totals object of one run's JSON Lines."""
    objects = [json.loads(line) for line in json_lines.decode("utf-8").splitlines()]
    return [o for o in objects if "input" in o], [o for o in objects if "totals" in o]


def written(folder):
    return sorted(os.path.relpath(os.path.join(root, name), folder)
                  for root, _, names in os.walk(folder) for name in names)


def same_files(first, second):
    files = written(first)
    if files != written(second):
        return f"{first} and {second} hold different files"
    mismatch = filecmp.cmpfiles(first, second, files, shallow=False)[1:]
    return f"files differ: {mismatch}" if any(mismatch) else ""


def check_one_run(spihost, work, names):
    result = run(spihost, ["convert", "tree", "-d", "one", "--json"], work)
    files, totals = parse(result.stdout)
    problems = []
    if len(totals) != 1 or totals[0]["exit status"] != result.returncode:
        problems.append(f"no one totals object with the exit status {result.returncode}")
    inputs = sorted(os.fsencode(o["input"]) for o in files)
    expected = sorted(os.fsencode(os.path.join("tree", name)) for name in names)
    if inputs != expected:
        problems.append(f"the objects name {inputs}, not the files {expected}")
    counts = {outcome: sum(o["outcome"] == outcome for o in files) for outcome in OUTCOMES}
    if totals and any(totals[0]["totals"][o] != counts[o] for o in OUTCOMES):
        problems.append(f"totals {totals[0]['totals']} against the objects' {counts}")
    pictures = written(os.path.join(work, "one"))
    if counts["converted"] != len(pictures) or counts["converted"] != sum(n.endswith(".pac") and n != BROKEN for n in names):
        problems.append(f"{counts['converted']} converted, {len(pictures)} files written")
    if not any(o["outcome"] == "failed" and o["message"] for o in files):
        problems.append("no failed picture with its reason")
    for o in files:
        # Only a file that holds the picture after the run is named, and only a converted
        # picture has a size; the message is the reason alone.
        if (o["output"] is None) != (o["outcome"] not in ("converted", "kept")):
            problems.append(f"{o['input']}: {o['outcome']} with output {o['output']}")
        if o["message"].startswith(o["input"]):
            problems.append(f"{o['input']}: its message repeats its name: {o['message']}")
        if o["outcome"] != "converted":
            if o["width"] is not None or o["height"] is not None:
                problems.append(f"{o['input']}: {o['outcome']} with a size")
            continue
        with open(os.path.join(os.fsencode(work), os.fsencode(o["output"])), "rb") as png:
            png_bytes = png.read()
        if o["bytes"] != len(png_bytes):
            problems.append(f"{o['output']}: bytes {o['bytes']} is not its size")
        if (o["width"], o["height"]) != struct.unpack(">II", png_bytes[16:24]):
            problems.append(f"{o['output']}: {o['width']} x {o['height']} is not its PNG's size")
    return problems, totals[0]["totals"] if totals else None


def check_lists(spihost, work, names, totals):
    tree = os.path.join(work, "tree")
    listed = b"".join(os.fsencode(os.path.join(".", name)) + b"\0" for name in names)
    piped = run(spihost, ["convert", "--files-from", "-", "-0", "-d", "../piped", "--json"], tree, listed)
    problems = []
    _, piped_totals = parse(piped.stdout)
    if not piped_totals or piped_totals[0]["totals"] != totals:
        problems.append(f"piped NUL list: totals {piped_totals} against {totals}")
    problems += [f"piped NUL list: {p}" for p in [same_files(os.path.join(work, "one"), os.path.join(work, "piped"))] if p]

    # One name a line (the name with a line end goes on the command line), in a list file.
    with open(os.path.join(work, "list.txt"), "wb") as out:
        out.write(b"".join(os.fsencode(name) + b"\n" for name in names if "\n" not in name))
    mixed = run(spihost, ["convert", "line\nbreak.pac", "--files-from", "../list.txt", "-d", "../mixed"], tree)
    summary = mixed.stdout.decode(errors="replace").splitlines()[-1]
    expected = f"converted {totals['converted']}, not served {totals['not served']}, failed {totals['failed']}"
    if not summary.startswith(expected):
        problems.append(f"list file and a name: '{summary.strip()}', expected '{expected}'")
    problems += [f"list file: {p}" for p in [same_files(os.path.join(work, "one"), os.path.join(work, "mixed"))] if p]
    return problems


def check_shards(spihost, work, names, totals):
    tree = os.path.join(work, "tree")
    for shard in range(4):
        with open(os.path.join(work, f"shard-{shard}"), "wb") as out:
            out.write(b"".join(os.fsencode(os.path.join(".", name)) + b"\0" for name in names[shard::4]))
    shards = b"".join(os.fsencode(os.path.join(work, f"shard-{shard}")) + b"\0" for shard in range(4))
    subprocess.run(["xargs", "-0", "-P", "2", "-I", "{}", "sh", "-c",
                    'exec "$0" convert --files-from "$1" -0 -d ../sharded --json > "$1.jsonl"',
                    spihost, "{}"], cwd=tree, input=shards)  # a shard's failed picture ends it with 1
    added = {outcome: 0 for outcome in OUTCOMES}
    for shard in range(4):
        with open(os.path.join(work, f"shard-{shard}.jsonl"), "rb") as results:
            for outcome, count in parse(results.read())[1][0]["totals"].items():
                added[outcome] += count
    problems = [] if added == totals else [f"shards' totals {added} against one run's {totals}"]
    problems += [p for p in [same_files(os.path.join(work, "one"), os.path.join(work, "sharded"))] if p]
    print(f"shard totals added up: {added}")
    return problems


def main():
    work, spihost = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    shutil.rmtree(work, ignore_errors=True)
    names = make_tree(os.path.join(work, "tree"))
    problems, totals = check_one_run(spihost, work, names)
    print(f"one run with --json: {'; '.join(problems) or 'passed'} ({totals})")
    failed = bool(problems) or totals is None
    for check in (check_lists, check_shards):
        problems = check(spihost, work, names, totals) if totals else ["no totals to compare"]
        failed = failed or bool(problems)
        print(f"{check.__name__}: {'; '.join(problems) or 'passed'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
