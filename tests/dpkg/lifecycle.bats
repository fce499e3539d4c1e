#!/usr/bin/env bats
# shellcheck disable=SC2154  # run --separate-stderr sets stderr
# The built package under real dpkg, in a throwaway Debian root: a blacklisted
# entry stays blocked when its own package is upgraded, removed and installed
# again, the suite's removal lifts every block and its purge drops the
# registry. The steps build on each other and run in file order; after a
# failed step the rest are skipped.

bats_require_minimum_version 1.5.0

FIXTURE=$BATS_TEST_DIRNAME/fixture
NAME=tessavor-fixture.desktop
ENTRY=/usr/share/applications/$NAME
REGISTRY=/var/lib/vek-tessavor/blacklist
PROGRAM=/usr/lib/vek-tessavor/change-file
CHANGE=/usr/share/vek-tessavor/apps/vek-programcontrol/change_file.sh

# bats 1.8 counts a skip in setup_file as a failure, so the reason is handed
# to setup.
setup_file() {
    if [[ $EUID -ne 0 ]]; then
        export SKIP_ALL="needs root: dpkg in the throwaway root owns files as root and other users (CI runs as root)"
        return 0
    fi
    command -v mmdebstrap >/dev/null ||
        { echo "mmdebstrap is missing: tools/install-deps chroot" >&2; return 1; }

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

@test "add blacklists the entry and registers it" {
    in_root "$CHANGE" add "$ENTRY"
    entry_is v1.blocked.desktop
    registry_lists_only_fixture
}

@test "an upgrade of the fixture keeps the block, over the new version's line" {
    dpkg_clean -i /debs/tessavor-fixture_2.deb
    entry_is v2.blocked.desktop
    registry_lists_only_fixture
    suite_configured
}

@test "dpkg --verify lists the blocked entry as changed, and nothing once restored" {
    run in_root dpkg --verify tessavor-fixture
    echo "$output"
    # Only the checksum differs; the blank column would hold "c" for a conffile.
    [[ $output == "??5??????   $ENTRY" ]]
    in_root "$CHANGE" delete "$ENTRY"
    run in_root dpkg --verify tessavor-fixture
    [[ $status -eq 0 && -z $output ]]
    in_root "$CHANGE" add "$ENTRY"
    entry_is v2.blocked.desktop
}

@test "delete restores the new version's entry and unregisters it for good" {
    in_root "$CHANGE" delete "$ENTRY"
    entry_is v2.desktop
    registry_lacks_fixture
    # Unpacking the entry again fires the trigger; nothing is registered.
    dpkg_clean -i /debs/tessavor-fixture_2.deb
    entry_is v2.desktop
}

@test "the entry removed with its package stays registered; reinstalling brings the block back" {
    in_root "$CHANGE" add "$ENTRY"
    entry_is v2.blocked.desktop
    dpkg_clean -r tessavor-fixture
    [[ ! -e $ROOT$ENTRY ]]
    registry_lists_only_fixture
    dpkg_clean -i /debs/tessavor-fixture_2.deb
    entry_is v2.blocked.desktop
    suite_configured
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

    # A trigger that cannot block the new entry warns; dpkg succeeds and the
    # suite stays configured.
    run --separate-stderr in_root dpkg -i /debs/tessavor-fixture_2.deb
    echo "$output"
    echo "$stderr"
    [[ $status -eq 0 ]]
    [[ $stderr == *"change-file: failing on purpose"* ]]
    [[ $stderr == *"vek-programcontrol: could not blacklist every registered entry again"* ]]
    suite_configured
    entry_is v2.desktop
    registry_lists_only_fixture

    cp -a "$BATS_FILE_TMPDIR/change-file" "$ROOT$PROGRAM"
    dpkg_clean -i /debs/tessavor-fixture_2.deb
    entry_is v2.blocked.desktop
}

@test "removing the suite restores the entry and keeps the registry" {
    dpkg_clean -r vek-programcontrol
    entry_is v2.desktop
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

@test "purging the suite restores the entry and drops the registry" {
    dpkg_clean -P vek-programcontrol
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
    in_root "$CHANGE" delete "$ENTRY"
    grep -qx 'Exec=/usr/bin/tessavor-fixture --service 2' "$ROOT$service"
    dpkg_clean -P tessavor-fixture-service tessavor-fixture vek-programcontrol
}
