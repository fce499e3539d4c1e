#!/usr/bin/env bats
# The manual pages as the install puts them: every page in the stage's
# manual folders, whichever program or file it is for, passes both linters
# Debian's tools run (mandoc's, and man-db's through groff), and every page
# of the checkout is installed.

bats_require_minimum_version 1.5.0

setup_file() {
    [[ -f $BUILD_DIR/CMakeCache.txt ]] || { echo "no configured build in BUILD_DIR" >&2; return 1; }
    export STAGE="$BATS_FILE_TMPDIR/stage"
    DESTDIR="$STAGE" cmake --install "$BUILD_DIR" >/dev/null
}

# The installed pages, one a line.
installed_pages() {
    find "$STAGE/usr/share/man" -path '*/man[1-9]/*' \( -type f -o -type l \) | LC_ALL=C sort
}

@test "every installed manual page is clean under mandoc -T lint and man --warnings" {
    local pages page said failed=0
    pages=$(installed_pages)
    [[ -n $pages ]] || { echo "no manual page in $STAGE/usr/share/man"; return 1; }
    while IFS= read -r page; do
        # Every level down to style: mandoc prints nothing and exits 0 only
        # for a page without a single remark.
        said=$(mandoc -T lint "$page" 2>&1) || said+=${said:+$'\n'}"mandoc exited $?"
        if [[ -n $said ]]; then
            echo "$said"
            failed=1
        fi
        said=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
        if [[ -n $said ]]; then
            echo "${page#"$STAGE"}: $said"
            failed=1
        fi
    done <<<"$pages"
    ((failed == 0))
}

@test "every manual page of the checkout is installed, compressed, in its section's folder" {
    local source name section found=0
    while IFS= read -r -d '' source; do
        name=${source##*/}
        section=${name##*.}
        [[ -f $STAGE/usr/share/man/man$section/$name.gz ]] ||
            { echo "$source is not installed as man$section/$name.gz"; return 1; }
        found=$((found + 1))
    done < <(find "$SUITE_DIR/../packaging" "$SUITE_DIR" -name '*.[1-9]' -type f -print0)
    ((found > 0))
}
