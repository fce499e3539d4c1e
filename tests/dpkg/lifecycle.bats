#!/usr/bin/env bats
# shellcheck disable=SC2154  # run --separate-stderr sets stderr
# The built package under real dpkg, in a throwaway Debian root: a blacklisted
# entry stays blocked when its own package is upgraded, removed and installed
# again, through a dpkg diversion that leaves every package's files as
# shipped; the suite's removal lifts every block and its purge drops the
# registry and every diversion. The steps build on each other and run in file order; after a
# failed step the rest are skipped.

bats_require_minimum_version 1.5.0

FIXTURE=$BATS_TEST_DIRNAME/fixture
NAME=tessavor-fixture.desktop
ENTRY=/usr/share/applications/$NAME
REGISTRY=/var/lib/vek-tessavor/blacklist
PROGRAM=/usr/lib/vek-tessavor/change-file
CHANGE=/usr/share/vek-tessavor/apps/vek-programcontrol/change_file.sh
# Where the fixture's own entry lives while it is blocked.
DIVERTED=/var/lib/vek-tessavor/diverted/applications/$NAME

# bats 1.8 counts a skip in setup_file as a failure, so the reason is handed
# to setup.
setup_file() {
    if [[ $EUID -ne 0 ]]; then
        export SKIP_ALL="needs root: dpkg in the throwaway root owns files as root and other users (CI runs as root)"
        return 0
    fi
    local tool
    for tool in mmdebstrap debsums; do
        command -v "$tool" >/dev/null ||
            { echo "$tool is missing: tools/install-deps chroot" >&2; return 1; }
    done

    local work=$BATS_FILE_TMPDIR
    # Built from debian/ by the deb_build test.
    SUITE_DEB=$(echo "$BUILD_DIR"/deb/vek-programcontrol_*_"$(dpkg --print-architecture)".deb)
    [[ -f $SUITE_DEB ]] || { echo "no package in $BUILD_DIR/deb: packaging/build-deb" >&2; return 1; }
    local version
    for version in 1 2; do
        fixture_deb "$version" "$work/fixture-$version" "$work/tessavor-fixture_$version.deb"
    done

    local tarball
    tarball=$("$BATS_TEST_DIRNAME/make-root" "$SUITE_DEB" "$BUILD_DIR/dpkg-root")
    # Beside the cached tarball rather than in /tmp, which may be memory.
    ROOT=$(mktemp -d "$BUILD_DIR/dpkg-root/root.XXXXXX")
    tar -xf "$tarball" -C "$ROOT"
    mkdir -p "$ROOT/debs"
    cp "$SUITE_DEB" "$ROOT/debs/vek-programcontrol.deb"
    # The same package under a later version, to upgrade the suite itself.
    dpkg-deb -R "$SUITE_DEB" "$work/suite-next"
    sed -i 's/^Version: .*/&+next1/' "$work/suite-next/DEBIAN/control"
    dpkg-deb --root-owner-group --build "$work/suite-next" "$ROOT/debs/vek-programcontrol-next.deb" >/dev/null
    cp "$work"/tessavor-fixture_*.deb "$ROOT/debs/"
    old_suite_deb "$(dpkg-deb -f "$SUITE_DEB" Architecture)" "$work/suite-old" "$ROOT/debs/vek-programcontrol-old.deb"
    export ROOT
}

teardown_file() {
    if [[ -n ${ROOT:-} && -d $ROOT ]]; then rm -rf "$ROOT"; fi
}

setup() {
    [[ -z ${SKIP_ALL:-} ]] || skip "$SKIP_ALL"
    [[ ! -e $BATS_FILE_TMPDIR/failed ]] || skip "an earlier step failed"
}

teardown() {
    [[ -n ${BATS_TEST_COMPLETED:-} ]] || touch "$BATS_FILE_TMPDIR/failed"
}

# A package holding only the entry, whose Exec line differs per version, and
# the stand-in program it starts.
fixture_deb() {
    local version=$1 dir=$2 deb=$3
    mkdir -p "$dir/DEBIAN" "$dir/usr/bin" "$dir/usr/share/applications"
    cp "$FIXTURE/v$version.desktop" "$dir$ENTRY"
    chmod 644 "$dir$ENTRY"
    install -m 755 "$FIXTURE/tessavor-fixture" "$dir/usr/bin/tessavor-fixture"
    cat >"$dir/DEBIAN/control" <<EOF
Package: tessavor-fixture
Version: $version
Architecture: all
Maintainer: Tessavor developers <dev@tessavor.org>
Description: stand-in application with one desktop entry
EOF
    dpkg-deb --root-owner-group --build "$dir" "$deb" >/dev/null
}

