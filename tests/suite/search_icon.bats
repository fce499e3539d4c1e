#!/usr/bin/env bats
# search_icon.sh: exact names, the preference order, the result file and the
# index that follows changes to the icon folders.

bats_require_minimum_version 1.5.0
load helpers

RESULT=/usr/share/vek-tessavor/tmp/.find_icon

setup() {
    rm -rf /usr/share/icons/* /usr/share/pixmaps/* /usr/share/vek-tessavor/tmp
    mkdir -p /usr/share/vek-tessavor/tmp
    chmod 1777 /usr/share/vek-tessavor/tmp
    export XDG_CACHE_HOME="$BATS_TEST_TMPDIR/cache"
}

icon() {
    mkdir -p "$(dirname "$1")"
    printf 'icon %s\n' "$1" >"$1"
}

# The panel's reading: the first line, whole; empty or absent means not found.
answer() {
    if [[ -s $RESULT ]]; then head -n 1 "$RESULT"; fi
}

# The next lookup has to look at the folders again: a lookup trusts the
# index for two seconds after a full check.
age_index() {
    sleep 2.1
}

@test "finds a file by its exact name in a theme and in pixmaps" {
    icon /usr/share/icons/gnome/24x24/apps/gedit.png
    icon /usr/share/pixmaps/xterm-color.xpm
    icon /usr/share/pixmaps/gedit.png.bak

    run "$SEARCH" gedit.png
    [[ $status -eq 0 ]]
    [[ $(cat "$RESULT") == /usr/share/icons/gnome/24x24/apps/gedit.png ]]
    [[ $(wc -l <"$RESULT") -eq 1 ]]

    run "$SEARCH" xterm-color.xpm
    [[ $(answer) == /usr/share/pixmaps/xterm-color.xpm ]]
}

@test "prefers hicolor, then themes by name, loose icons, then pixmaps" {
    local -a ladder=(
        /usr/share/icons/hicolor/256x256/apps/app.png
        /usr/share/icons/Adwaita/32x32/apps/app.png
        /usr/share/icons/Mint-X/32x32/apps/app.png
        /usr/share/icons/gnome/32x32/apps/app.png
        /usr/share/icons/app.png
        /usr/share/pixmaps/app.png
    )
    local i
    for i in "${ladder[@]}"; do icon "$i"; done
    # Take away the best one each round; the next one must win.
    for i in "${!ladder[@]}"; do
        run "$SEARCH" app.png
        [[ $(answer) == "${ladder[i]}" ]] || { echo "round $i: $(answer), want ${ladder[i]}"; return 1; }
        rm "${ladder[i]}"
    done
}

@test "within a theme the size closest to 32 px wins, then scalable, then no size" {
    local -a ladder=(
        /usr/share/icons/hicolor/32x32/apps/term.png
        /usr/share/icons/hicolor/16x16@2x/apps/term.png
        /usr/share/icons/hicolor/40x40/apps/term.png
        /usr/share/icons/hicolor/24x24/apps/term.png
        /usr/share/icons/hicolor/48x48/apps/term.png
        /usr/share/icons/hicolor/16x16/apps/term.png
        /usr/share/icons/hicolor/256x256/apps/term.png
        /usr/share/icons/hicolor/scalable/apps/term.png
        /usr/share/icons/hicolor/symbolic/apps/term.png
    )
    local i
    for i in "${ladder[@]}"; do icon "$i"; done
    for i in "${!ladder[@]}"; do
        run "$SEARCH" term.png
        [[ $(answer) == "${ladder[i]}" ]] || { echo "round $i: $(answer), want ${ladder[i]}"; return 1; }
        rm "${ladder[i]}"
    done
}

@test "names are taken literally: glob characters and slashes find nothing else" {
    icon /usr/share/icons/hicolor/32x32/apps/firefox.png
    icon /usr/share/icons/hicolor/32x32/apps/fire[1].png
    icon '/usr/share/icons/hicolor/32x32/apps/odd name *.png'
    local -a misses=(
        '*.png' 'fire*' 'firefox.pn?' 'fire[f]ox.png' '[a-z]*' 'apps/firefox.png'
        '32x32/apps/firefox.png' '/usr/share/icons/hicolor/32x32/apps/firefox.png'
        '../firefox.png' 'firefox' '' '.' '..' "$(printf 'firefox.png\nx')"
    )
    local name
    for name in "${misses[@]}"; do
        "$SEARCH" firefox.png
        [[ -s $RESULT ]]
        run "$SEARCH" "$name"
        [[ -z $(answer) ]] || { echo "'$name' found $(answer)"; return 1; }
    done
    run "$SEARCH" 'fire[1].png'
    [[ $(answer) == '/usr/share/icons/hicolor/32x32/apps/fire[1].png' ]]
    run "$SEARCH" 'odd name *.png'
    [[ $(answer) == '/usr/share/icons/hicolor/32x32/apps/odd name *.png' ]]
}

@test "a miss empties an earlier answer, a wrong call too" {
    icon /usr/share/icons/hicolor/48x48/apps/vlc.png
    for args in "nothing-here.png" "" "a b"; do
        "$SEARCH" vlc.png
        [[ $(answer) == /usr/share/icons/hicolor/48x48/apps/vlc.png ]]
        local -a argv=()
        [[ -n $args ]] && read -r -a argv <<<"$args"
        run "$SEARCH" "${argv[@]}"
        [[ -f $RESULT && ! -s $RESULT ]] || { echo "after '$args': $(answer)"; return 1; }
    done
}

@test "a link planted at the result path is replaced, its target untouched" {
    icon /usr/share/icons/hicolor/48x48/apps/vlc.png
    local target="$BATS_TEST_TMPDIR/victim"
    printf 'precious\n' >"$target"
    ln -s "$target" "$RESULT"
    run "$SEARCH" vlc.png
    [[ $status -eq 0 ]]
    [[ $(cat "$target") == precious ]]
    [[ ! -L $RESULT && -f $RESULT ]]
    [[ $(answer) == /usr/share/icons/hicolor/48x48/apps/vlc.png ]]
}

@test "a link planted by another user stays, and is not written through" {
    ((EUID == 0)) || skip "needs a second user"
    icon /usr/share/icons/hicolor/48x48/apps/vlc.png
    local target=/usr/share/vek-tessavor/victim
    printf 'precious\n' >"$target"
    chmod 666 "$target"
    ln -s "$target" "$RESULT"
    local cache
    cache=$(mktemp -d /tmp/vekpc-cache.XXXXXX)
    chown 65534:65534 "$cache"
    run --separate-stderr setpriv --reuid=65534 --regid=65534 --clear-groups \
        env XDG_CACHE_HOME="$cache" "$SEARCH" vlc.png
    rm -rf "$cache"
    [[ $status -ne 0 ]]
    [[ -n $stderr ]]
    [[ $(cat "$target") == precious ]]
    [[ -L $RESULT && $(readlink "$RESULT") == "$target" ]]
    [[ -z $(find /usr/share/vek-tessavor/tmp -name '.find_icon.*') ]]
}

@test "an icon added after the index was built is found" {
    icon /usr/share/icons/hicolor/48x48/apps/old.png
    "$SEARCH" old.png
    local index
    index=$(readlink "$XDG_CACHE_HOME/vek-tessavor/current")
    [[ -n $index ]]
    # Deep in a folder that already existed, and in a new folder.
    icon /usr/share/icons/hicolor/48x48/apps/new.png
    icon /usr/share/icons/hicolor/64x64/apps/newer.png
    age_index
    run "$SEARCH" new.png
    [[ $(answer) == /usr/share/icons/hicolor/48x48/apps/new.png ]]
    [[ $(readlink "$XDG_CACHE_HOME/vek-tessavor/current") != "$index" ]]
    run "$SEARCH" newer.png
    [[ $(answer) == /usr/share/icons/hicolor/64x64/apps/newer.png ]]
}

@test "an unchanged tree is not indexed again, a removed icon is not reported" {
    icon /usr/share/icons/hicolor/48x48/apps/keep.png
    icon /usr/share/icons/hicolor/48x48/apps/gone.png
    age_index
    "$SEARCH" keep.png
    age_index
    "$SEARCH" keep.png
    local index
    index=$(readlink "$XDG_CACHE_HOME/vek-tessavor/current")
    age_index
    run "$SEARCH" keep.png
    [[ $(readlink "$XDG_CACHE_HOME/vek-tessavor/current") == "$index" ]]
    rm /usr/share/icons/hicolor/48x48/apps/gone.png
    # Even within the trusted two seconds a vanished file is no answer.
    run "$SEARCH" gone.png
    [[ -z $(answer) ]]
}

@test "the index lives in the user's own cache folder, private" {
    icon /usr/share/icons/hicolor/48x48/apps/vlc.png
    "$SEARCH" vlc.png
    [[ $(stat -c %a "$XDG_CACHE_HOME/vek-tessavor") == 700 ]]
    [[ -z $(find /usr/share/vek-tessavor/tmp -mindepth 1 ! -name .find_icon) ]]
}

@test "a folder tree replaced whole is indexed again" {
    icon /usr/share/icons/hicolor/48x48/apps/a.png
    "$SEARCH" a.png
    # A tree moved into place keeps its old mtimes; its parent's shows it.
    mkdir -p "$BATS_TEST_TMPDIR/theme/48x48/apps"
    printf 'x\n' >"$BATS_TEST_TMPDIR/theme/48x48/apps/b.png"
    touch -d '2001-01-01' "$BATS_TEST_TMPDIR/theme/48x48/apps" "$BATS_TEST_TMPDIR/theme/48x48" "$BATS_TEST_TMPDIR/theme"
    rm -rf /usr/share/icons/hicolor
    mv "$BATS_TEST_TMPDIR/theme" /usr/share/icons/hicolor
    age_index
    run "$SEARCH" b.png
    [[ $(answer) == /usr/share/icons/hicolor/48x48/apps/b.png ]]
}
