#!/bin/bash
# Times the icon search the panel runs (search_icon.sh, a link to
# search-icon) against `find /usr/share/icons -name NAME` on one generated
# tree of icon files, side by side, and prints the ratios; /bin/true and a
# call that answers without looking (no name given) are timed in the same
# loop, for what starting a program costs.
#
#   bench/search_icon_bench.sh [-b BUILD_DIR] [-B BEFORE_BUILD] [LOOKUPS] [FILES]
#                              (defaults: build, none, 200, 50000)
#
# It installs BUILD_DIR into a fresh DESTDIR stage and runs itself inside
# tests/sandbox-run seeded from that stage, which binds fresh empty folders at
# /usr/share/icons, /usr/share/pixmaps and /usr/share/vek-tessavor, so the
# machine's own icons are never touched and the programs timed are the ones
# the install puts at their fixed paths. With -B, the search of another
# build (an earlier version, say) is timed in the same loop too, from its own
# stage and with its own cache folder. See suite/README.md for the figures.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
link=usr/share/vek-tessavor/apps/vek-programcontrol/search_icon.sh
if [[ -z ${VEKPC_SANDBOX:-} ]]; then
    build="$root/build"
    before_build=""
    while [[ ${1:-} == -[bB] ]]; do
        if [[ $1 == -b ]]; then build=$2; else before_build=$2; fi
        shift 2
    done
    stage=$(mktemp -d "${TMPDIR:-/tmp}/vekpc-bench-stage.XXXXXX")
    trap 'rm -rf "$stage"' EXIT
    DESTDIR="$stage/now" cmake --install "$build" >/dev/null
    before=""
    if [[ -n $before_build ]]; then
        DESTDIR="$stage/before" cmake --install "$before_build" >/dev/null
        # The link is relative: resolved inside that stage, it names the program.
        before=$(readlink -f "$stage/before/$link")
    fi
    VEKPC_BENCH_BEFORE="$before" "$root/tests/sandbox-run" --stage "$stage/now" -- "$0" "$@"
    exit
fi

lookups=${1:-200}
files=${2:-50000}
search=/$link
[[ -x $(readlink -f "$search") ]] || { echo "the stage has no $search" >&2; exit 1; }
before=${VEKPC_BENCH_BEFORE:-}
result=/usr/share/vek-tessavor/tmp/.find_icon
export XDG_CACHE_HOME="$VEKPC_SANDBOX/cache"
# The result folder as installed: a link to the sticky folder under /run.
if [[ -d /run/vek-tessavor/tmp && ! -L /usr/share/vek-tessavor/tmp ]]; then
    rm -rf /usr/share/vek-tessavor/tmp
    ln -s /run/vek-tessavor/tmp /usr/share/vek-tessavor/tmp
fi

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
if [[ -n $before ]]; then
    XDG_CACHE_HOME="$VEKPC_SANDBOX/cache-before" "$before" "${asked[0]}" || true
fi

# Interleaved, so all see the same cache state and machine load.
search_us=0
find_us=0
true_us=0
start_us=0
before_us=0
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
    # For scale: starting a program that does nothing, and the search
    # answering a wrong call (an empty answer, no index, no folder looked at).
    now_us t0
    /bin/true
    now_us t1
    "$search" 2>/dev/null || true
    now_us t2
    true_us=$((true_us + t1 - t0))
    start_us=$((start_us + t2 - t1))
    if [[ -n $before ]]; then
        now_us t0
        XDG_CACHE_HOME="$VEKPC_SANDBOX/cache-before" "$before" "$name" 2>/dev/null || true
        now_us t1
        before_us=$((before_us + t1 - t0))
    fi
done

awk -v s="$search_us" -v z="$true_us" -v w="$start_us" -v f="$find_us" -v b="$before_us" \
    -v n="$lookups" 'BEGIN {
    printf "lookups: %d\n", n
    printf "search_icon.sh: %.2f ms a lookup\n", s / n / 1e3
    printf "find -name:     %.2f ms a lookup\n", f / n / 1e3
    printf "starting /bin/true alone: %.2f ms, ratio to find %.3f\n", z / n / 1e3, z / f
    printf "search_icon.sh without a name (start, empty answer): %.2f ms, %.2f of /bin/true\n", w / n / 1e3, w / z
    printf "ratio search_icon.sh / /bin/true: %.2f\n", s / z
    if (b > 0)
        printf "the other build: %.2f ms a lookup, ratio to find %.3f; this one / that one: %.3f\n", b / n / 1e3, b / f, s / b
    printf "ratio search_icon.sh / find: %.3f (target <= 0.100)\n", s / f
}'