# A package holding one file, at PATH inside the root, with the given content.
one_file_deb() {
    local package=$1 version=$2 path=$3 content=$4 dir=$BATS_TEST_TMPDIR/$1-$2
    mkdir -p "$dir/DEBIAN" "$dir${path%/*}"
    printf '%s' "$content" >"$dir$path"
    chmod 644 "$dir$path"
    cat >"$dir/DEBIAN/control" <<EOF
Package: $package
Version: $version
Architecture: all
Maintainer: Tessavor developers <dev@tessavor.org>
Description: stand-in package with one file
EOF
    dpkg-deb --root-owner-group --build "$dir" "$ROOT/debs/${package}_$version.deb" >/dev/null
}

# An earlier build of the suite, whose icon answers lived in a sticky folder
# under /usr rather than behind a link to /run.
old_suite_deb() {
    local arch=$1 dir=$2 deb=$3
    mkdir -p "$dir/DEBIAN" "$dir/usr/share/vek-tessavor/tmp"
    chmod 1777 "$dir/usr/share/vek-tessavor/tmp"
    cat >"$dir/DEBIAN/control" <<EOF
Package: vek-programcontrol
Version: 0.9
Architecture: $arch
Maintainer: Tessavor developers <dev@tessavor.org>
Description: an earlier layout of the suite's folders
EOF
    dpkg-deb --root-owner-group --build "$dir" "$deb" >/dev/null
}

# Runs a command in the root: its own /, /proc and /dev, no network, a clean
# environment. With WITHOUT_PROC set, nothing is mounted on /proc, as in a
# chroot that an image builder or Ansible's chroot connection enters.
in_root() {
    local proc=(--proc /proc)
    [[ -z ${WITHOUT_PROC:-} ]] || proc=()
    bwrap --bind "$ROOT" / --dev /dev "${proc[@]}" --unshare-pid --unshare-net \
        --die-with-parent --chdir / \
        /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 "$@"
}

