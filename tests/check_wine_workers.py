"""The Linux spihost with Windows plug-ins of both widths, through Windows workers under Wine,
and the Windows pair (spihost.exe, spihost32.exe) under Wine with the plug-in of the other width.

Every conversion must write the same bytes as the native module's; a Japanese name must pass
both ways, though spihost is started under LC_ALL=C; info and probe must answer for a 32-bit
plug-in; the Windows test plug-in's crash, hang and a Ctrl-C must each give their line and leave
nothing running; a Wine prefix must be found above the module when WINEPREFIX is not set, but
never in a folder others can write to. A tree of hostile names (control characters, quotes,
backslashes, bytes that are not UTF-8, hard links, sidecars) must give every name the outcome
the native module gives it and the same bytes, but for the names Wine cannot spell, which fail
alone with their line; pictures whose output is a link or a FIFO fail as natively, leaving them
as they were. 32-bit Windows processes start slowly where they run through qemu-i386
(a minute each, counted against --timeout): this starts six.

Usage: check_wine_workers.py WORK SPIHOST WIN64 WIN32 SAMPLES WINE_PREFIX
SPIHOST is the native spihost (with lumivar.so beside it), WIN64 and WIN32 the folders of the
Windows builds, WINE_PREFIX a 64-bit prefix to run them in. Prints a line per check; exits 1
unless each passes.
"""

import filecmp
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import time

from running_processes import left_running, processes

JAPANESE = "写真の絵-🖼.pac"
# Room for a 32-bit worker to start through qemu-i386.
SLOW_START = ["--timeout", "600"]
# Names spihost gives a Windows plug-in as a native one gets them, and names Wine cannot spell,
# which must fail alone: a byte that is not UTF-8 (Wine would show both as U+FFFD), a backslash
# (a separator to Windows), and characters no Windows name holds.
HOSTILE = [b"plain.pac", b"sp ace.pac", b"it's.pac", "写真.pac".encode(), b"sub/deeper.pac",
           b"\xe2\x80\xaegnp.pac", b"hard.pac", b"plain.xmp"]
UNSPELLABLE = [b"caf\xe9.pac", b"caf\xe8.pac", b"back\\slash.pac", b"tab\there.pac", b'quo"te.pac',
               b"esc\x1b.pac", b"star*.pac"]
# Pictures whose output's name is someone else's before the run: a link (to a file a Windows
# worker would see through it) and a FIFO. Each must fail with its line and stay as it was.
OCCUPIED = [b"linked.pac", b"fifo.pac"]
NOT_REPLACED = "which spihost does not replace"
FAILED_LINE = "Wine cannot spell its name, or its output's, for a Windows plug-in"


