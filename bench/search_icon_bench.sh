#!/bin/bash
# Times search_icon.sh against `find /usr/share/icons -name NAME` on one
# generated tree of icon files, side by side, and prints the ratio.
#
#   bench/search_icon_bench.sh [LOOKUPS] [FILES]      (defaults 200, 50000)
#
# It runs itself inside tests/sandbox-run, which binds fresh empty folders at
# /usr/share/icons, /usr/share/pixmaps and /usr/share/vek-tessavor, so the
# machine's own icons are never touched.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
if [[ -z ${VEKPC_SANDBOX:-} ]]; then
    exec "$root/tests/sandbox-run" "$0" "$@"
fi

lookups=${1:-200}
files=${2:-50000}
search="$root/suite/search_icon.sh"
result=/usr/share/vek-tessavor/tmp/.find_icon
export XDG_CACHE_HOME="$VEKPC_SANDBOX/cache"
mkdir -p /usr/share/vek-tessavor/tmp && chmod 1777 /usr/share/vek-tessavor/tmp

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
# Installed icons are old by the time the panel asks for them; a tree still
# changing in the last second keeps the index being rebuilt.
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

# For scale: what starting bash and one mv costs, the least any lookup that
# renames its result into place can cost.
floor="$VEKPC_SANDBOX/floor.sh"
# shellcheck disable=SC2016  # the script expands them itself
printf '#!/bin/bash\nprintf x >"$1.new" && exec mv -f -T -- "$1.new" "$1"\n' >"$floor"
chmod 755 "$floor"
floor_us=0
for name in "${asked[@]}"; do
    now_us t0
    "$floor" /usr/share/vek-tessavor/tmp/.floor
    now_us t1
    floor_us=$((floor_us + t1 - t0))
done

awk -v s="$search_us" -v z="$floor_us" -v f="$find_us" -v n="$lookups" 'BEGIN {
    printf "lookups: %d\n", n
    printf "search_icon.sh: %.2f ms a lookup\n", s / n / 1e3
    printf "find -name:     %.2f ms a lookup\n", f / n / 1e3
    printf "bash + mv alone: %.2f ms, ratio to find %.3f\n", z / n / 1e3, z / f
    printf "ratio search_icon.sh / find: %.3f (target <= 0.100)\n", s / f
}'
