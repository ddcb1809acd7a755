#!/usr/bin/env bash
# The Debian packages on a bare Debian 12 (debootstrap's minimal base, as scripts/fresh-machine
# makes it), installed as a user installs them, with `apt-get install ./PACKAGE.deb` and no
# further step: each alone (with the MIME type's package, which it depends on), shown to work,
# then purged, leaving no file of it and no trace in the MIME database or gdk-pixbuf's loader
# cache; then all together. gdk-pixbuf-thumbnailer, spihost and a Qt 5 and a Qt 6 reader there
# must show sample.pac with the pixels this tree's spihost writes: Debian's own triggers must
# have made the loader cache and the MIME database. Last, a double-click as GNOME makes it: with
# eog installed, `gio open sample.pac` under Xvfb must show the picture in eog, its corners where
# they belong; the screenshot goes to SCREENSHOT. Run as root.
#   tests/check_deb_install.sh PACKAGES SAMPLE BUILD SCREENSHOT
# PACKAGES holds the .deb files; BUILD is the native build (spihost, qt5_reader, qt6_reader).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bare-debian.sh
packages=$(realpath "$1") sample=$(realpath "$2") build=$(realpath "$3")
screenshot=$(realpath "$4")

if [ "${5:-}" != --inside ]; then
  make_bare_root >&2
  work=$(mktemp -d /var/tmp/lumivar-deb.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  unshare --mount --propagation private --pid --fork --kill-child \
    "$0" "$packages" "$sample" "$build" "$screenshot" --inside "$work"
  exit
fi

work=$6
root=$work/root
mount_bare_root "$work" in-memory
mkdir -p "$root/tmp/packages"
cp "$packages"/*.deb "$root/tmp/packages/"
cp "$sample" "$build/qt5_reader" "$build/qt6_reader" "$root/tmp/"
inside() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"; }
"$build/spihost" convert "$sample" -o "$work/reference.png" -q

# same_as_reference PNG...: each file shows the reference's pixels.
same_as_reference() {
  /usr/bin/python3 - "$work/reference.png" "$@" <<'PYTHON'
import sys
from PIL import Image
reference = Image.open(sys.argv[1]).convert("RGB")
for path in sys.argv[2:]:
    image = Image.open(path).convert("RGB")
    if image.size != reference.size or list(image.getdata()) != list(reference.getdata()):
        sys.exit(f"{path}: not the picture this tree's spihost writes")
PYTHON
}

# shows PACKAGE: what the package brings shows sample.pac as this tree does.
shows() {
  case $1 in
    lumivar) inside spihost convert /tmp/sample.pac -o /tmp/shown.png -q ;;
    lumivar-pixbuf-loader) inside gdk-pixbuf-thumbnailer -s 90 /tmp/sample.pac /tmp/shown.png ;;
    qt5-image-formats-plugin-lumivar) inside /tmp/qt5_reader /tmp/sample.pac 0 /tmp/shown.png ;;
    qt6-image-formats-plugin-lumivar) inside /tmp/qt6_reader /tmp/sample.pac 0 /tmp/shown.png ;;
  esac >/dev/null
  same_as_reference "$root/tmp/shown.png"
  rm "$root/tmp/shown.png"
}

# install PACKAGE...: the packages from their files, with what they depend on from Debian.
install() {
  local files=()
  for package in "$@"; do
    for file in "$root/tmp/packages/${package}"_*.deb; do
      files+=("./${file#"$root/"}")
    done
  done
  inside env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${files[@]}" \
    >"$work/apt.log" 2>&1 || { tail -n 30 "$work/apt.log"; exit 1; }
}

# What no system without the packages holds: a file of theirs, the MIME type in the database,
# the loader in gdk-pixbuf's cache, a desktop entry in the desktop's index.
traces() {
  (cd "$root" && find usr etc var -xdev \( -name '*lumivar*' -o -name '*spihost*' \) -print)
  grep -l 'lumivar' "$root"/usr/share/mime/types "$root"/usr/lib/*/gdk-pixbuf-2.0/2.10.0/loaders.cache \
    "$root"/usr/share/applications/mimeinfo.cache 2>/dev/null || true
}

# purge PACKAGE...: the packages purged, with what was installed for them alone; none leaves a
# trace.
purge() {
  inside env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q --autoremove "$@" \
    >"$work/apt.log" 2>&1 || { tail -n 30 "$work/apt.log"; exit 1; }
  local left
  left=$(traces)
  if [ "$left" != "$before" ]; then
    echo "$* purged leave:"
    echo "$left"
    exit 1
  fi
}

start=$SECONDS
inside apt-get update -q >/dev/null
before=$(traces)
loaders=(lumivar lumivar-pixbuf-loader qt5-image-formats-plugin-lumivar
  qt6-image-formats-plugin-lumivar)
for package in "${loaders[@]}"; do
  install lumivar-pac-common "$package"
  set_up=$(grep -c '^Setting up' "$work/apt.log")
  shows "$package"
  purge "$package" lumivar-pac-common
  echo "$package: installed alone ($set_up packages set up), shows sample.pac, purged without" \
    "a trace"
done
# A GNOME desktop's part of it: its viewer, and desktop-file-utils, which every desktop has (its
# trigger indexes the desktop entries; without it no program is the default for any type); then
# Xvfb and gio to make the double-click with. The packages come after, as onto a desktop in use.
inside env DEBIAN_FRONTEND=noninteractive apt-get install -y -q eog desktop-file-utils xvfb \
  libglib2.0-bin >"$work/apt.log" 2>&1 || { tail -n 30 "$work/apt.log"; exit 1; }
install lumivar-pac-common "${loaders[@]}"
echo "all together, onto eog's system: $(grep -c '^Setting up' "$work/apt.log") packages set up"
for package in "${loaders[@]}"; do
  shows "$package"
done
echo "installed together, each shows sample.pac as this tree does ($((SECONDS - start)) s)"

# The double-click: gio open, as Nautilus opens a file, with nothing set by hand.
start=$SECONDS
inside gio mime image/x-lumivar-pac >"$work/default.txt"
head -n 1 "$work/default.txt"
mkdir -p "$root/tmp/frames"
inside Xvfb :5 -screen 0 800x600x24 -fbdir /tmp/frames -nolisten tcp 2>/dev/null &
sleep 1
inside env DISPLAY=:5 gio open /tmp/sample.pac >/dev/null 2>&1 &
/usr/bin/python3 - "$root/tmp/frames/Xvfb_screen0" "$screenshot" <<'PYTHON'
import sys, time
sys.path.insert(0, "tests/desktop")
from check_desktop import Corners, Desktop
for _ in range(60):
    time.sleep(0.5)
    image = Desktop.frame(sys.argv[1])
    corners = Corners(image)
    if corners.found():
        break
image.save(sys.argv[2])
problems = corners.problems()
if problems:
    sys.exit("gio open sample.pac: " + "; ".join(problems))
print("gio open sample.pac shows it in eog, its corners where they belong")
PYTHON
echo "double-click checked in $((SECONDS - start)) s"
purge lumivar-pac-common "${loaders[@]}"
echo "all purged together, without a trace"
