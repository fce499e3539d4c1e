#!/bin/bash
# Puts one desktop entry on the Tessavor blacklist or takes it off again.
#
#   change_file.sh add|delete /usr/share/applications/NAME.desktop
#
# "add" turns the entry's first Exec line into "Exec=warning_dialog" and keeps
# the line it replaced, verbatim, on the line right after it under the key
# X-Tessavor-Saved-Exec; "delete" puts that line back. An entry without any
# Exec line gets the marker after its [Desktop Entry] header and an empty saved
# value, so "delete" removes both again. Add then delete gives back the file
# byte for byte. See suite/README.md for the details.
set -uo pipefail
export LC_ALL=C

readonly APPS_DIR=/usr/share/applications
readonly MARKER=Exec=warning_dialog
readonly SAVED_KEY=X-Tessavor-Saved-Exec
readonly HEADER='[Desktop Entry]'
readonly PROG=change_file.sh

die() {
    printf '%s: %s\n' "$PROG" "$1" >&2
    exit "${2:-1}"
}

usage() {
    die "usage: $PROG add|delete $APPS_DIR/NAME.desktop" 2
}

# Rejects anything but a regular file directly inside APPS_DIR whose name ends
# in "desktop"; symlinks are refused so the rename never replaces a link.
check_entry() {
    local path=$1 name
    [[ $path == "$APPS_DIR"/* ]] || die "not an entry in $APPS_DIR: $path" 2
    name=${path#"$APPS_DIR"/}
    [[ $name != */* && $name != . && $name != .. ]] || die "not directly in $APPS_DIR: $path" 2
    [[ $name == *desktop ]] || die "name does not end in \"desktop\": $path" 2
    [[ ! -L $path ]] || die "refusing a symbolic link: $path" 2
    [[ -e $path ]] || die "no such entry: $path" 2
    [[ -f $path ]] || die "not a regular file: $path" 2
}

# Renaming needs a writable folder; keeping the owner needs root or the owner.
can_write() {
    local path=$1
    [[ -w $APPS_DIR && -r $path && -w $path && -O $path ]]
}

# Splits one line as mapfile keeps it (with its "\n") into content and ending.
split_line() {
    local raw=$1
    case $raw in
        *$'\r\n') ending=$'\r\n' ;;
        *$'\n') ending=$'\n' ;;
        *$'\r') ending=$'\r' ;;
        *) ending= ;;
    esac
    content=${raw%"$ending"}
}

