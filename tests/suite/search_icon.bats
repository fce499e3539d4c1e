#!/usr/bin/env bats
# search_icon.sh as installed (a link to search-icon): exact names, the
# preference order, the result file and the index that follows every change
# to the icon folders at once. Run by CTest in a sandbox seeded from the
# install stage.

bats_require_minimum_version 1.5.0
load helpers

# The result folder as installed: a link to the sticky folder under /run.
TMP=/usr/share/vek-tessavor/tmp
RUN_TMP=/run/vek-tessavor/tmp
RESULT=$TMP/.find_icon

setup_file() {
    local bin
    bin=$(readlink -f "$SEARCH")
    [[ -x $bin ]] || { echo "no $SEARCH: run through ctest (sandbox-run --stage)" >&2; return 1; }
    # The path the panel runs is the compiled lookup itself, no script.
    [[ $(head -c 4 "$bin") == $'\x7fELF' ]]
}

installed_result_folder() {
    rm -rf "$TMP" /usr/share/vek-tessavor/planted "$RUN_TMP"
    chmod 755 /usr/share/vek-tessavor /run/vek-tessavor
    mkdir -m 1777 "$RUN_TMP"
    ln -s "$RUN_TMP" "$TMP"
}

setup() {
    rm -rf /usr/share/icons/* /usr/share/pixmaps/*
    installed_result_folder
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

# Makes every folder of both trees a minute old: a folder changed within the
# last second is never trusted (its next change could carry the same mtime),
# so only a settled tree shows that an unchanged index is kept.
settle() {
    # From each folder's parent: a path may be too long to name whole.
    find /usr/share/icons /usr/share/pixmaps -type d -execdir touch -d '1 minute ago' {} +
}

index_id() {
    stat -c %i "$XDG_CACHE_HOME/vek-tessavor/icons.index"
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

# A file called x.png in a folder nested below hicolor/32x32/apps (the best
# place there is) so deep that its path is longer than PATH_MAX; made one
# folder at a time, as no single path may be that long.
too_long_a_path() {
    local name level
    name=$(printf 'd%.0s' {1..200})
    mkdir -p /usr/share/icons/hicolor/32x32/apps
    (
        cd /usr/share/icons/hicolor/32x32/apps || exit 1
        for level in {1..21}; do mkdir "$name$level" && cd "$name$level" || exit 1; done
        printf 'icon\n' >x.png
    )
}
a_dangling_link() {
    mkdir -p /usr/share/icons/hicolor/32x32/apps
    ln -s "$BATS_TEST_TMPDIR/gone.png" /usr/share/icons/hicolor/32x32/apps/x.png
}
a_fifo() {
    mkdir -p /usr/share/icons/hicolor/32x32/apps
    mkfifo /usr/share/icons/hicolor/32x32/apps/x.png
}
a_link_to_a_folder() {
    mkdir -p /usr/share/icons/hicolor/32x32/apps
    ln -s /usr/share/icons/hicolor /usr/share/icons/hicolor/32x32/apps/x.png
}
UNOPENABLE_CASES=(too_long_a_path a_dangling_link a_fifo a_link_to_a_folder)

@test "only a file that can be opened is an answer; the next one in order is given instead" {
    local kind next
    for kind in "${UNOPENABLE_CASES[@]}"; do
        for next in /usr/share/icons/gnome/48x48/apps/x.png /usr/share/pixmaps/x.png none; do
            rm -rf /usr/share/icons/* /usr/share/pixmaps/* "$XDG_CACHE_HOME"
            $kind
            [[ $next == none ]] || icon "$next"
            # Indexed first, then asked again from the index.
            run "$SEARCH" x.png
            [[ $status -eq 0 && $(answer) == "${next#none}" ]] ||
                { echo "$kind, then $next: status $status, '$(answer)'"; return 1; }
            settle
            "$SEARCH" x.png
            run "$SEARCH" x.png
            [[ $status -eq 0 && $(answer) == "${next#none}" ]] ||
                { echo "$kind, then $next, indexed: status $status, '$(answer)'"; return 1; }
        done
    done
}

@test "a dangling link is answered as soon as its target appears" {
    a_dangling_link
    icon /usr/share/icons/gnome/48x48/apps/x.png
    settle
    "$SEARCH" x.png
    [[ $(answer) == /usr/share/icons/gnome/48x48/apps/x.png ]]
    local index
    index=$(index_id)
    # The target lies outside the trees: no folder of theirs changes.
    printf 'icon\n' >"$BATS_TEST_TMPDIR/gone.png"
    run "$SEARCH" x.png
    [[ $status -eq 0 && $(answer) == /usr/share/icons/hicolor/32x32/apps/x.png ]]
    [[ $(index_id) == "$index" ]]
    rm "$BATS_TEST_TMPDIR/gone.png"
    run "$SEARCH" x.png
    [[ $status -eq 0 && $(answer) == /usr/share/icons/gnome/48x48/apps/x.png ]]
}

@test "names are taken literally: glob characters and slashes find nothing else" {
    icon /usr/share/icons/hicolor/32x32/apps/firefox.png
    icon /usr/share/icons/hicolor/32x32/apps/fire[1].png
    icon '/usr/share/icons/hicolor/32x32/apps/odd name *.png'
    icon "$(printf '/usr/share/icons/hicolor/32x32/apps/tab\there.png')"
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
    run "$SEARCH" "$(printf 'tab\there.png')"
    [[ $(answer) == "$(printf '/usr/share/icons/hicolor/32x32/apps/tab\there.png')" ]]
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
    search_as_nobody vlc.png
    [[ $status -ne 0 ]]
    [[ -n $stderr ]]
    [[ $(cat "$target") == precious ]]
    [[ -L $RESULT && $(readlink "$RESULT") == "$target" ]]
    [[ -z $(find "$TMP/" -name '.find_icon.*') ]]
}

# Runs the search as user 65534 with a cache folder of its own.
search_as_nobody() {
    local cache
    cache=$(mktemp -d /tmp/vekpc-cache.XXXXXX)
    chown 65534:65534 "$cache"
    run --separate-stderr setpriv --reuid=65534 --regid=65534 --clear-groups \
        env XDG_CACHE_HOME="$cache" "$SEARCH" "$@"
    rm -rf "$cache"
}

# Ways to lay out the result folder. Each row: the layout, then whether a
# search must put its answer there (ok) or refuse to write anything (refused).
# The installed one is what installed_result_folder makes.
the_installed_link() { :; }
a_plain_sticky_folder() { rm "$TMP" && mkdir -m 1777 "$TMP"; }
a_private_folder() { rm "$TMP" && mkdir -m 700 "$TMP"; }
a_link_to_a_folder_anyone_may_empty() { chmod 777 "$RUN_TMP"; }
a_folder_anyone_may_empty() { rm "$TMP" && mkdir -m 777 "$TMP"; }
a_folder_its_group_may_empty() { rm "$TMP" && mkdir -m 775 "$TMP"; }
a_link_to_a_folder_its_group_may_empty() { chmod 775 "$RUN_TMP"; }
a_sticky_folder_its_group_may_write() { rm "$TMP" && mkdir -m 1775 "$TMP"; }
a_link_to_nothing() { rmdir "$RUN_TMP"; }
RESULT_FOLDER_CASES=(
    "the_installed_link|ok"
    "a_plain_sticky_folder|ok"
    "a_private_folder|ok"
    "a_link_to_a_folder_anyone_may_empty|refused"
    "a_folder_anyone_may_empty|refused"
    "a_folder_its_group_may_empty|refused"
    "a_link_to_a_folder_its_group_may_empty|refused"
    "a_sticky_folder_its_group_may_write|ok"
    "a_link_to_nothing|refused"
)

# The answer is in place, a regular file of the caller's own, when and only
# when the search says so with its status.
check_result_folder() {
    local layout=$1 want=$2 status=$3 stderr=$4
    if [[ $want == ok ]]; then
        [[ $status -eq 0 && $(answer) == /usr/share/icons/hicolor/48x48/apps/vlc.png ]] ||
            { echo "$layout: status $status, '$(answer)'"; return 1; }
        [[ -f $RESULT && ! -L $RESULT && $(stat -c %u "$RESULT") == "$EUID" ]] ||
            { echo "$layout: not a file of ours"; return 1; }
    else
        [[ $status -ne 0 && -n $stderr ]] || { echo "$layout: status $status, no refusal"; return 1; }
        [[ -z $(find -L "$TMP/" -mindepth 1 2>/dev/null) ]] ||
            { echo "$layout: wrote $(find -L "$TMP/" -mindepth 1)"; return 1; }
    fi
}

@test "the answer goes through the installed link, never into a folder others may empty" {
    icon /usr/share/icons/hicolor/48x48/apps/vlc.png
    local row layout want
    for row in "${RESULT_FOLDER_CASES[@]}"; do
        IFS='|' read -r layout want <<<"$row"
        installed_result_folder
        $layout
        run --separate-stderr "$SEARCH" vlc.png
        check_result_folder "$layout" "$want" "$status" "$stderr"
    done
    # Through the link the answer lies in the folder under /run.
    installed_result_folder
    run "$SEARCH" vlc.png
    [[ $status -eq 0 && -f $RUN_TMP/.find_icon && $(cat "$RUN_TMP/.find_icon") == /usr/share/icons/hicolor/48x48/apps/vlc.png ]]
}

# Planted by user 65534 where a wrong install let it write.
a_folder_planted_at_the_result_path() {
    rm "$TMP"
    chmod 1777 /usr/share/vek-tessavor
    setpriv --reuid=65534 --regid=65534 --clear-groups mkdir -m 1777 "$TMP"
}
a_link_planted_to_a_folder_of_its_own() {
    rm "$TMP"
    chmod 1777 /usr/share/vek-tessavor
    setpriv --reuid=65534 --regid=65534 --clear-groups \
        sh -c 'mkdir -m 1777 /usr/share/vek-tessavor/planted && ln -s planted /usr/share/vek-tessavor/tmp'
}
a_folder_planted_behind_the_link() {
    rmdir "$RUN_TMP"
    chmod 1777 /run/vek-tessavor
    setpriv --reuid=65534 --regid=65534 --clear-groups mkdir -m 1777 "$RUN_TMP"
}
# Not planted: given to another user, who alone may write in it.
a_folder_of_another_user_behind_the_link() { chown 65534 "$RUN_TMP" && chmod 755 "$RUN_TMP"; }

@test "a result folder or link planted by another user is refused" {
    ((EUID == 0)) || skip "needs root to act as a second user (setpriv)"
    icon /usr/share/icons/hicolor/48x48/apps/vlc.png
    local layout
    for layout in a_folder_planted_at_the_result_path a_link_planted_to_a_folder_of_its_own \
        a_folder_planted_behind_the_link a_folder_of_another_user_behind_the_link; do
        installed_result_folder
        $layout
        [[ $(stat -L -c %u "$TMP") == 65534 ]]
        run --separate-stderr "$SEARCH" vlc.png
        check_result_folder "$layout" refused "$status" "$stderr"
    done
}

@test "an answer left by one user is neither replaced nor written into by another" {
    ((EUID == 0)) || skip "needs root to act as a second user (setpriv)"
    icon /usr/share/icons/hicolor/48x48/apps/vlc.png
    icon /usr/share/pixmaps/xterm.xpm
    # The first user's answer stays, as when that user's panel died before
    # taking it.
    "$SEARCH" vlc.png
    local before
    before=$(stat -c '%i %u %s %Y' "$RESULT")
    search_as_nobody xterm.xpm
    [[ $status -ne 0 && -n $stderr ]]
    [[ $(cat "$RESULT") == /usr/share/icons/hicolor/48x48/apps/vlc.png ]]
    [[ $(stat -c '%i %u %s %Y' "$RESULT") == "$before" ]]
    [[ -z $(find "$TMP/" -mindepth 1 ! -name .find_icon) ]]
    # Taken away, the second user's search answers.
    rm "$RESULT"
    search_as_nobody xterm.xpm
    [[ $status -eq 0 && $(cat "$RESULT") == /usr/share/pixmaps/xterm.xpm ]]
    [[ $(stat -c %u "$RESULT") == 65534 ]]
}

# Each row: a change to a settled tree, the name then asked for, the answer
# wanted at once (empty: not found).
FRESHNESS_CASES=(
    "icon /usr/share/icons/hicolor/48x48/apps/new.png|new.png|/usr/share/icons/hicolor/48x48/apps/new.png"
    "icon /usr/share/icons/hicolor/64x64/apps/new.png|new.png|/usr/share/icons/hicolor/64x64/apps/new.png"
    "icon /usr/share/icons/Zed/32x32/apps/new.png|new.png|/usr/share/icons/Zed/32x32/apps/new.png"
    "icon /usr/share/pixmaps/new.png|new.png|/usr/share/pixmaps/new.png"
    "rm /usr/share/icons/gnome/32x32/apps/old.png|old.png|"
    "mv /usr/share/icons/gnome/32x32/apps/old.png /usr/share/icons/gnome/32x32/apps/moved.png|moved.png|/usr/share/icons/gnome/32x32/apps/moved.png"
    "icon /usr/share/icons/hicolor/32x32/apps/old.png|old.png|/usr/share/icons/hicolor/32x32/apps/old.png"
    "replace_theme_keeping_mtimes|other.png|/usr/share/icons/gnome/32x32/apps/other.png"
)

# A theme swapped for a copy with one more icon, every mtime put back as it
# was, the parent's too: only the folders' change times tell (the inodes may
# be the ones just freed).
replace_theme_keeping_mtimes() {
    local copy="$BATS_TEST_TMPDIR/gnome"
    rm -rf "$copy"
    cp -a /usr/share/icons/gnome "$copy"
    printf 'x\n' >"$copy/32x32/apps/other.png"
    touch -r /usr/share/icons/gnome/32x32/apps "$copy/32x32/apps"
    touch -r /usr/share/icons "$BATS_TEST_TMPDIR/icons-mtime"
    rm -rf /usr/share/icons/gnome
    mv "$copy" /usr/share/icons/gnome
    touch -r "$BATS_TEST_TMPDIR/icons-mtime" /usr/share/icons
}

@test "every change to the trees is seen by the very next lookup" {
    local row change name want before
    for row in "${FRESHNESS_CASES[@]}"; do
        IFS='|' read -r change name want <<<"$row"
        rm -rf /usr/share/icons/* /usr/share/pixmaps/* "$XDG_CACHE_HOME"
        icon /usr/share/icons/hicolor/48x48/apps/base.png
        icon /usr/share/icons/gnome/32x32/apps/old.png
        settle
        "$SEARCH" base.png
        before=$(index_id)
        # Settled and unchanged: the index is kept.
        "$SEARCH" base.png
        [[ $(index_id) == "$before" ]] || { echo "$change: rebuilt an unchanged index"; return 1; }
        $change
        run "$SEARCH" "$name"
        [[ $status -eq 0 && $(answer) == "$want" ]] ||
            { echo "after '$change': '$(answer)', want '$want'"; return 1; }
        [[ $(index_id) != "$before" ]] || { echo "$change: index not rebuilt"; return 1; }
    done
}

@test "an unchanged tree is not indexed again, a removed icon is not reported" {
    icon /usr/share/icons/hicolor/48x48/apps/keep.png
    icon /usr/share/icons/hicolor/48x48/apps/gone.png
    settle
    "$SEARCH" keep.png
    local index
    index=$(index_id)
    local i
    for i in 1 2 3; do
        run "$SEARCH" keep.png
        [[ $(answer) == /usr/share/icons/hicolor/48x48/apps/keep.png ]]
    done
    [[ $(index_id) == "$index" ]]
    rm /usr/share/icons/hicolor/48x48/apps/gone.png
    run "$SEARCH" gone.png
    [[ -z $(answer) ]]
}

# A lookup that finds a file looks only at the folders that could hold one
# ranking as well or better; a miss looks at all. Each row: the files called
# x.png at first (none: a miss), a change to the settled tree, the answer
# wanted at once (empty: not found), and whether the index must be kept or
# built again. Other files give every folder used below a place in the tree.
I=/usr/share/icons
RANK_CASES=(
    "$I/gnome/48x48/apps/x.png|icon $I/hicolor/32x32/apps/x.png|$I/hicolor/32x32/apps/x.png|rebuilt"
    "$I/gnome/48x48/apps/x.png|icon $I/Adwaita/64x64/apps/x.png|$I/Adwaita/64x64/apps/x.png|rebuilt"
    "$I/gnome/48x48/apps/x.png|icon $I/gnome/32x32/apps/x.png|$I/gnome/32x32/apps/x.png|rebuilt"
    "$I/gnome/48x48/apps/x.png|icon $I/gnome/48x48/actions/x.png|$I/gnome/48x48/actions/x.png|rebuilt"
    "$I/gnome/scalable/apps/x.png|icon $I/gnome/apps/32x32/x.png|$I/gnome/apps/32x32/x.png|rebuilt"
    "$I/gnome/symbolic/x.png|icon $I/gnome/scalable/apps/x.png|$I/gnome/scalable/apps/x.png|rebuilt"
    "$I/gnome/48x48/apps/x.png $I/gnome/64x64/apps/x.png|rm $I/gnome/48x48/apps/x.png|$I/gnome/64x64/apps/x.png|rebuilt"
    "$I/gnome/48x48/apps/x.png|rm $I/gnome/48x48/apps/x.png||rebuilt"
    "$I/gnome/48x48/apps/x.png|mv $I/gnome/48x48 $I/gnome/old|$I/gnome/old/apps/x.png|rebuilt"
    "$I/hicolor/32x32/apps/x.png|icon $I/hicolor/32x32/actions/x.png|$I/hicolor/32x32/actions/x.png|rebuilt"
    "$I/gnome/48x48/apps/x.png|icon $I/gnome/64x64/apps/x.png|$I/gnome/48x48/apps/x.png|kept"
    "$I/gnome/48x48/apps/x.png|icon $I/gnome/scalable/apps/x.png|$I/gnome/48x48/apps/x.png|kept"
    "$I/gnome/48x48/apps/x.png|icon $I/zzz/32x32/apps/x.png|$I/gnome/48x48/apps/x.png|kept"
    "$I/gnome/48x48/apps/x.png|icon /usr/share/pixmaps/sub/x.png|$I/gnome/48x48/apps/x.png|kept"
    "$I/hicolor/32x32/apps/x.png|icon $I/Adwaita/32x32/apps/x.png|$I/hicolor/32x32/apps/x.png|kept"
    "none|icon /usr/share/pixmaps/sub/x.png|/usr/share/pixmaps/sub/x.png|rebuilt"
    "none|icon $I/zzz/64x64/apps/x.png|$I/zzz/64x64/apps/x.png|rebuilt"
)

rank_case_tree() {
    local dir
    for dir in hicolor/32x32/apps hicolor/32x32/actions Adwaita/32x32/apps Adwaita/64x64/apps \
        gnome/32x32/apps gnome/48x48/actions gnome/64x64/apps gnome/scalable/apps gnome/apps \
        gnome/symbolic zzz/32x32/apps zzz/64x64/apps; do
        icon "$I/$dir/base.png"
    done
    icon /usr/share/pixmaps/sub/base.png
}

@test "a lookup sees at once every change that could alter its answer" {
    local row first change want index file before
    for row in "${RANK_CASES[@]}"; do
        IFS='|' read -r first change want index <<<"$row"
        rm -rf /usr/share/icons/* /usr/share/pixmaps/* "$XDG_CACHE_HOME"
        rank_case_tree
        [[ $first == none ]] || for file in $first; do icon "$file"; done
        settle
        "$SEARCH" x.png
        before=$(index_id)
        $change
        run "$SEARCH" x.png
        [[ $status -eq 0 && $(answer) == "$want" ]] ||
            { echo "$first, then '$change': '$(answer)', want '$want'"; return 1; }
        if [[ $index == kept ]]; then
            [[ $(index_id) == "$before" ]] || { echo "$change: index built again"; return 1; }
        else
            [[ $(index_id) != "$before" ]] || { echo "$change: index not rebuilt"; return 1; }
        fi
    done
}

@test "a change only in worse places waits for the first lookup that needs it" {
    rank_case_tree
    icon $I/gnome/48x48/apps/x.png
    settle
    "$SEARCH" x.png
    local before
    before=$(index_id)
    icon $I/zzz/32x32/apps/x.png
    icon $I/gnome/64x64/apps/x.png
    run "$SEARCH" x.png
    [[ $(answer) == $I/gnome/48x48/apps/x.png && $(index_id) == "$before" ]]
    # A miss looks at every folder.
    run "$SEARCH" missing.png
    [[ -z $(answer) && $(index_id) != "$before" ]]
    run "$SEARCH" x.png
    [[ $(answer) == $I/gnome/48x48/apps/x.png ]]
    # Settled again, the worse ones wait once more; taking the answer away
    # brings them in.
    settle
    "$SEARCH" x.png
    icon $I/gnome/scalable/apps/x.png
    rm $I/gnome/48x48/apps/x.png
    run "$SEARCH" x.png
    [[ $(answer) == $I/gnome/64x64/apps/x.png ]]
    rm $I/gnome/64x64/apps/x.png
    run "$SEARCH" x.png
    [[ $(answer) == $I/gnome/scalable/apps/x.png ]]
    rm $I/gnome/scalable/apps/x.png
    run "$SEARCH" x.png
    [[ $(answer) == $I/zzz/32x32/apps/x.png ]]
}

@test "a change within the clock tick of the build is seen" {
    local dir=/usr/share/icons/hicolor/48x48/apps
    icon $dir/a.png
    touch -r $dir "$BATS_TEST_TMPDIR/mtime"
    # Built while the folder's mtime is under a second old.
    "$SEARCH" a.png
    # A change the file system stamped with the same time as before.
    icon $dir/b.png
    touch -r "$BATS_TEST_TMPDIR/mtime" $dir
    run "$SEARCH" b.png
    [[ $(answer) == $dir/b.png ]]
}

# Ways an index file can be damaged, applied to the file named.
damage() {
    case $1 in
        empty) : >"$2" ;;
        "cut short") truncate -s 100 "$2" ;;
        "last byte missing") truncate -s -1 "$2" ;;
        "random header") dd if=/dev/urandom of="$2" bs=64 count=1 conv=notrunc status=none ;;
        "size field zeroed") dd if=/dev/zero of="$2" bs=1 seek=8 count=8 conv=notrunc status=none ;;
        "folder path out of range") printf '\377\377\377\377' | dd of="$2" bs=1 seek=88 conv=notrunc status=none ;;
        "another file") cp /etc/passwd "$2" ;;
    esac
}

@test "a damaged index is built again" {
    local -a kinds=(empty "cut short" "last byte missing" "random header" "size field zeroed"
        "folder path out of range" "another file")
    icon /usr/share/icons/hicolor/48x48/apps/vlc.png
    icon /usr/share/pixmaps/xterm.xpm
    settle
    local kind before
    for kind in "${kinds[@]}"; do
        "$SEARCH" vlc.png
        before=$(index_id)
        damage "$kind" "$XDG_CACHE_HOME/vek-tessavor/icons.index"
        run "$SEARCH" xterm.xpm
        [[ $status -eq 0 && $(answer) == /usr/share/pixmaps/xterm.xpm ]] ||
            { echo "$kind: status $status, '$(answer)'"; return 1; }
        [[ $(index_id) != "$before" ]] || { echo "$kind: the damaged index was kept"; return 1; }
    done
}

@test "the index lives in the user's own cache folder, private" {
    icon /usr/share/icons/hicolor/48x48/apps/vlc.png
    mkdir -p "$XDG_CACHE_HOME/vek-tessavor"
    chmod 755 "$XDG_CACHE_HOME/vek-tessavor"
    "$SEARCH" vlc.png
    [[ $(stat -c '%a %u' "$XDG_CACHE_HOME/vek-tessavor") == "700 $EUID" ]]
    [[ $(stat -c '%a %u' "$XDG_CACHE_HOME/vek-tessavor/icons.index") == "644 $EUID" ]]
    [[ -z $(find "$TMP/" -mindepth 1 ! -name .find_icon) ]]
    # Only the index: no temporary file left behind.
    [[ $(find "$XDG_CACHE_HOME/vek-tessavor" -mindepth 1) == "$XDG_CACHE_HOME/vek-tessavor/icons.index" ]]
}

@test "without a usable cache folder it still answers, and says so" {
    icon /usr/share/icons/hicolor/48x48/apps/vlc.png
    # A cache path below a file, and none at all.
    printf 'x\n' >"$BATS_TEST_TMPDIR/file"
    local -a envs=("XDG_CACHE_HOME=$BATS_TEST_TMPDIR/file" "HOME=$BATS_TEST_TMPDIR/file")
    local e
    for e in "${envs[@]}"; do
        run --separate-stderr env -u XDG_CACHE_HOME "$e" "$SEARCH" vlc.png
        [[ $status -eq 0 && $(answer) == /usr/share/icons/hicolor/48x48/apps/vlc.png ]] ||
            { echo "$e: status $status, '$(answer)'"; return 1; }
        [[ $stderr == *"no usable icon index"* ]]
    done
}

