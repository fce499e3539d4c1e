#!/bin/bash
# Finds an icon file by its exact name for the Tessavor panel.
#
#   search_icon.sh NAME          e.g. firefox.png
#
# Writes the full path of the best match and a newline to
# /usr/share/vek-tessavor/tmp/.find_icon, or leaves that file empty when
# nothing matches. Order: hicolor, the other themes under /usr/share/icons by
# name, files lying loose in /usr/share/icons, then /usr/share/pixmaps; within
# each, the size closest to 32 px (the larger of two equally close, a plain
# size before a scaled one such as 16x16@2), then scalable, then folders
# without a size. Exit status 0 when the result file
# was written. See suite/README.md.
#
# The answer comes from an index in the user's cache folder. Looking at every
# folder of the trees costs a good part of what a plain walk costs, so a full
# check runs at most once every CHECK_INTERVAL; lookups in between trust the
# index. The file is laid out so that such a lookup reads only the part above
# the line marked "full check".

# noclobber: every file this script creates must be new.
set -uo pipefail -C
export LC_ALL=C

readonly ICONS=/usr/share/icons
readonly PIXMAPS=/usr/share/pixmaps
readonly RESULT_DIR=/usr/share/vek-tessavor/tmp
readonly RESULT=$RESULT_DIR/.find_icon
readonly PROG=search_icon.sh
# Changed whenever the index layout or the order changes.
readonly INDEX_FORMAT="vek-tessavor icon index 4"
readonly BUCKETS=4096
readonly CHECK_INTERVAL_US=2000000

warn() {
    printf '%s: %s\n' "$PROG" "$1" >&2
}

