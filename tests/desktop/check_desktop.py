"""PAC pictures in the desktop's own programs, with the loader this build made and nothing
installed: gio's types, gdk-pixbuf-thumbnailer's thumbnails (plain, and in GNOME's bubblewrap
sandbox as if installed under /usr), and a real viewer, gpicview, under Xvfb.

Each thumbnail, at the picture's own size, must hold the same pixels as the PNG spihost writes
of the same file (which spihost's own tests hold against the oracle): the samples, a file cut to
half its rows, an odd width. A file whose size is refused must fail without a crash.

Usage: check_desktop.py PART WORK SPIHOST LOADER LOADERS_CACHE DATA_DIR SAMPLES SCREENSHOT
PART is consumers (the types, the plain thumbnails, the viewer) or sandboxed (the thumbnails in
GNOME's sandbox). LOADER is the built loader, LOADERS_CACHE a cache naming it alone, DATA_DIR a
folder whose mime/ holds the system's types and this one; SCREENSHOT is where the viewer's
screenshot goes. Prints a line per check; exits 1 unless each passes, 77 (skipped) where the
machine makes no namespaces for the sandbox, unless LUMIVAR_REQUIRE_NAMESPACES is 1.
"""

import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

from PIL import Image

MODULE_DIR = "/usr/lib/x86_64-linux-gnu/gdk-pixbuf-2.0/2.10.0"


