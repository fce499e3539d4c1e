# shellcheck shell=bash
# shellcheck disable=SC2034  # the paths are for the test files
# shellcheck disable=SC2154  # bats run sets output, stderr and status
# What the installed-package tests share: the suite's fixed paths, a fixture
# package with one desktop entry, and how a blocked entry looks.

APPS=/usr/share/applications
CHANGE=/usr/share/vek-tessavor/apps/vek-programcontrol/change_file.sh
PROGRAM=/usr/lib/vek-tessavor/change-file
REGISTRY=/var/lib/vek-tessavor/blacklist
POLICY_DIR=/etc/vek-tessavor/blacklist.d
# autopkgtest runs the tests from the top of the source tree.
SOURCE=$PWD
FIXTURE=$SOURCE/tests/dpkg/fixture
FIXTURE_NAME=tessavor-fixture.desktop
FIXTURE_ENTRY=$APPS/$FIXTURE_NAME

# Every line that a launcher reads as the Exec key starts warning_dialog.
is_blocked() {
    local lines
    lines=$(tr -d '\r' <"$1" | grep -E '^[[:space:]]*Exec[[:space:]]*=') || return 1
    ! grep -vx 'Exec=warning_dialog' <<<"$lines"
}

# The registry names the entry (its first field).
is_registered() {
    [[ -f $REGISTRY ]] && awk -v name="$1" '$1 == name { found = 1 } END { exit !found }' "$REGISTRY"
}

# A package holding only the fixture's entry, whose Exec line differs per
# version, and the stand-in program it starts.
fixture_deb() {
    local version=$1 deb=$2 dir
    dir=$(mktemp -d "${AUTOPKGTEST_TMP:-$BATS_FILE_TMPDIR}/fixture.XXXXXX")
    mkdir -p "$dir/DEBIAN" "$dir/usr/bin" "$dir$APPS"
    install -m 644 "$FIXTURE/v$version.desktop" "$dir$FIXTURE_ENTRY"
    install -m 755 "$FIXTURE/tessavor-fixture" "$dir/usr/bin/tessavor-fixture"
    cat >"$dir/DEBIAN/control" <<EOT
Package: tessavor-fixture
Version: $version
Architecture: all
Maintainer: Tessavor developers <dev@tessavor.org>
Description: stand-in application with one desktop entry
EOT
    dpkg-deb --root-owner-group --build "$dir" "$deb" >/dev/null
    rm -rf "$dir"
}

# dpkg exits 0 and no maintainer script of the suite had to warn.
dpkg_clean() {
    run --separate-stderr dpkg "$@"
    echo "$output"
    echo "$stderr"
    [[ $status -eq 0 ]]
    [[ $stderr != *vek-programcontrol:* ]]
}
