#!/usr/bin/env bash
# The npm package as its users get it: installed from its tarball into a fresh folder, with no
# registry, and tested there under Node's test runner against the oracle's pictures; and packed
# again from a copy of its folder whose files are newer, to the same bytes.
#   check_package.sh TARBALL PACKAGE_FOLDER CASES_FOLDER WORK
set -euo pipefail
tarball=$(realpath "$1") package=$(realpath "$2") cases=$(realpath "$3") work=$4
tests=$(dirname "$(realpath "$0")")
export npm_config_cache=$PWD/npm-cache npm_config_offline=true npm_config_update_notifier=false \
  npm_config_fund=false npm_config_audit=false LC_ALL=C.UTF-8

rm -rf "$work"
mkdir -p "$work/user" "$work/again"
work=$(realpath "$work")

cp -r "$package" "$work/again/package"
(cd "$work/again" && npm pack --silent ./package >/dev/null)
if ! cmp "$tarball" "$work/again/$(basename "$tarball")"; then
  echo "packed again, the tarball differs" >&2
  exit 1
fi
echo "packed again to the same bytes: $(basename "$tarball"), $(stat -c %s "$tarball") bytes"

cd "$work/user"
echo '{ "private": true }' >package.json
npm install --silent "$tarball"
cp "$tests/package.test.mjs" .
LUMIVAR_WEB_CASES=$cases node --test package.test.mjs
