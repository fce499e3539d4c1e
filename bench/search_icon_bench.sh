#!/bin/bash
# Times the icon search the panel runs (search_icon.sh, a link to
# search-icon) against `find /usr/share/icons -name NAME` on one generated
# tree of icon files, side by side, and prints the ratio.
#
#   bench/search_icon_bench.sh [-b BUILD_DIR] [LOOKUPS] [FILES]
#                              (defaults: build, 200, 50000)
#
# It installs BUILD_DIR into a fresh DESTDIR stage and runs itself inside
# tests/sandbox-run seeded from that stage, which binds fresh empty folders at
# /usr/share/icons, /usr/share/pixmaps and /usr/share/vek-tessavor, so the
# machine's own icons are never touched and the programs timed are the ones
# the install puts at their fixed paths. On the development machine a lookup
# costs 0.077-0.087 of a find (see suite/README.md).
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
if [[ -z ${VEKPC_SANDBOX:-} ]]; then
    build="$root/build"
    if [[ ${1:-} == -b ]]; then
        build=$2
        shift 2
    fi
    stage=$(mktemp -d "${TMPDIR:-/tmp}/vekpc-bench-stage.XXXXXX")
    trap 'rm -rf "$stage"' EXIT
    DESTDIR="$stage" cmake --install "$build" >/dev/null
    "$root/tests/sandbox-run" --stage "$stage" -- "$0" "$@"
    exit
fi

lookups=${1:-200}
files=${2:-50000}
search=/usr/share/vek-tessavor/apps/vek-programcontrol/search_icon.sh
[[ -x /usr/lib/vek-tessavor/search-icon ]] || { echo "the stage has no search-icon" >&2; exit 1; }
result=/usr/share/vek-tessavor/tmp/.find_icon
export XDG_CACHE_HOME="$VEKPC_SANDBOX/cache"

# A tree shaped like installed themes, theme/size/context/name.png: 20
# themes of 8 sizes and 8 contexts, about 39 files a folder (Adwaita holds
# some 52 a folder, hicolor many empty ones).
themes=(hicolor Adwaita gnome Mint-X TAVR-Basic)
for ((t = ${#themes[@]}; t < 20; t++)); do themes+=("theme-$t"); done
sizes=(16x16 22x22 24x24 32x32 48x48 64x64 256x256 scalable)
contexts=(apps actions categories devices emblems mimetypes places status)
dirs=$((${#themes[@]} * ${#sizes[@]} * ${#contexts[@]}))
per_dir=$(((files + dirs - 1) / dirs))
((per_dir > 0)) || per_dir=1
made=0
for theme in "${themes[@]}"; do
    for size in "${sizes[@]}"; do
        for context in "${contexts[@]}"; do
            dir="/usr/share/icons/$theme/$size/$context"
            mkdir -p "$dir"
            names=()
            for ((i = 0; i < per_dir && made < files; i++, made++)); do
                names+=("$dir/icon-$context-$(((made * 7919) % files)).png")
            done
            ((${#names[@]})) && touch "${names[@]}"
        done
    done
done
echo "tree: $(find /usr/share/icons -type f | wc -l) files in $(find /usr/share/icons -type d | wc -l) folders"
# Installed icons are old by the time the panel asks for them; a folder
# changed within the last second is not trusted and keeps the index being
# rebuilt.
sleep 2

# Names to ask for: mostly present somewhere, one in ten missing.
asked=()
for ((i = 0; i < lookups; i++)); do
    if ((i % 10 == 9)); then
        asked+=("missing-$i.png")
    else
        asked+=("$(find "/usr/share/icons/${themes[i % 20]}" -name '*.png' -print -quit)")
        asked[i]=${asked[i]##*/}
    fi
done

# Microseconds from the shell's own clock: no process inside the timings.
now_us() { printf -v "$1" "%s" "${EPOCHREALTIME/./}"; }
t0=0 t1=0 t2=0

now_us t0
"$search" "${asked[0]}" || true
now_us t1
echo "index build on first lookup: $(((t1 - t0) / 1000)) ms"

# Interleaved, so both see the same cache state and machine load.
search_us=0
find_us=0
for name in "${asked[@]}"; do
    now_us t0
    "$search" "$name" || true
    now_us t1
    find /usr/share/icons -name "$name" >"$VEKPC_SANDBOX/found"
    now_us t2
    search_us=$((search_us + t1 - t0))
    find_us=$((find_us + t2 - t1))
    # Keep it honest: the answer must be one of the files find found.
    if [[ -s $result ]]; then
        grep -qxF -- "$(cat "$result")" "$VEKPC_SANDBOX/found" || { echo "wrong answer for $name" >&2; exit 1; }
    else
        [[ ! -s $VEKPC_SANDBOX/found ]] || { echo "missed $name" >&2; exit 1; }
    fi
done

# For scale: what starting a program that does nothing costs, the least a
# lookup can cost.
floor_us=0
for name in "${asked[@]}"; do
    now_us t0
    /bin/true
    now_us t1
    floor_us=$((floor_us + t1 - t0))
done

awk -v s="$search_us" -v z="$floor_us" -v f="$find_us" -v n="$lookups" 'BEGIN {
    printf "lookups: %d\n", n
    printf "search_icon.sh: %.2f ms a lookup\n", s / n / 1e3
    printf "find -name:     %.2f ms a lookup\n", f / n / 1e3
    printf "starting /bin/true alone: %.2f ms, ratio to find %.3f\n", z / n / 1e3, z / f
    printf "ratio search_icon.sh / find: %.3f (target <= 0.100)\n", s / f
}'