# The panel's view: the text between the first and second "=" of a line.
line_value() {
    local rest
    [[ $1 == *=* ]] || { printf ''; return; }
    rest=${1#*=}
    printf '%s' "${rest%%=*}"
}

# Index of the first line whose key (text before the first "=") is Exec, or -1.
first_exec() {
    local i content ending
    for i in "${!lines[@]}"; do
        split_line "${lines[i]}"
        if [[ ${content%%=*} == Exec ]]; then
            printf '%s' "$i"
            return
        fi
    done
    printf '%s' -1
}

# An inserted line needs an end even where the neighbour it copies has none.
# Sets sep; a command substitution would eat the newline.
separator_for() {
    if [[ $1 == *$'\n' ]]; then sep=$1; else sep=$'\n'; fi
}

mark() {
    local e i content ending sep
    e=$(first_exec)
    if ((e >= 0)); then
        split_line "${lines[e]}"
        [[ $content == "$MARKER" ]] && return
        separator_for "$ending"
        lines=("${lines[@]:0:e}" "$MARKER$sep" "$SAVED_KEY=$content$ending" "${lines[@]:e+1}")
        return
    fi
    for i in "${!lines[@]}"; do
        split_line "${lines[i]}"
        if [[ $content == "$HEADER" ]]; then
            # The header's own ending moves to the saved line, so removing the
            # pair and handing the ending back restores the header exactly.
            separator_for "$ending"
            lines=("${lines[@]:0:i}" "$content$sep" "$MARKER$sep" "$SAVED_KEY=$ending" "${lines[@]:i+1}")
            return
        fi
    done
    lines=("$MARKER"$'\n' "$SAVED_KEY="$'\n' "${lines[@]}")
}

unmark() {
    local e content ending value saved_ending prev_content
    while :; do
        e=$(first_exec)
        ((e >= 0)) || return
        split_line "${lines[e]}"
        [[ $(line_value "$content") == warning_dialog ]] || return
        if [[ $content == "$MARKER" ]] && ((e + 1 < ${#lines[@]})); then
            split_line "${lines[e + 1]}"
            if [[ $content == "$SAVED_KEY="* ]]; then
                value=${content#"$SAVED_KEY="}
                saved_ending=$ending
                if [[ -n $value ]]; then
                    lines=("${lines[@]:0:e}" "$value$saved_ending" "${lines[@]:e+2}")
                else
                    lines=("${lines[@]:0:e}" "${lines[@]:e+2}")
                    if ((e > 0)); then
                        split_line "${lines[e - 1]}"
                        prev_content=$content
                        lines[e - 1]=$prev_content$saved_ending
                    fi
                fi
                continue
            fi
        fi
        # Marked by something else: there is nothing to put back, so the
        # marker line goes and the entry is left without it.
        printf '%s: %s: no saved Exec line to restore; removing the marker line\n' \
            "$PROG" "$entry" >&2
        lines=("${lines[@]:0:e}" "${lines[@]:e+1}")
    done
}

is_marked() {
    local e content ending
    e=$(first_exec)
    ((e >= 0)) || return 1
    split_line "${lines[e]}"
    [[ $(line_value "$content") == warning_dialog ]]
}

in_state() {
    case $verb in
        add)
            local e content ending
            e=$(first_exec)
            ((e >= 0)) || return 1
            split_line "${lines[e]}"
            [[ $content == "$MARKER" ]]
            ;;
        delete) ! is_marked ;;
    esac
}

read_entry() {
    local size total=0 line
    mapfile lines <"$entry" || die "cannot read: $entry"
    size=$(stat -c %s -- "$entry") || die "cannot stat: $entry"
    for line in "${lines[@]}"; do
        total=$((total + ${#line}))
    done
    # The shell drops NUL bytes; a file holding any is no text to rewrite.
    ((total == size)) || die "holds NUL bytes, not a desktop entry: $entry"
}

changed() {
    local i
    ((${#lines[@]} == ${#original[@]})) || return 0
    for i in "${!lines[@]}"; do
        [[ ${lines[i]} == "${original[i]}" ]] || return 0
    done
    return 1
}

tmp=""
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
    if [[ -n $tmp ]]; then rm -f -- "$tmp"; fi
}

# The new content goes to a hidden temporary file beside the entry with its
# mode and owner, reaches the disk, and only then replaces the entry.
write_entry() {
    local name=${entry##*/}
    tmp=$(mktemp "$APPS_DIR/.$name.tessavor-XXXXXX") || die "cannot create a temporary file in $APPS_DIR"
    chown --reference="$entry" -- "$tmp" || die "cannot give the temporary file the entry's owner"
    chmod --reference="$entry" -- "$tmp" || die "cannot give the temporary file the entry's mode"
    printf '%s' "${lines[@]}" >"$tmp" || die "cannot write the temporary file"
    sync -- "$tmp" || die "cannot flush the temporary file"
    mv -f -T -- "$tmp" "$entry" || die "cannot replace $entry"
    tmp=""
    sync -- "$APPS_DIR" || true
}

(($# == 2)) || usage
verb=$1
entry=$2
[[ $verb == add || $verb == delete ]] || usage
check_entry "$entry"

if ((EUID != 0)) && ! can_write "$entry"; then
    command -v pkexec >/dev/null 2>&1 ||
        die "cannot write $entry and pkexec is not available to ask for the right"
    self=$(readlink -f -- "${BASH_SOURCE[0]}") || die "cannot find where this script lives"
    exec pkexec "$self" "$verb" "$entry"
fi

trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# One run at a time for the folder: a lock on the entry itself would not hold,
# since the rename puts a new file in its place.
exec 9<"$APPS_DIR" || die "cannot open $APPS_DIR"
flock -x 9 || die "cannot lock $APPS_DIR"
# Looked at again under the lock: the entry may have changed while we waited.
check_entry "$entry"

read_entry
original=("${lines[@]}")
case $verb in
    add) mark ;;
    delete) unmark ;;
esac
if changed; then
    write_entry
fi

read_entry
in_state || die "$entry is not in the requested state after \"$verb\""
exit 0
