#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and checks what the desktop gets: both programs,
# the server and the tool, a valid desktop entry and an icon for each edition whose start script
# exists, and a start script that runs the edition in the user's work folder with the manual linked
# into its help folder (run against a copy of the tree whose programs only note where they started).
#   check_install.sh BUILD_DIR
set -euo pipefail
build=$(readlink -f "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/prefix"
fail() { echo "FAIL: $*" >&2; exit 1; }

manual="$scratch/help.pdf"
printf '%%PDF-1.4 test manual\n' >"$manual"
LQ_MANUAL="$manual" cmake --install "$build" --prefix "$prefix" >/dev/null

for exe in lanqiao lanqiao-standalone examserver examtool; do
  [ -x "$prefix/bin/$exe" ] || fail "bin/$exe not installed"
done
[ -f "$prefix/share/lqexam/help/help.pdf" ] || fail "manual not installed"

for edition in lanqiao lanqiao-standalone; do
  entry="$prefix/share/applications/$edition.desktop"
  [ -f "$entry" ] || fail "$edition.desktop not installed"
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$entry" || fail "$edition.desktop is not a valid desktop entry"
  fi
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "icon $icon of $edition missing"
  exec_line=$(sed -n 's/^Exec=//p' "$entry")
  start=$(printf '%s' "$exec_line" | sed -n 's/^"\([^"]*\)" \(.*\)$/\1/p')
  arg=$(printf '%s' "$exec_line" | sed -n 's/^"\([^"]*\)" \(.*\)$/\2/p')
  [ "$start" = "$prefix/libexec/lqexam/start" ] || fail "$edition starts '$start'"
  [ -x "$start" ] || fail "start script of $edition not executable"
  [ "$arg" = "$edition" ] || fail "$edition.desktop starts edition '$arg'"
  grep -q '^Name=岚桥出题与考试系统' "$entry" || fail "$edition.desktop has no Chinese name"
done

# The start script on a moved copy of the tree, with programs that note where they were started.
copy="$scratch/moved"
cp -a "$prefix" "$copy"
for edition in lanqiao lanqiao-standalone; do
  printf '#!/bin/sh\npwd > "$HOME/started-%s"\n' "$edition" >"$copy/bin/$edition"
  chmod +x "$copy/bin/$edition"
done
home="$scratch/home"
mkdir -p "$home"
HOME="$home" XDG_DATA_HOME= "$copy/libexec/lqexam/start" lanqiao-standalone
[ "$(cat "$home/started-lanqiao-standalone")" = "$home/.local/share/lanqiao" ] || fail "standalone not started in its work folder"
[ "$(readlink -f "$home/.local/share/lanqiao/help/help.pdf")" = "$(readlink -f "$copy/share/lqexam/help/help.pdf")" ] \
  || fail "manual not linked into the work folder"
# A manual of the user's own stays; LANQIAO_HOME picks the folder.
mkdir -p "$scratch/own/help"
echo own >"$scratch/own/help/help.pdf"
HOME="$home" LANQIAO_HOME="$scratch/own" "$copy/libexec/lqexam/start" lanqiao
[ "$(cat "$home/started-lanqiao")" = "$scratch/own" ] || fail "network edition not started in LANQIAO_HOME"
[ "$(cat "$scratch/own/help/help.pdf")" = own ] || fail "the user's own manual was replaced"
if "$copy/libexec/lqexam/start" other 2>/dev/null; then fail "an unknown edition was started"; fi
echo "install tree ok"
