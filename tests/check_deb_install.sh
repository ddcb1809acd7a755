#!/usr/bin/env bash
# The Debian package on a bare Debian 12 (debootstrap's minimal base, as scripts/fresh-machine
# makes it): installed with `apt-get install ./lumivar_*.deb` alone, after which, with no further
# step, gdk-pixbuf-thumbnailer there thumbnails sample.pac and spihost there converts it, each to
# the pixels this tree's spihost writes. Debian's own triggers must have made the loader cache and
# the MIME database. Run as root.
#   tests/check_deb_install.sh DEB SAMPLE SPIHOST
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bare-debian.sh
deb=$(realpath "$1") sample=$(realpath "$2") spihost=$(realpath "$3")

if [ "${4:-}" != --inside ]; then
  make_bare_root >&2
  work=$(mktemp -d /var/tmp/lumivar-deb.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  unshare --mount --propagation private --pid --fork --kill-child \
    "$0" "$deb" "$sample" "$spihost" --inside "$work"
  exit
fi

work=$5
root=$work/root
mount_bare_root "$work" in-memory
cp "$deb" "$sample" "$root/tmp/"
inside() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"; }
start=$SECONDS
inside apt-get update -q >/dev/null
inside env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "./tmp/$(basename "$deb")" \
  >"$work/apt.log" 2>&1 || { tail -n 30 "$work/apt.log"; exit 1; }
echo "installed with its dependencies in $((SECONDS - start)) s:" \
  "$(grep -c '^Setting up' "$work/apt.log") packages set up"
inside gdk-pixbuf-thumbnailer -s 90 /tmp/sample.pac /tmp/thumbnail.png
inside spihost convert /tmp/sample.pac -o /tmp/spihost.png -q >/dev/null
"$spihost" convert "$sample" -o "$work/reference.png" -q >/dev/null
/usr/bin/python3 - "$work/reference.png" "$root/tmp/thumbnail.png" "$root/tmp/spihost.png" <<'PYTHON'
import sys
from PIL import Image
reference = Image.open(sys.argv[1]).convert("RGB")
for path in sys.argv[2:]:
    image = Image.open(path).convert("RGB")
    if image.size != reference.size or list(image.getdata()) != list(reference.getdata()):
        sys.exit(f"{path}: not the picture this tree's spihost writes")
print("the installed thumbnailer and spihost show sample.pac as this tree does")
PYTHON