class Desktop:
    def __init__(self, work, spihost, loader, cache, data, samples):
        self.work, self.spihost, self.loader, self.cache, self.data = work, spihost, loader, cache, data
        self.samples = samples
        home = os.path.join(work, "home")
        os.makedirs(home, exist_ok=True)
        self.environment = dict(os.environ, GDK_PIXBUF_MODULE_FILE=cache, XDG_DATA_DIRS=data,
                                XDG_DATA_HOME=os.path.join(home, "share"), HOME=home, LC_ALL="C.UTF-8")
        self.pictures = {name: os.path.join(samples, name) for name in sorted(os.listdir(samples))}
        with open(self.pictures["sample.pac"], "rb") as sample:
            whole = self.sample_bytes = sample.read()
        stride = (3 * 90 + 3) // 4 * 4
        self.pictures["half.pac"] = self.write("half.pac", whole[:62 + 30 * stride + 100])
        self.pictures["refused.pac"] = self.write(
            "refused.pac", whole[:26] + struct.pack("<ii", 65536, 65536) + whole[34:])

    def write(self, name, content):
        path = os.path.join(self.work, name)
        with open(path, "wb" if isinstance(content, bytes) else "w") as out:
            out.write(content)
        return path

    def run(self, command, **options):
        return subprocess.run(command, env=self.environment, capture_output=True, text=True, **options)

    def types(self):
        """A .pac file is a PAC picture only where its content says so."""
        script = 'function FindProxyForURL(url, host) {\n  return "DIRECT";\n}\n'
        expected = {path: "image/x-lumivar-pac" for name, path in self.pictures.items() if name != "refused.pac"}
        for name, content in (("proxy.pac", script),
                              ("long-comment.pac", "// a comment line\n" * 300 + script),
                              ("zeros.pac", bytes(4096)),
                              ("cut-in-header.pac", self.sample_bytes[:20])):
            expected[self.write(name, content)] = "application/x-ns-proxy-autoconfig"
        problems = []
        for path, wanted in expected.items():
            answer = self.run(["gio", "info", "-a", "standard::content-type", path]).stdout
            got = answer.strip().rsplit(" ", 1)[-1]
            if got != wanted:
                problems.append(f"{os.path.basename(path)}: {got}, not {wanted}")
        return problems

    def reference(self, path):
        """spihost's PNG of the file, and the picture's larger side."""
        out = os.path.join(self.work, "reference", os.path.basename(path) + ".png")
        subprocess.run([self.spihost, "convert", path, "-o", out, "-q"], check=True,
                       stdout=subprocess.DEVNULL)
        image = Image.open(out).convert("RGB")
        return image, max(image.size)

    def compare(self, thumbnail, path):
        wanted, _ = self.reference(path)
        got = Image.open(thumbnail).convert("RGB")
        if got.size != wanted.size:
            return [f"{os.path.basename(path)}: {got.size}, not {wanted.size}"]
        if list(got.getdata()) != list(wanted.getdata()):
            return [f"{os.path.basename(path)}: pixels differ from spihost's"]
        return []

    def thumbnails(self):
        problems = []
        for name, path in self.pictures.items():
            thumbnail = os.path.join(self.work, name + ".thumbnail.png")
            if name == "refused.pac":
                result = self.run(["gdk-pixbuf-thumbnailer", "-s", "128", path, thumbnail])
                if result.returncode <= 0 or os.path.exists(thumbnail):
                    problems.append(f"refused.pac: exit status {result.returncode}, {result.stderr.strip()}")
                continue
            _, side = self.reference(path)
            result = self.run(["gdk-pixbuf-thumbnailer", "-s", str(side), path, thumbnail])
            if result.returncode != 0:
                problems.append(f"{name}: {result.stderr.strip()}")
                continue
            problems += self.compare(thumbnail, path)
        return problems

    def sandboxed(self):
        """GNOME's sandbox: /usr read-only, nothing else of the system, the input bound into /tmp.
        What an installed package puts under /usr is bound there from the build."""
        root = tempfile.mkdtemp(dir=self.work)
        cache = os.path.join(root, "loaders.cache")
        loaders = os.path.join(root, "loaders")  # in place of the system's loaders
        os.makedirs(loaders)
        shutil.copy(self.loader, loaders)
        installed = f"{MODULE_DIR}/loaders/{os.path.basename(self.loader)}"
        with open(self.cache) as built, open(cache, "w") as out:
            out.write(built.read().replace(self.loader, installed))
        out_dir = os.path.join(root, "out")
        os.makedirs(out_dir)
        problems = []
        for name in ("sample.pac", "half.pac"):
            _, side = self.reference(self.pictures[name])
            command = [
                "bwrap", "--ro-bind", "/usr", "/usr", "--ro-bind", "/etc/ld.so.cache", "/etc/ld.so.cache",
                "--symlink", "usr/lib", "/lib", "--symlink", "usr/lib64", "/lib64",
                "--symlink", "usr/bin", "/bin", "--symlink", "usr/sbin", "/sbin",
                "--ro-bind", loaders, f"{MODULE_DIR}/loaders",
                "--ro-bind", cache, f"{MODULE_DIR}/loaders.cache",
                "--ro-bind", os.path.join(self.data, "mime"), "/usr/share/mime",
                "--proc", "/proc", "--dev", "/dev", "--chdir", "/", "--unshare-all", "--die-with-parent",
                "--bind", out_dir, "/tmp",
                "--ro-bind", self.pictures[name], "/tmp/gnome-desktop-file-to-thumbnail.pac",
                "--clearenv", "--setenv", "PATH", "/usr/bin",
                "gdk-pixbuf-thumbnailer", "-s", str(side), "file:///tmp/gnome-desktop-file-to-thumbnail.pac",
                "/tmp/thumbnail.png"]
            result = subprocess.run(command, capture_output=True, text=True)
            thumbnail = os.path.join(out_dir, "thumbnail.png")
            if result.returncode != 0 or not os.path.exists(thumbnail):
                problems.append(f"{name}: exit status {result.returncode}: {result.stderr.strip()}")
                continue
            problems += self.compare(thumbnail, self.pictures[name])
            os.remove(thumbnail)
        return problems

    def viewer(self, screenshot):
        """A double-click: `gio open` finds gpicview through this build's desktop entry for it,
        and gpicview shows sample.pac, its red, green, blue and white corners where they belong."""
        frames = tempfile.mkdtemp(dir=self.work)
        display = f":{70 + os.getpid() % 20}"
        server = subprocess.Popen(["Xvfb", display, "-screen", "0", "640x480x24", "-fbdir", frames,
                                   "-nolisten", "tcp"], stderr=subprocess.DEVNULL)
        problems = []
        viewer = None
        try:
            time.sleep(1)
            # In a session of its own, so that the viewer gio starts ends with it below.
            viewer = subprocess.Popen(["gio", "open", self.pictures["sample.pac"]],
                                      env=dict(self.environment, DISPLAY=display),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                      start_new_session=True)
            corners = None
            for _ in range(60):
                time.sleep(0.5)
                image = self.frame(os.path.join(frames, "Xvfb_screen0"))
                corners = Corners(image)
                if corners.found():
                    break
            image.save(screenshot)
            problems += corners.problems()
        finally:
            if viewer:
                os.killpg(viewer.pid, signal.SIGKILL)
                viewer.wait()
            server.kill()
        return problems

    @staticmethod
    def frame(path):
        """Xvfb's framebuffer, an XWD dump of 32-bit pixels."""
        with open(path, "rb") as dump:
            data = dump.read()
        fields = struct.unpack(">25I", data[:100])
        header, width, height, line, colours = fields[0], fields[4], fields[5], fields[12], fields[19]
        start = header + 12 * colours
        return Image.frombuffer("RGBX", (width, height), data[start:start + line * height], "raw",
                                "BGRX", line, 1).convert("RGB")


