#!/usr/bin/env bash
# The WIC codec's download as a Windows user installs it, under Wine: unpacked, install.cmd run
# by 64-bit cmd registers the 64-bit codec in the 64-bit registry view and the 32-bit one in the
# 32-bit view, each pointing at its own DLL, with .pac's shared entries; uninstall.cmd leaves
# neither view holding anything of it. Then the same for one user (/user), below HKCU.
#   tests/check_wic_install.sh ZIP WINEPREFIX
set -euo pipefail
zip=$(realpath "$1")
export WINEPREFIX=$(realpath "$2") WINEDEBUG=-all
wine=/usr/lib/wine/wine64
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unzip -q "$zip" -d "$work"
cd "$work"

decoder='{ACE2E0BF-416F-443B-BB84-1787D1BB6C46}'
# value ROOT VIEW KEY: the default value of ROOT\Software\Classes\KEY in that view, or nothing.
value() {
  "$wine" reg query "$1\\Software\\Classes\\$3" /ve /reg:"$2" 2>/dev/null |
    sed -n 's/.*(Default) *REG_SZ *//p' | tr -d '\r'
}
# present ROOT VIEW KEY: whether the key is there.
present() {
  "$wine" reg query "$1\\Software\\Classes\\$3" /reg:"$2" >/dev/null 2>&1
}
fail() {
  echo "$*"
  exit 1
}

"$wine" cmd /c install.cmd | tr -d '\r'
for view in 64:x64 32:x86; do
  server=$(value HKLM "${view%%:*}" "CLSID\\$decoder\\InprocServer32")
  [[ $server == *"\\${view##*:}\\lumivar-wic.dll" ]] ||
    fail "the ${view%%:*}-bit view's codec is '$server', not ${view##*:}\\lumivar-wic.dll"
done
present HKLM 64 '.pac\ShellEx' || fail ".pac has no thumbnail handler"
echo "install.cmd: the 64-bit codec in the 64-bit view, the 32-bit one in the 32-bit view"

"$wine" cmd /c uninstall.cmd | tr -d '\r'
for view in 64 32; do
  for key in "CLSID\\$decoder" '.pac'; do
    ! present HKLM "$view" "$key" || fail "uninstall.cmd left $key in the $view-bit view"
  done
done
echo "uninstall.cmd: nothing of it left in either view"

"$wine" cmd /c install.cmd /user | tr -d '\r'
present HKCU 64 "CLSID\\$decoder\\InprocServer32" || fail "install.cmd /user registered nothing"
! present HKLM 64 "CLSID\\$decoder" || fail "install.cmd /user registered for all users"
"$wine" cmd /c uninstall.cmd /user | tr -d '\r'
for key in "CLSID\\$decoder" '.pac'; do
  ! present HKCU 64 "$key" || fail "uninstall.cmd /user left $key"
done
echo "install.cmd /user and uninstall.cmd /user: below HKCU alone, and nothing left"