# Sets bucket to the index bucket of a name; build_index computes the same.
bucket_of() {
    local s=$1 h=0 i c
    for ((i = 0; i < ${#s}; i++)); do
        printf -v c '%d' "'${s:i:1}"
        h=$(((h * 131 + (c & 255)) % 65521))
    done
    printf -v bucket '%04d' $((h % BUCKETS))
}

# Sets found to the best path for name in the index folder named, if any.
answer_from() {
    local line lines=() bucket
    bucket_of "$name"
    [[ -f $1/b/$bucket ]] || return 0
    mapfile -t lines <"$1/b/$bucket"
    for line in "${lines[@]}"; do
        if [[ ${line%%$'\t'*} == "$name" ]]; then
            found=${line#*$'\t'}
            return 0
        fi
    done
}

# The result folder is writable by everyone. The answer goes to a new file of
# our own with an unguessable name (noclobber refuses an existing one), which
# is renamed over the result, so a link planted at the result path is
# replaced, never followed.
write_result_and_exit() {
    local tmp
    [[ -d $RESULT_DIR && ! -L $RESULT_DIR ]] || { warn "no folder $RESULT_DIR"; exit 2; }
    tmp=$RESULT_DIR/.find_icon.$SRANDOM$SRANDOM.$$
    if printf '%s' "${found:+$found$'\n'}" 2>/dev/null >"$tmp" && [[ -f $tmp && ! -L $tmp && -O $tmp ]]; then
        # Where the rename cannot fail for want of rights (our own file or
        # none, in the sticky folder), mv takes the shell's place: a lookup
        # is mostly the cost of starting processes.
        if ((EUID == 0)) || [[ ! -L $RESULT && (! -e $RESULT || -O $RESULT) ]]; then
            exec mv -f -T -- "$tmp" "$RESULT"
        fi
        mv -f -T -- "$tmp" "$RESULT" && exit 0
        rm -f -- "$tmp"
    fi
    warn "cannot replace $RESULT"
    exit 2
}

# The index belongs to the user running the panel, in a folder only that user
# can write, so no one else can plant an answer in it. Sets cache_dir.
find_cache_dir() {
    local cache=${XDG_CACHE_HOME:-}
    [[ $cache == /* ]] || cache=${HOME:+$HOME/.cache}
    [[ -n $cache ]] || return 1
    cache_dir=$cache/vek-tessavor
    if [[ ! -d $cache_dir ]]; then
        mkdir -p -- "$cache" 2>/dev/null && mkdir -m 700 -- "$cache_dir" 2>/dev/null || return 1
    fi
    [[ -O $cache_dir && ! -L $cache_dir ]]
}

now_us() {
    printf -v now '%s' "${EPOCHREALTIME/./}"
}

found=""
cache_dir=""
if (($# != 1)); then
    warn "usage: $PROG NAME"
    write_result_and_exit
fi
name=$1
# Taken literally: a name is one file name, so a path or an empty name finds
# nothing, and a name with a newline cannot be written as one line.
if [[ -z $name || $name == */* || $name == *[$'\n\t']* || $name == . || $name == .. ]]; then
    write_result_and_exit
fi
find_cache_dir || cache_dir=""
checked=""
if [[ -n $cache_dir && -f $cache_dir/checked && -f $cache_dir/current/meta ]]; then
    read -r checked <"$cache_dir/checked"
    now_us
    if [[ $checked =~ ^[0-9]+$ ]] && ((now >= checked && now - checked < CHECK_INTERVAL_US)); then
        answer_from "$cache_dir/current"
        # A miss within the interval is a miss: the next full check, at most
        # CHECK_INTERVAL later, sees a newly installed icon. A file that went
        # away since the check calls for a full check now.
        [[ -z $found || -e $found ]] && write_result_and_exit
        found=""
    fi
fi

# ---- full check: read only when the index has not been checked lately ----

roots_now() {
    find "$ICONS" "$PIXMAPS" -maxdepth 0 -printf '%p=%D:%i ' 2>/dev/null
}

# Writes the index into the folder named: "meta" (the layout line, the roots'
# device and inode, the number of folders below them and those folders) and
# the buckets b/NNNN, each line "name<TAB>path", best first for each name.
build_index() {
    local out=$1 roots=() root
    for root in "$ICONS" "$PIXMAPS"; do
        [[ -d $root ]] && roots+=("$root")
    done
    mkdir -p -- "$out/b" || return 1
    printf '%s\n%s\n' "$INDEX_FORMAT" "$(roots_now)" >"$out/meta.head" || return 1
    : >"$out/meta.dirs"
    if ((${#roots[@]})); then
        # Names holding a tab or a newline cannot be asked for and would break
        # the line format, so they are left out with all below them; links to
        # folders are not followed, as a plain find does not.
        find "${roots[@]}" -name $'*[\t\n]*' -prune -o \
            \( -type d -printf 'D\t%p\n' \) -o -xtype d -o -printf 'F\t%f\t%p\n' 2>/dev/null |
            awk -F '\t' -v icons="$ICONS/" -v pixmaps="$PIXMAPS/" -v dirs="$out/meta.dirs" '
                $1 == "D" { if ($2 "/" != icons && $2 "/" != pixmaps) print $2 > dirs; next }
                {
                    name = $2; path = $3
                    if (index(path, icons) == 1) {
                        n = split(substr(path, length(icons) + 1), part, "/")
                        if (n == 1) { group = 2; theme = "" }
                        else { theme = part[1]; group = (theme == "hicolor") ? 0 : 1 }
                        first = 2
                    } else {
                        n = split(substr(path, length(pixmaps) + 1), part, "/")
                        group = 3; theme = ""; first = 1
                    }
                    kind = 2; distance = 0; size = 0; scale = 1
                    for (i = first; i < n; i++) {
                        if (part[i] ~ /^[0-9]+(x[0-9]+)?(@[0-9]+x?)?$/) {
                            size = part[i] + 0
                            if (part[i] ~ /@/) { scale = part[i]; sub(/.*@/, "", scale); scale += 0; size *= scale }
                            kind = 0
                            distance = size > 32 ? size - 32 : 32 - size
                            break
                        }
                        if (part[i] == "scalable") { kind = 1; break }
                    }
                    printf "%s\t%d\t%s\t%d\t%d\t%d\t%d\t%s\n", name, group, theme, kind, distance, -size, scale, path
                }' |
            sort -t $'\t' -k1,1 -k2,2n -k3,3 -k4,4n -k5,5n -k6,6n -k7,7n -k8,8 |
            awk -F '\t' -v buckets="$BUCKETS" '
                BEGIN { for (i = 1; i < 256; i++) code[sprintf("%c", i)] = i }
                {
                    h = 0; n = length($1)
                    for (i = 1; i <= n; i++) h = (h * 131 + code[substr($1, i, 1)]) % 65521
                    printf "%04d\t%s\t%s\n", h % buckets, $1, $8
                }' |
            sort -s -t $'\t' -k1,1 |
            awk -F '\t' -v out="$out/b/" '
                # Compared as text: "0000" would equal an unset name as numbers.
                BEGIN { cur = "none" }
                $1 "" != cur { if (cur != "none") close(out cur); cur = $1 "" }
                { printf "%s\t%s\n", $2, $3 > (out cur) }' || return 1
    fi
    {
        cat -- "$out/meta.head"
        wc -l <"$out/meta.dirs"
        cat -- "$out/meta.dirs"
    } >"$out/meta" && rm -f -- "$out/meta.head" "$out/meta.dirs"
}

# True when the index still describes the trees: same roots, and no watched
# folder is newer than the index's stamp. Only the folders are looked at,
# never what they hold; a folder that is gone has changed its parent. One find
# prints the roots and then "changed" for the first newer folder.
index_is_current() {
    local meta=$1/meta format roots_line count dirs=()
    [[ -f $meta ]] || return 1
    {
        IFS= read -r format &&
            IFS= read -r roots_line &&
            IFS= read -r count &&
            [[ $count =~ ^[0-9]+$ ]] &&
            mapfile -t -n "$count" dirs
    } <"$meta" || return 1
    [[ $format == "$INDEX_FORMAT" ]] && ((${#dirs[@]} == count)) || return 1
    [[ $(find "$ICONS" "$PIXMAPS" "${dirs[@]}" -maxdepth 0 \
        \( -newer "$meta" -printf 'changed ' -quit \) -o \
        \( \( -path "$ICONS" -o -path "$PIXMAPS" \) -printf '%p=%D:%i ' \) 2>/dev/null) == "$roots_line" ]]
}

# Builds a new index folder and points the "current" link at it. The stamp
# (the mtime of meta) is set a second before the walk began: a folder changed
# during the walk, or within the same clock tick, is then newer than the stamp
# and makes the next check build again.
refresh_index() {
    local new start old
    start=$EPOCHREALTIME
    new=$(mktemp -d "$cache_dir/index.XXXXXX") || return 1
    old=$(readlink -- "$cache_dir/current" 2>/dev/null)
    if build_index "$new" && touch -d "@$((${start%.*} - 1)).${start#*.}" -- "$new/meta" &&
        ln -s -- "${new##*/}" "$new.link" && mv -f -T -- "$new.link" "$cache_dir/current"; then
        # Only the one it replaced: others may be a concurrent run's build.
        [[ -n $old && $old != */* ]] && rm -rf -- "${cache_dir:?}/$old"
        return 0
    fi
    rm -rf -- "$new" "$new.link"
    return 1
}

if [[ -n $cache_dir ]]; then
    # Taken before the check, so a change during it is seen by the next one.
    now_us
    # A fresh index is used even if folders changed within its stamp's
    # second; the next check then builds it once more.
    if index_is_current "$cache_dir/current" || refresh_index; then
        printf '%s\n' "$now" >|"$cache_dir/checked"
        answer_from "$cache_dir/current"
        write_result_and_exit
    fi
fi
warn "no usable icon index, searching the folders directly"
scratch=$(mktemp -d) || write_result_and_exit
build_index "$scratch" && answer_from "$scratch"
rm -rf -- "$scratch"
write_result_and_exit