class Checks:
    def __init__(self, work, spihost, win64, win32, prefix):
        self.work, self.spihost, self.win64, self.win32 = work, spihost, win64, win32
        # Wine gets what it needs from spihost: no locale that spells Japanese, no WINEDEBUG.
        self.environment = {k: v for k, v in os.environ.items()
                            if not k.startswith(("LC_", "LANG", "WINE"))}
        # Where 32-bit programs run through qemu-i386, 32-bit Wine needs room for its shared
        # data; where they run natively the variable is not read.
        self.environment.update(LC_ALL="C", WINEPREFIX=prefix, QEMU_RESERVED_VA="0xf7000000")

    def run(self, *arguments, environment=None):
        return subprocess.run([self.spihost, "--windows-workers", self.win64, *arguments],
                              cwd=self.work, capture_output=True, text=True, errors="replace",
                              env=environment or self.environment)

    def same_as_native(self, folder):
        names = sorted(os.listdir(os.path.join(self.work, "native")))
        if not os.path.isdir(os.path.join(self.work, folder)):
            return [f"{folder} was not made"]
        if sorted(os.listdir(os.path.join(self.work, folder))) != names:
            return [f"{folder} holds {sorted(os.listdir(os.path.join(self.work, folder)))}"]
        differ = filecmp.cmpfiles(os.path.join(self.work, "native"), os.path.join(self.work, folder),
                                  names, shallow=False)[1]
        return [f"{folder}: {differ} differ from the native module's"] if differ else []

    def convert_both_widths(self):
        problems = []
        for module, folder in ((os.path.join(self.win64, "lumivar.sph"), "out64"),
                               (os.path.join(self.win32, "lumivar.spi"), "out32")):
            result = self.run("--module", module, "convert", "in", "-d", folder, "-j", "1", *SLOW_START)
            if result.returncode != 0 or f"in/{JAPANESE} -> {folder}/写真の絵-🖼.png" not in result.stdout:
                problems.append(f"{folder}: exit status {result.returncode}\n{result.stdout}{result.stderr}")
            problems += self.same_as_native(folder)
        return problems

    def info_and_probe(self):
        module = os.path.join(self.win32, "lumivar.spi")
        native_info = subprocess.run([self.spihost, "info"], capture_output=True, text=True).stdout
        info = self.run("--module", module, "info", *SLOW_START)
        probe = self.run("--module", module, "probe", f"in/{JAPANESE}", "in/notes.txt", *SLOW_START)
        problems = []
        if info.returncode != 0 or info.stdout.split("\n")[1:] != native_info.split("\n")[1:]:
            problems.append(f"info:\n{info.stdout}{info.stderr}")
        if probe.stdout != (f"in/{JAPANESE}: served (by handle: yes, from memory: yes), 90 x 60, "
                            "24 bits per pixel\nin/notes.txt: not served\n"):
            problems.append(f"probe:\n{probe.stdout}{probe.stderr}")
        return problems

    def faults(self):
        """The 64-bit Windows test plug-in: a crash, a hang, then Ctrl-C while it loads."""
        plugin = os.path.join(self.work, "wine-test-plugin.dll")
        shutil.copy(os.path.join(self.win64, "test_plugin.dll"), plugin)
        for name, words in (("crash", "crash"), ("hang", "hang"), ("ok", ""), ("slow", "ctrl-c")):
            folder = "slow" if name == "slow" else "faults"
            os.makedirs(os.path.join(self.work, folder), exist_ok=True)
            with open(os.path.join(self.work, folder, f"{name}.test"), "w") as out:
                out.write(f"lumivar test picture\npicture 0 3 3 {words}\n")
        result = self.run("--module", plugin, "convert", "faults", "-d", "faults-out", "-j", "1",
                          "--timeout", "10")  # room for a 64-bit worker to start
        problems = []
        for line in ("spihost: faults/crash.test: the plug-in crashed: exception 0xC0000005",
                     "spihost: faults/hang.test: timed out after 10 s"):
            if line not in result.stderr:
                problems.append(f"no line '{line}':\n{result.stderr}")
        if "converted 1, not served 0, failed 2" not in result.stdout:
            problems.append(f"not converted 1, failed 2:\n{result.stdout}")
        slow = subprocess.Popen([self.spihost, "--module", plugin, "convert", "slow", "-d", "slow-out"],
                                cwd=self.work, env=self.environment, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, start_new_session=True)
        deadline = time.monotonic() + 120
        while not processes("wine-test-plugin.dll worker") and time.monotonic() < deadline:
            time.sleep(0.2)
        time.sleep(2)  # loading the slow picture
        os.kill(slow.pid, signal.SIGINT)
        _, stderr = slow.communicate(timeout=60)
        if slow.returncode != 130 or not os.path.exists(os.path.join(self.work, "slow", "slow.test.stopped")):
            problems.append(f"Ctrl-C: exit status {slow.returncode}, the plug-in not asked to stop:\n{stderr.decode()}")
        left = left_running("wine-test-plugin.dll", seconds=15)
        if left:
            problems.append(f"left running: {left}")
        return problems

    def prefix_above_module(self):
        """No WINEPREFIX: the prefix that holds the module is found, and none is made in HOME."""
        prefix = self.environment["WINEPREFIX"]
        module = os.path.join(prefix, "drive_c", "lumivar-check.sph")
        shutil.copy(os.path.join(self.win64, "lumivar.sph"), module)
        home = os.path.join(self.work, "home")
        os.makedirs(home, exist_ok=True)
        environment = {k: v for k, v in self.environment.items() if k != "WINEPREFIX"}
        environment["HOME"] = home
        info = self.run("--module", module, "info", environment=environment)
        os.remove(module)
        problems = [] if info.returncode == 0 and "interface: 00IN" in info.stdout else [f"info:\n{info.stdout}{info.stderr}"]
        if os.path.exists(os.path.join(home, ".wine")):
            problems.append("a prefix was made in HOME")
        # A "prefix" another user could have made, in a folder anyone can write to: passed over for
        # Wine's own default (here HOME's, the real prefix).
        shared = os.path.join(self.work, "shared")
        os.makedirs(os.path.join(shared, "dosdevices"))
        os.chmod(shared, 0o777)
        shutil.copy(os.path.join(self.win64, "lumivar.sph"), shared)
        os.symlink(prefix, os.path.join(home, ".wine"))
        info = self.run("--module", os.path.join(shared, "lumivar.sph"), "info", environment=environment)
        if info.returncode != 0 or "interface: 00IN" not in info.stdout:
            problems.append(f"info beside a shared dosdevices:\n{info.stdout}{info.stderr}")
        if sorted(os.listdir(shared)) != ["dosdevices", "lumivar.sph"]:
            problems.append(f"Wine used the shared folder as its prefix: {sorted(os.listdir(shared))}")
        if os.listdir(home) != [".wine"]:
            problems.append(f"Wine wrote into HOME: {sorted(os.listdir(home))}")
        return problems

    def hostile_names(self):
        """A tree of hostile names through the native module and both Windows modules."""
        tree = os.path.join(self.work, "hostile")
        sample = os.path.join(self.work, "in", "sample.pac")
        for name in HOSTILE + UNSPELLABLE + OCCUPIED:
            path = os.path.join(os.fsencode(tree), name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if name == b"plain.xmp":
                with open(path, "wb") as out:
                    out.write(b"a sidecar")
            elif name == b"hard.pac":
                os.link(os.path.join(os.fsencode(tree), b"plain.pac"), path)
            else:
                shutil.copy(sample, path)
        outcomes = {}
        for module, folder, start in ((None, "h-native", []),
                                      (os.path.join(self.win64, "lumivar.sph"), "h-64", []),
                                      (os.path.join(self.win32, "lumivar.spi"), "h-32", SLOW_START)):
            occupied = os.path.join(self.work, folder)
            os.makedirs(occupied)
            os.symlink(os.path.join(self.work, "in", "notes.txt"), os.path.join(occupied, "linked.png"))
            os.mkfifo(os.path.join(occupied, "fifo.png"))
            arguments = (["--module", module] if module else []) + ["convert", "hostile", "-d", folder,
                                                                     "--json", "-j", "2", *start]
            result = subprocess.run([self.spihost, "--windows-workers", self.win64, *arguments],
                                    cwd=self.work, capture_output=True, env=self.environment)
            objects = [json.loads(line) for line in result.stdout.decode().splitlines()]
            outcomes[folder] = {os.fsencode(o["input"]): (o["outcome"], o["message"])
                                for o in objects if "input" in o}
        problems = []
        for name in HOSTILE + UNSPELLABLE:
            input_name = os.path.join(b"hostile", name)
            native = outcomes["h-native"].get(input_name, ("none", ""))[0]
            if native != ("not served" if name.endswith(b".xmp") else "converted"):
                problems.append(f"native {name}: {native}")
            for folder in ("h-64", "h-32"):
                outcome, message = outcomes[folder].get(input_name, ("none", ""))
                expected = "failed" if name in UNSPELLABLE else native
                if outcome != expected or (name in UNSPELLABLE and FAILED_LINE not in message):
                    problems.append(f"{folder} {name}: {outcome} ({message}), expected {expected}")
        for name in OCCUPIED:
            for folder in ("h-native", "h-64", "h-32"):
                outcome, message = outcomes[folder].get(os.path.join(b"hostile", name), ("none", ""))
                if outcome != "failed" or NOT_REPLACED not in message:
                    problems.append(f"{folder} {name}: {outcome} ({message}), expected failed: {NOT_REPLACED}")
                output = os.path.join(self.work, folder, os.path.splitext(name.decode())[0] + ".png")
                kept = os.path.islink(output) if name == b"linked.pac" else stat.S_ISFIFO(os.lstat(output).st_mode)
                if not kept:
                    problems.append(f"{folder}: {output} was replaced")
        with open(os.path.join(self.work, "in", "notes.txt")) as notes:
            if notes.read() != "not a picture\n":
                problems.append("the file a link led to was written")
        for folder in ("h-64", "h-32"):
            root = os.path.join(os.fsencode(self.work), os.fsencode(folder))
            written = sorted(os.path.relpath(os.path.join(at, name), root)
                             for at, _, names in os.walk(root) for name in names
                             if os.path.splitext(name)[0] + b".pac" not in OCCUPIED)
            expected = sorted(os.path.splitext(name)[0] + b".png" for name in HOSTILE if name.endswith(b".pac"))
            if written != expected:
                problems.append(f"{folder} holds {written}, expected {expected}")
            for name in expected:
                if not filecmp.cmp(os.path.join(os.fsencode(self.work), b"h-native", name),
                                   os.path.join(os.fsencode(self.work), os.fsencode(folder), name), shallow=False):
                    problems.append(f"{folder}/{name} differs from the native module's")
        return problems

    def windows_pair(self):
        """spihost.exe under 64-bit Wine converts with a 32-bit plug-in, through spihost32.exe."""
        pair = os.path.join(self.work, "pair")
        os.makedirs(pair)
        for folder, name in ((self.win64, "spihost.exe"), (self.win32, "spihost32.exe"),
                             (self.win32, "lumivar.spi"), (self.win64, "lumivar.sph")):
            shutil.copy(os.path.join(folder, name), pair)
        environment = dict(self.environment, LC_ALL="C.UTF-8", WINEDEBUG="-all")
        result = subprocess.run(["/usr/lib/wine/wine64", "pair/spihost.exe", "--module", "pair/lumivar.spi",
                                 "convert", "in", "-d", "pair-out", "-j", "1", *SLOW_START],
                                cwd=self.work, capture_output=True, text=True, errors="replace",
                                env=environment)
        problems = [] if result.returncode == 0 else [f"exit status {result.returncode}\n{result.stdout}{result.stderr}"]
        return problems + self.same_as_native("pair-out")


def main():
    work, spihost, win64, win32, samples, prefix = map(os.path.abspath, sys.argv[1:7])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "in"))
    for name in os.listdir(samples):
        shutil.copy(os.path.join(samples, name), os.path.join(work, "in", name))
    shutil.copy(os.path.join(samples, "sample.pac"), os.path.join(work, "in", JAPANESE))
    with open(os.path.join(work, "in", "notes.txt"), "w") as out:
        out.write("not a picture\n")
    subprocess.run([spihost, "convert", "in", "-d", "native", "-q"], cwd=work, check=True,
                   stdout=subprocess.DEVNULL)
    checks = Checks(work, spihost, win64, win32, prefix)
    failed = False
    for check in (checks.convert_both_widths, checks.info_and_probe, checks.faults,
                  checks.prefix_above_module, checks.hostile_names, checks.windows_pair):
        start = time.monotonic()
        problems = check()
        failed = failed or bool(problems)
        print(f"{check.__name__} ({time.monotonic() - start:.1f} s): {'; '.join(problems) or 'passed'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
