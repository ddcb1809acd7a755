# Sourced by the scripts that try the project on a newcomer's machine: a bare Debian 12
# (debootstrap's minimal base system plus git), made once and kept in $LUMIVAR_BARE_ROOT
# (default /var/cache/lumivar/bare-debian12), and the ways into a root of it. Run as root.

bare_root=${LUMIVAR_BARE_ROOT:-/var/cache/lumivar/bare-debian12}

# The mirror this machine's Debian sources name, for debootstrap.
debian_mirror() {
  local uri
  uri=$(sed -n 's/^URIs: *\(\S*\/debian\)\/*$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1)
  [ -n "$uri" ] || uri=$(sed -n 's/^deb \(\S*\/debian\)\/* bookworm .*/\1/p' /etc/apt/sources.list | head -1)
  echo "${uri:-http://deb.debian.org/debian}"
}

make_bare_root() {
  [ -x "$bare_root/usr/bin/git" ] && return
  if ! command -v debootstrap >/dev/null; then
    apt-get update -q >/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap >/dev/null
  fi
  local partial=$bare_root.partial
  rm -rf "$partial"
  mkdir -p "$(dirname "$bare_root")"
  echo "Making a bare Debian 12 in $bare_root (debootstrap's log: $partial.log)"
  if ! debootstrap --variant=minbase --include=git bookworm "$partial" "$(debian_mirror)" \
    >"$partial.log" 2>&1; then
    tail -n 20 "$partial.log" >&2
    echo "debootstrap failed; its log is $partial.log" >&2
    exit 1
  fi
  rm -f "$partial.log"
  mv "$partial" "$bare_root"  # complete, or not there at all
}

# mount_bare_root WORK [in-memory]: the bare system as a root of its own at WORK/root, changes
# going to an overlay in WORK, with /proc, /dev and /sys, and the package archive and certificate
# authorities this machine uses. in-memory puts the changes on a tmpfs, which serves as an
# overlay's upper layer even where WORK lies on an overlay itself (on a fresh machine). Call it
# in a mount namespace of the caller's own: the mounts go with it.
mount_bare_root() {
  local work=$1 memory=${2:-}
  local root=$work/root
  mkdir -p "$work"
  [ -z "$memory" ] || mount -t tmpfs tmpfs "$work"
  mkdir -p "$work"/{upper,overlay-work,root}
  mount -t overlay overlay -o "lowerdir=$bare_root,upperdir=$work/upper,workdir=$work/overlay-work" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount --rbind /sys "$root/sys"
  rm -f "$root/etc/apt/sources.list"
  cp /etc/apt/sources.list.d/debian.sources "$root/etc/apt/sources.list.d/" 2>/dev/null ||
    grep -h '^deb .*debian' /etc/apt/sources.list >"$root/etc/apt/sources.list"
  cp /etc/apt/apt.conf.d/* "$root/etc/apt/apt.conf.d/" 2>/dev/null || true
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  # The certificate authorities this machine adds for its network (a proxy's, say), as a
  # newcomer's machine on it has them: ca-certificates takes them in when it is installed, and
  # npm reaches its registry through them.
  mkdir -p "$root/usr/local/share/ca-certificates"
  cp -r /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/" 2>/dev/null || true
}