# Runs a service's ExecStart (or the command given) in the root, confined as
# far as bwrap can do what the unit asks: everything read-only (the unit
# must say ProtectSystem=strict) but its ReadWritePaths and StateDirectory,
# each a mount of its own as systemd makes them; a private /tmp and /dev; no
# capability outside its CapabilityBoundingSet (bwrap limits what the
# process and its children may hold, not the bounding set); no new
# privileges. The rest (system call filter, kernel and /proc protection) is
# systemd's alone.
confined_as() {
    local unit=$ROOT/lib/systemd/system/$1 key value path exec=() args
    shift
    [[ -f $unit ]] || { echo "no unit $unit"; return 1; }
    grep -qx 'ProtectSystem=strict' "$unit" || { echo "${unit##*/}: not ProtectSystem=strict"; return 1; }
    args=(--ro-bind "$ROOT" / --dev /dev --proc /proc --tmpfs /tmp --unshare-pid --unshare-net
        --die-with-parent --chdir / --cap-drop ALL)
    while IFS='=' read -r key value; do
        case $key in
            ReadWritePaths)
                for path in $value; do
                    if [[ -e $ROOT${path#-} ]]; then
                        args+=(--bind "$ROOT${path#-}" "${path#-}")
                    elif [[ $path != -* ]]; then
                        echo "${unit##*/}: $path is missing, and the unit would fail"
                        return 1
                    fi
                done
                ;;
            StateDirectory)
                for path in $value; do
                    [[ -d $ROOT/var/lib/$path ]] || mkdir -m 755 "$ROOT/var/lib/$path"
                    args+=(--bind "$ROOT/var/lib/$path" "/var/lib/$path")
                done
                ;;
            CapabilityBoundingSet)
                for path in $value; do args+=(--cap-add "$path"); done
                ;;
            ExecStart)
                read -r -a exec <<<"$value"
                ;;
        esac
    done < <(grep -E '^[A-Za-z]+=' "$unit")
    (($# > 0)) || set -- "${exec[@]}"
    bwrap "${args[@]}" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 "$@"
}

# dpkg's state of a package (installed, half-configured, triggers-pending,
# config-files...), or nothing for one it does not know.
state_of() {
    # shellcheck disable=SC2016  # a dpkg-query format, not a shell expansion
    in_root dpkg-query -W -f '${db:Status-Status}' "$1" 2>/dev/null || true
}

# The suite configured, with no trigger left pending or half done.
suite_configured() {
    [[ $(state_of vek-programcontrol) == installed ]] ||
        { echo "vek-programcontrol: $(state_of vek-programcontrol)"; return 1; }
}

entry_is() {
    cmp "$FIXTURE/$1" "$ROOT$ENTRY"
}

registry_lists_only_fixture() {
    [[ -f $ROOT$REGISTRY ]] || { echo "no registry"; return 1; }
    cmp <(printf '%s\n' "$NAME") "$ROOT$REGISTRY"
    [[ $(stat -c '%U %a' "$ROOT$REGISTRY") == "root 644" ]]
    [[ $(stat -c '%U %a' "$ROOT${REGISTRY%/*}") == "root 755" ]]
}

# The entry is blocked through the suite's diversion, the fixture's own file
# (VERSION.desktop) in the diverted place.
entry_diverted() {
    [[ $(in_root dpkg-divert --listpackage "$ENTRY") == vek-programcontrol ]] ||
        { echo "$ENTRY diverted by: '$(in_root dpkg-divert --listpackage "$ENTRY")'"; return 1; }
    [[ $(in_root dpkg-divert --truename "$ENTRY") == "$DIVERTED" ]]
    cmp "$FIXTURE/$1" "$ROOT$DIVERTED"
}

# No diversion of the suite's is left, and nothing in its diverted folder.
no_diversions() {
    if in_root dpkg-divert --list | grep vek-programcontrol; then return 1; fi
    [[ ! -d $ROOT/var/lib/vek-tessavor/diverted ]] ||
        [[ -z $(find "$ROOT/var/lib/vek-tessavor/diverted" -type f) ]]
}

# dpkg --verify and debsums find the packages' files as they were shipped.
# The root leaves out documentation, manuals and catalogues (make-root's
# path-exclude), which dpkg --verify lists as missing and debsums skips.
verify_clean() {
    run in_root dpkg --verify "$@"
    echo "dpkg --verify $*: $output"
    [[ $status -eq 0 || $status -eq 1 ]]
    if grep -vE '^missing +/usr/share/(doc|man|locale)(/|$)' <<<"$output" | grep .; then return 1; fi
    # The machine's debsums on the root, which reads the root's diversions.
    run debsums --root="$ROOT" -s "$@"
    echo "debsums -s $*: $output"
    [[ $status -eq 0 && -z $output ]]
}

registry_lacks_fixture() {
    [[ ! -e $ROOT$REGISTRY ]] || ! grep -qxF "$NAME" "$ROOT$REGISTRY"
}

# dpkg exits 0 and no maintainer script had to warn.
dpkg_clean() {
    run --separate-stderr in_root dpkg "$@"
    echo "$output"
    echo "$stderr"
    [[ $status -eq 0 ]]
    [[ $stderr != *vek-programcontrol:* ]]
}

# The suite's systemd units that say where they are wanted, as "UNIT TARGET"
# a line.
suite_units() {
    local unit target
    for unit in "$ROOT"/lib/systemd/system/vek-*; do
        # shellcheck disable=SC2013  # WantedBy takes a list of words
        for target in $(sed -n 's/^WantedBy=//p' "$unit"); do
            echo "${unit##*/} $target"
        done
    done
}

@test "the suite installs with its dependencies, makes its run-time folder and enables its units" {
    dpkg_clean -i /debs/vek-programcontrol.deb
    suite_configured
    [[ -x $ROOT$PROGRAM ]]
    [[ $(stat -c '%F %U %a' "$ROOT/run/vek-tessavor/tmp") == "directory root 1777" ]]
    # Enabled as systemctl enable does it, also where no systemd runs.
    local units unit target
    units=$(suite_units)
    [[ $(wc -l <<<"$units") -ge 2 ]]
    while read -r unit target; do
        [[ $(readlink "$ROOT/etc/systemd/system/$target.wants/$unit") == "/lib/systemd/system/$unit" ]] ||
            { echo "$unit: not enabled for $target"; return 1; }
    done <<<"$units"
}

@test "the fixture's first version installs unchanged" {
    dpkg_clean -i /debs/tessavor-fixture_1.deb
    entry_is v1.desktop
    registry_lacks_fixture
    suite_configured
}

@test "add blacklists the entry through a diversion and registers it" {
    in_root "$CHANGE" add "$ENTRY"
    entry_is v1.blocked.desktop
    entry_diverted v1.desktop
    registry_lists_only_fixture
    # The block is the suite's file, not the fixture's.
    [[ $(in_root dpkg-query -S "$ENTRY") == *"diversion by vek-programcontrol from: $ENTRY"* ]]
}

@test "an upgrade of the fixture keeps the block, made from the new version's entry" {
    dpkg_clean -i /debs/tessavor-fixture_2.deb
    entry_is v2.blocked.desktop
    entry_diverted v2.desktop
    registry_lists_only_fixture
    suite_configured
}

@test "dpkg --verify and debsums find nothing changed, with the entry blocked and once restored" {
    verify_clean tessavor-fixture vek-programcontrol
    in_root "$CHANGE" delete "$ENTRY"
    no_diversions
    verify_clean tessavor-fixture vek-programcontrol
    in_root "$CHANGE" add "$ENTRY"
    entry_is v2.blocked.desktop
    verify_clean tessavor-fixture vek-programcontrol
}

@test "delete restores the new version's entry byte for byte and unregisters it for good" {
    local before
    before=$(stat -c %i "$ROOT$DIVERTED")
    in_root "$CHANGE" delete "$ENTRY"
    entry_is v2.desktop
    # The package's own file, moved back.
    [[ $(stat -c '%i %U %a' "$ROOT$ENTRY") == "$before root 644" ]]
    no_diversions
    registry_lacks_fixture
    # Unpacking the entry again fires the trigger; nothing is registered.
    dpkg_clean -i /debs/tessavor-fixture_2.deb
    entry_is v2.desktop
}

@test "the entry removed with its package stays registered; reinstalling brings the block back" {
    in_root "$CHANGE" add "$ENTRY"
    entry_is v2.blocked.desktop
    entry_diverted v2.desktop
    dpkg_clean -r tessavor-fixture
    [[ ! -e $ROOT$ENTRY ]]
    no_diversions
    registry_lists_only_fixture
    dpkg_clean -i /debs/tessavor-fixture_2.deb
    entry_is v2.blocked.desktop
    entry_diverted v2.desktop
    suite_configured
}

@test "a package's entry is diverted, glob characters in its name too; an administrator's own is blocked in place" {
    local shipped='/usr/share/applications/tessavor-glob[1]*?.desktop' row name how entry
    one_file_deb tessavor-glob 1 "$shipped" $'[Desktop Entry]\nName=Glob\nExec=glob\n'
    dpkg_clean -i /debs/tessavor-glob_1.deb
    # NAME and how it is blocked. The last one's name, read as a pattern,
    # matches the packages' entries.
    local rows=(
        "tessavor-glob[1]*?.desktop diverted"
        "site-tool.desktop in-place"
        "tessavor-*.desktop in-place"
    )
    for row in "${rows[@]}"; do
        read -r name how <<<"$row"
        entry=/usr/share/applications/$name
        [[ $how == diverted ]] ||
            printf '[Desktop Entry]\nType=Application\nName=Site tool\nExec=site-tool\n' >"$ROOT$entry"
        cp "$ROOT$entry" "$BATS_TEST_TMPDIR/original.desktop"
        in_root "$CHANGE" add "$entry"
        [[ $(grep -m1 '^Exec=' "$ROOT$entry") == Exec=warning_dialog ]] || { echo "$name: not blocked"; return 1; }
        if [[ $how == diverted ]]; then
            [[ $(in_root dpkg-divert --listpackage "$entry") == vek-programcontrol ]] ||
                { echo "$name: not diverted"; return 1; }
            cmp "$BATS_TEST_TMPDIR/original.desktop" "$ROOT/var/lib/vek-tessavor/diverted/applications/$name"
            verify_clean tessavor-glob
        else
            [[ -z $(in_root dpkg-divert --listpackage "$entry") ]] || { echo "$name: diverted"; return 1; }
            [[ ! -e $ROOT/var/lib/vek-tessavor/diverted/applications/$name ]]
        fi
        in_root "$CHANGE" delete "$entry"
        cmp "$BATS_TEST_TMPDIR/original.desktop" "$ROOT$entry" || { echo "$name: not restored"; return 1; }
        [[ -z $(in_root dpkg-divert --listpackage "$entry") ]]
        [[ $how == diverted ]] || rm "$ROOT$entry"
    done
    dpkg_clean -P tessavor-glob
    entry_diverted v2.desktop
    registry_lists_only_fixture
}

@test "while dpkg holds its lock, add and delete wait, then fail and change nothing" {
    local lock verb want holder
    for lock in lock-frontend lock; do
        for verb in delete add; do
            # The block as it stands before each try.
            want=$([[ $verb == delete ]] && echo v2.blocked.desktop || echo v2.desktop)
            [[ $verb == delete ]] || in_root "$CHANGE" delete "$ENTRY"
            entry_is "$want"
            # dpkg's lock is a POSIX record lock, as lockf takes it.
            python3 -c 'import fcntl, sys, time
f = open(sys.argv[1], "a")
fcntl.lockf(f, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
time.sleep(120)' "$ROOT/var/lib/dpkg/$lock" "$BATS_TEST_TMPDIR/held" &
            holder=$!
            while [[ ! -e $BATS_TEST_TMPDIR/held ]]; do sleep 0.1; done
            run --separate-stderr timeout 60 bwrap --bind "$ROOT" / --dev /dev --proc /proc \
                --unshare-pid --unshare-net --die-with-parent --chdir / \
                /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "$CHANGE" "$verb" "$ENTRY"
            kill "$holder"
            wait "$holder" || true
            rm "$BATS_TEST_TMPDIR/held"
            echo "$lock $verb: $status: $stderr"
            [[ $status -eq 1 ]]
            [[ $stderr == *"dpkg has held its lock /var/lib/dpkg/$lock"*"nothing was changed"* ]]
            entry_is "$want"
            [[ $verb == add ]] || registry_lists_only_fixture
            # Once dpkg is done, the same call goes through.
            in_root "$CHANGE" "$verb" "$ENTRY"
            [[ $verb == delete ]] || { entry_is v2.blocked.desktop && entry_diverted v2.desktop; }
            [[ $verb == add ]] || { entry_is v2.desktop && no_diversions; }
            [[ $verb == add ]] || in_root "$CHANGE" add "$ENTRY"
        done
    done
    registry_lists_only_fixture
}

@test "reapply confined as its unit confines it blocks a registered entry that its package brought back" {
    local unit=vek-tessavor-reapply.service
    dpkg_clean -r tessavor-fixture
    # The suite's trigger stays pending, so only the confined run blocks it.
    dpkg_clean --no-triggers -i /debs/tessavor-fixture_2.deb
    entry_is v2.desktop
    confined_as "$unit"
    entry_is v2.blocked.desktop
    registry_lists_only_fixture
    # The confinement holds: elsewhere nothing is written, and root's
    # rights beyond the unit's are gone.
    run confined_as "$unit" touch /etc/vek-tessavor/probe
    [[ $status -ne 0 && ! -e $ROOT/etc/vek-tessavor/probe ]]
    run confined_as "$unit" touch /var/lib/probe
    [[ $status -ne 0 && ! -e $ROOT/var/lib/probe ]]
    run confined_as "$unit" sed -n 's/^CapPrm:\t//p' /proc/self/status
    [[ $status -eq 0 ]]
    diff <(capsh --decode="$output" | sed 's/^0x[0-9a-f]*=//' | tr , '\n' | sort) \
        <(sed -n 's/^CapabilityBoundingSet=//p' "$ROOT/lib/systemd/system/$unit" | tr ' A-Z' '\na-z' | sort)
    dpkg_clean --triggers-only --pending
    entry_is v2.blocked.desktop
    suite_configured
}

@test "reapply with every block in place asks dpkg-divert nothing, and dpkg-query once for the entries in place" {
    local site=/usr/share/applications/site-tool.desktop tool log=/var/log/dpkg-calls
    printf '[Desktop Entry]\nType=Application\nName=Site tool\nExec=site-tool\n' >"$ROOT$site"
    in_root "$CHANGE" add "$site"
    # Each of dpkg's tools notes its call and runs on.
    for tool in dpkg-divert dpkg-query; do
        mv "$ROOT/usr/bin/$tool" "$ROOT/usr/bin/$tool.real"
        printf '#!/bin/sh\necho "%s $*" >>%s\nexec /usr/bin/%s.real "$@"\n' "$tool" "$log" "$tool" >"$ROOT/usr/bin/$tool"
        chmod 755 "$ROOT/usr/bin/$tool"
    done
    run in_root "$PROGRAM" reapply
    for tool in dpkg-divert dpkg-query; do mv "$ROOT/usr/bin/$tool.real" "$ROOT/usr/bin/$tool"; done
    echo "reapply: $status: $output"
    [[ $status -eq 0 ]]
    echo "dpkg's tools ran:"
    cat "$ROOT$log"
    [[ $(grep -c '^dpkg-divert ' "$ROOT$log") -eq 0 ]]
    [[ $(grep -c '^dpkg-query ' "$ROOT$log") -eq 1 ]]
    rm "$ROOT$log"
    entry_is v2.blocked.desktop
    entry_diverted v2.desktop
    [[ $(grep -m1 '^Exec=' "$ROOT$site") == Exec=warning_dialog ]]
    [[ -z $(in_root dpkg-divert --listpackage "$site") ]]
    in_root "$CHANGE" delete "$site"
    rm "$ROOT$site"
    registry_lists_only_fixture
}

@test "upgrading the suite leaves the blocked entry alone" {
    local before
    before=$(stat -c %i "$ROOT$ENTRY")
    dpkg_clean -i /debs/vek-programcontrol-next.deb
    suite_configured
    # shellcheck disable=SC2016  # a dpkg-query format
    [[ $(in_root dpkg-query -W -f '${Version}' vek-programcontrol) == *+next1 ]]
    entry_is v2.blocked.desktop
    # Not lifted and put back: the same file, never rewritten.
    [[ $(stat -c %i "$ROOT$ENTRY") == "$before" ]]
    registry_lists_only_fixture
    dpkg_clean -i /debs/vek-programcontrol.deb
    [[ $(stat -c %i "$ROOT$ENTRY") == "$before" ]]
}

@test "a block made in place by an earlier version moves to a diversion when the suite is upgraded" {
    in_root "$CHANGE" delete "$ENTRY"
    no_diversions
    # As the earlier version left it: the fixture's entry rewritten in place.
    cp "$FIXTURE/v2.blocked.desktop" "$ROOT$ENTRY"
    printf '%s\n' "$NAME" >"$ROOT$REGISTRY"
    run in_root dpkg --verify tessavor-fixture
    [[ $output == "??5??????   $ENTRY" ]]
    dpkg_clean -i /debs/vek-programcontrol-next.deb
    suite_configured
    entry_is v2.blocked.desktop
    entry_diverted v2.desktop
    registry_lists_only_fixture
    verify_clean tessavor-fixture vek-programcontrol
    dpkg_clean -i /debs/vek-programcontrol.deb
    entry_diverted v2.desktop
}

@test "a failing change program makes the trigger warn but stops the suite's removal" {
    cp -a "$ROOT$PROGRAM" "$BATS_FILE_TMPDIR/change-file"
    printf '#!/bin/sh\necho "change-file: failing on purpose" >&2\nexit 1\n' >"$ROOT$PROGRAM"

    # prerm fails, so the suite and its block stay (dpkg still wants it
    # removed, but keeps it installed).
    run in_root dpkg -r vek-programcontrol
    echo "$output"
    [[ $status -ne 0 ]]
    suite_configured
    entry_is v2.blocked.desktop

    # A trigger that cannot make the block anew warns; dpkg succeeds and the
    # suite stays configured. The upgrade wrote the diverted file, so the
    # block stands all the same.
    run --separate-stderr in_root dpkg -i /debs/tessavor-fixture_2.deb
    echo "$output"
    echo "$stderr"
    [[ $status -eq 0 ]]
    [[ $stderr == *"change-file: failing on purpose"* ]]
    [[ $stderr == *"vek-programcontrol: could not blacklist every registered entry again"* ]]
    suite_configured
    entry_is v2.blocked.desktop
    entry_diverted v2.desktop
    registry_lists_only_fixture

    cp -a "$BATS_FILE_TMPDIR/change-file" "$ROOT$PROGRAM"
    dpkg_clean -i /debs/tessavor-fixture_2.deb
    entry_is v2.blocked.desktop
}

@test "removing the suite restores the entry, removes its diversion and keeps the registry" {
    dpkg_clean -r vek-programcontrol
    entry_is v2.desktop
    no_diversions
    verify_clean tessavor-fixture
    registry_lists_only_fixture
    [[ ! -e $ROOT$PROGRAM ]]
    [[ $(state_of vek-programcontrol) == config-files ]]
}

@test "installing the suite again brings the registered block back" {
    dpkg_clean -i /debs/vek-programcontrol.deb
    suite_configured
    entry_is v2.blocked.desktop
    registry_lists_only_fixture
}

@test "purging the suite restores the entry and drops the registry and every diversion" {
    entry_diverted v2.desktop
    # A diversion of the suite's that no registered entry accounts for, as a
    # change program killed between its steps leaves it.
    local other=/usr/share/applications/tessavor-other.desktop
    one_file_deb tessavor-other 1 "$other" $'[Desktop Entry]\nName=Other\nExec=other\n'
    dpkg_clean -i /debs/tessavor-other_1.deb
    in_root dpkg-divert --package vek-programcontrol --rename \
        --divert /var/lib/vek-tessavor/diverted/applications/tessavor-other.desktop --add "$other"
    printf '[Desktop Entry]\nName=Other\nExec=warning_dialog\n' >"$ROOT$other"
    dpkg_clean -P vek-programcontrol
    no_diversions
    cmp <(printf '[Desktop Entry]\nName=Other\nExec=other\n') "$ROOT$other"
    verify_clean tessavor-fixture tessavor-other
    dpkg_clean -P tessavor-other
    entry_is v2.desktop
    [[ ! -e $ROOT/var/lib/vek-tessavor ]]
    [[ ! -e $ROOT/run/vek-tessavor ]]
    [[ $(state_of vek-programcontrol) == @(|not-installed) ]]
    # No unit is left enabled.
    if find "$ROOT/etc/systemd/system" -name 'vek-*' | grep .; then return 1; fi
    # The fixture's own package is untouched.
    [[ $(state_of tessavor-fixture) == installed ]]
}

@test "the run-time folder is made with and without systemd-tmpfiles, in a root without /proc, and purged" {
    local tmpfiles=$ROOT/usr/bin/systemd-tmpfiles way
    [[ -x $tmpfiles ]]
    # tmpfiles: systemd-tmpfiles makes it; mkdir: the root has no
    # systemd-tmpfiles; no-proc: systemd-tmpfiles is there but fails.
    for way in tmpfiles mkdir no-proc; do
        [[ $way != mkdir ]] || mv "$tmpfiles" "$tmpfiles.away"
        if [[ $way == no-proc ]]; then
            [[ -z $(ls -A "$ROOT/proc") ]]
            WITHOUT_PROC=1 dpkg_clean -i /debs/vek-programcontrol.deb
            # The failure that the postinst makes up for.
            WITHOUT_PROC=1 run in_root systemd-tmpfiles --create vek-programcontrol.conf
            [[ $status -ne 0 ]] || { echo "systemd-tmpfiles works without /proc: $output"; return 1; }
        else
            dpkg_clean -i /debs/vek-programcontrol.deb
        fi
        [[ $way == mkdir || -f $ROOT/usr/lib/tmpfiles.d/vek-programcontrol.conf ]]
        [[ $(stat -c '%F %U %a' "$ROOT/run/vek-tessavor/tmp") == "directory root 1777" ]] ||
            { echo "$way: $(stat -c '%F %U %a' "$ROOT/run/vek-tessavor/tmp" 2>&1)"; return 1; }
        dpkg_clean -P vek-programcontrol
        [[ ! -e $ROOT/run/vek-tessavor ]]
        [[ $way != mkdir ]] || mv "$tmpfiles.away" "$tmpfiles"
    done
}

@test "an upgrade from the answers folder under /usr puts the link in its place" {
    dpkg_clean -i /debs/vek-programcontrol-old.deb
    # Answers that users left behind, one of them another user's.
    touch "$ROOT/usr/share/vek-tessavor/tmp/.find_icon"
    install -o 1000 -m 600 /dev/null "$ROOT/usr/share/vek-tessavor/tmp/.find_icon.0123456789abcdef"
    dpkg_clean -i /debs/vek-programcontrol.deb
    suite_configured
    [[ $(readlink "$ROOT/usr/share/vek-tessavor/tmp") == /run/vek-tessavor/tmp ]] ||
        { echo "tmp: $(stat -c %F "$ROOT/usr/share/vek-tessavor/tmp")"; return 1; }
    [[ $(stat -c '%F %U %a' "$ROOT/run/vek-tessavor/tmp") == "directory root 1777" ]]
    dpkg_clean -P vek-programcontrol
    [[ ! -e $ROOT/usr/share/vek-tessavor ]]
}

@test "a policy file's entry is blocked when its package comes, stays through upgrades and is restored when the line goes" {
    local policy=$ROOT/etc/vek-tessavor/blacklist.d/site.list
    dpkg_clean -i /debs/vek-programcontrol.deb
    suite_configured
    [[ $(stat -c '%F %U %a' "$ROOT/etc/vek-tessavor/blacklist.d") == "directory root 755" ]]
    dpkg_clean -r tessavor-fixture
    # As a configuration manager delivers it; the path unit would run
    # reapply, which no systemd runs here.
    printf '# site policy\n%s\n' "$NAME" >"$policy"
    chmod 644 "$policy"
    in_root "$PROGRAM" reapply
    cmp <(printf '%s\tpolicy /etc/vek-tessavor/blacklist.d/site.list\n' "$NAME") "$ROOT$REGISTRY"

    # The package's dpkg trigger applies the line once the entry is there.
    dpkg_clean -i /debs/tessavor-fixture_1.deb
    entry_is v1.blocked.desktop
    run --separate-stderr in_root "$CHANGE" delete "$ENTRY"
    [[ $status -eq 2 && $stderr == *"/etc/vek-tessavor/blacklist.d/site.list lists it"* ]]
    entry_is v1.blocked.desktop
    dpkg_clean -i /debs/tessavor-fixture_2.deb
    entry_is v2.blocked.desktop

    printf '# site policy\n' >"$policy"
    in_root "$PROGRAM" reapply
    entry_is v2.desktop
    registry_lacks_fixture
    rm "$policy"
    dpkg_clean -P vek-programcontrol
}

@test "a site's package that brings a policy file has its entries blocked by the trigger, and lifted when purged" {
    local policy=/etc/vek-tessavor/blacklist.d/site.list
    one_file_deb tessavor-site-policy 1 "$policy" "$NAME"$'\n'
    dpkg_clean -i /debs/vek-programcontrol.deb /debs/tessavor-fixture_1.deb
    entry_is v1.desktop
    dpkg_clean -i /debs/tessavor-site-policy_1.deb
    entry_is v1.blocked.desktop
    dpkg_clean -P tessavor-site-policy
    [[ ! -e $ROOT$policy ]]
    entry_is v1.desktop
    registry_lacks_fixture
}

@test "an upgrade that replaces only a blocked entry's D-Bus service file is blocked again by the trigger" {
    local service=/usr/share/dbus-1/services/tessavor-fixture.service version
    for version in 1 2; do
        one_file_deb tessavor-fixture-service "$version" "$service" \
            $'[D-BUS Service]\nName=tessavor-fixture\nExec=/usr/bin/tessavor-fixture --service '"$version"$'\n'
    done
    dpkg_clean -i /debs/tessavor-fixture-service_1.deb
    in_root "$CHANGE" add "$ENTRY"
    grep -q '^Exec=/usr/lib/vek-tessavor/warning_dialog' "$ROOT$service"
    dpkg_clean -i /debs/tessavor-fixture-service_2.deb
    grep -q '^Exec=/usr/lib/vek-tessavor/warning_dialog' "$ROOT$service" || { cat "$ROOT$service"; return 1; }
    # Diverted as the entry is: the package's file as it shipped.
    [[ $(in_root dpkg-divert --listpackage "$service") == vek-programcontrol ]]
    grep -qx 'Exec=/usr/bin/tessavor-fixture --service 2' \
        "$ROOT/var/lib/vek-tessavor/diverted/dbus-1-services/tessavor-fixture.service"
    verify_clean tessavor-fixture-service tessavor-fixture
    in_root "$CHANGE" delete "$ENTRY"
    cmp <(printf '[D-BUS Service]\nName=tessavor-fixture\nExec=/usr/bin/tessavor-fixture --service 2\n') "$ROOT$service"
    no_diversions
    dpkg_clean -P tessavor-fixture-service tessavor-fixture vek-programcontrol
}