class Corners:
    """Where the pure red, green and blue squares of the sample lie on a screen."""
    COLOURS = {"red": (255, 0, 0), "green": (0, 255, 0), "blue": (0, 0, 255)}

    def __init__(self, image):
        self.image = image
        self.centres = {}
        for name, colour in self.COLOURS.items():
            points = [(x, y) for y in range(image.height) for x in range(image.width)
                      if image.getpixel((x, y)) == colour]
            if len(points) >= 25:
                self.centres[name] = (sum(p[0] for p in points) / len(points),
                                      sum(p[1] for p in points) / len(points))

    def found(self):
        return len(self.centres) == 3

    def problems(self):
        if not self.found():
            return [f"the viewer shows the corners {sorted(self.centres)}, not red, green and blue"]
        red, green, blue = (self.centres[name] for name in ("red", "green", "blue"))
        problems = []
        if not (red[0] < green[0] and abs(red[1] - green[1]) < 2):
            problems.append("green is not right of red")
        if not (red[1] < blue[1] and abs(red[0] - blue[0]) < 2):
            problems.append("blue is not below red")
        if self.image.getpixel((int(green[0]), int(blue[1]))) != (255, 255, 255):
            problems.append("the bottom-right corner is not white")
        return problems


# ctest's SKIP_RETURN_CODE for these tests: what this machine cannot run is skipped, not failed.
SKIPPED = 77


def namespaces_refused():
    """Why bwrap can make no namespaces here (a chroot, most containers); empty where it can."""
    result = subprocess.run(["bwrap", "--unshare-all", "--ro-bind", "/", "/", "true"],
                            capture_output=True, text=True)
    return "" if result.returncode == 0 else result.stderr.strip() or f"exit status {result.returncode}"


def main():
    part, work, spihost, loader, cache, data, samples, screenshot = sys.argv[1:9]
    if part == "sandboxed":
        refused = namespaces_refused()
        if refused:
            print(f"this machine makes no namespaces for GNOME's sandbox: {refused}")
            # CI's own run must not skip it.
            return 1 if os.environ.get("LUMIVAR_REQUIRE_NAMESPACES") == "1" else SKIPPED
    work = os.path.abspath(work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "reference"))
    desktop = Desktop(work, os.path.abspath(spihost), os.path.abspath(loader), os.path.abspath(cache),
                      os.path.abspath(data), os.path.abspath(samples))
    checks = {"consumers": ((desktop.types, ()), (desktop.thumbnails, ()), (desktop.viewer, (screenshot,))),
              "sandboxed": ((desktop.sandboxed, ()),)}[part]
    failed = False
    for check, arguments in checks:
        problems = check(*arguments)
        failed = failed or bool(problems)
        print(f"{check.__name__}: {'; '.join(problems) or 'passed'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
