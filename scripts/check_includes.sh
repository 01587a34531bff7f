#!/usr/bin/env bash
# Checks that includes point down the layers only:
#   core < data < logic (plain files of the subsystem folders) < widgets < screens < app
# core/, data/, the logic, server/ and tools/ include no Qt header (tools/makemanual.cpp, which makes
# the manual with the program's own windows, sits on top like app/); screens never include app/;
# and no include loop runs between folders.
#   scripts/check_includes.sh [ROOT]     check the tree at ROOT (default: this checkout)
#   scripts/check_includes.sh --self-test   plant wrong includes in a copy and expect refusals
set -uo pipefail

SUBSYSTEMS="accounts bank papers question quiz library exchange exam practice analysis"

# The logic files of a subsystem folder: stems listed under target_sources(lqlogic ...).
logic_stems() {
    local cm="$1/CMakeLists.txt"
    [ -f "$cm" ] || return 0
    awk '/target_sources\(lqlogic/ {on=1; next} on && /\)/ {on=0} on {for (i=1;i<=NF;i++) print $i}' "$cm" |
        sed -n 's/\.\(h\|cpp\)$//p' | sort -u
}

# The layer of a file given by its path below src/ ("bank/questiontext.h").
layer_of() {
    local path="$1" dir="${1%%/*}" base stem
    case "$dir" in
        core) echo 0 ;;
        data) echo 1 ;;
        widgets) echo 3 ;;
        app) echo 5 ;;
        *)
            base="${path#*/}"; stem="${base%.*}"
            if grep -qx "$stem" "$LOGIC_LIST_DIR/$dir" 2>/dev/null; then echo 2; else echo 4; fi ;;
    esac
}

check_tree() {
    local root="$1" failures=0 file rel dir own inc target tlayer
    LOGIC_LIST_DIR=$(mktemp -d)
    for d in $SUBSYSTEMS; do logic_stems "$root/src/$d" > "$LOGIC_LIST_DIR/$d"; done
    local edges
    edges=$(mktemp)
    while IFS= read -r file; do
        rel="${file#"$root"/}"
        case "$rel" in
            src/*) rel="${rel#src/}"; dir="${rel%%/*}"; own=$(layer_of "$rel") ;;
            tools/makemanual.cpp) dir=tools; own=5 ;;   # the manual's pictures come from the program itself
            server/*|tools/*) dir="${rel%%/*}"; own=2 ;;
            *) continue ;;
        esac
        while IFS= read -r inc; do
            case "$inc" in
                '<Q'*)
                    if [ "$own" -le 2 ]; then
                        echo "$rel: Qt header $inc in a layer without Qt"; failures=$((failures + 1))
                    fi ;;
                '"'*)
                    target="${inc#\"}"; target="${target%\"}"
                    case "${target%%/*}" in core|data|widgets|app|accounts|bank|papers|question|quiz|library|exchange|exam|practice|analysis) ;;
                        *) continue ;;
                    esac
                    tlayer=$(layer_of "$target")
                    if [ "$tlayer" -gt "$own" ]; then
                        echo "$rel: includes $target from a higher layer"; failures=$((failures + 1))
                    fi
                    [ "${target%%/*}" != "$dir" ] && echo "$dir ${target%%/*}" >> "$edges" ;;
            esac
        done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*\([<"][^>"]*[>"]\).*/\1/p' "$file")
    done < <(find "$root/src" "$root/server" "$root/tools" -type f \( -name '*.h' -o -name '*.cpp' \) 2>/dev/null | sort)
    if ! sort -u "$edges" | tsort >/dev/null 2>"$edges.err"; then
        echo "include loop between folders:"; cat "$edges.err"; failures=$((failures + 1))
    fi
    rm -rf "$LOGIC_LIST_DIR" "$edges" "$edges.err"
    return $((failures > 0))
}

self_test() {
    local here copy ok=0
    here="$(cd "$(dirname "$0")/.." && pwd)"
    copy=$(mktemp -d)
    trap 'rm -rf "$copy"' RETURN
    plant() {   # file, line: the copied tree with the line added must be refused
        rm -rf "$copy/t"; mkdir -p "$copy/t"
        cp -r "$here/src" "$here/server" "$here/tools" "$copy/t/"
        printf '%s\n' "$2" >> "$copy/t/$1"
        if check_tree "$copy/t" >/dev/null; then echo "not refused: $2 in $1"; ok=1; fi
    }
    rm -rf "$copy/t"; mkdir -p "$copy/t"; cp -r "$here/src" "$here/server" "$here/tools" "$copy/t/"
    check_tree "$copy/t" || { echo "the tree itself is refused"; ok=1; }
    plant src/core/utilities.cpp '#include "data/dataset.h"'
    plant src/data/dataset.cpp '#include "bank/questiontext.h"'
    plant src/bank/questiontext.cpp '#include "widgets/qtext.h"'
    plant src/bank/questiontext.cpp '#include <QString>'
    plant src/bank/pladdframe.cpp '#include "app/untclient.h"'
    plant src/widgets/stringgrid.cpp '#include "bank/pladdframe.h"'
    plant server/policy.cpp '#include <QObject>'
    plant tools/examtool.cpp '#include <QObject>'
    [ $ok -eq 0 ] && echo "self-test passed"
    return $ok
}

if [ "${1:-}" = "--self-test" ]; then
    self_test
    exit $?
fi
ROOT="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
if check_tree "$ROOT"; then
    echo "includes point down the layers"
else
    exit 1
fi
