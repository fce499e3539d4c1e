#!/usr/bin/env bats
# shellcheck disable=SC2154  # run --separate-stderr sets stderr
# The Ansible role in contrib/ansible against a throwaway Debian root (the
# dpkg test's root), through Ansible's chroot connection: it installs the
# built package, writes the policy file from the list and applies it; a
# second run changes nothing; a name taken out of the list gets its entry
# back byte for byte. The steps build on each other and run in file order.

bats_require_minimum_version 1.5.0

ENTRIES=$BATS_TEST_DIRNAME/../suite/fixtures/entries
ROLES=$BATS_TEST_DIRNAME/../../contrib/ansible/roles
PLAYBOOK=$BATS_TEST_DIRNAME/ansible/playbook.yml
APPS=/usr/share/applications
POLICY=/etc/vek-tessavor/blacklist.d/ansible.list

setup_file() {
    if [[ $EUID -ne 0 ]]; then
        export SKIP_ALL="needs root: chroot, and dpkg in the throwaway root"
        return 0
    fi
    command -v ansible-playbook >/dev/null ||
        { echo "ansible is missing: tools/install-deps chroot" >&2; return 1; }
    SUITE_DEB=$(echo "$BUILD_DIR"/deb/vek-programcontrol_*_"$(dpkg --print-architecture)".deb)
    [[ -f $SUITE_DEB ]] || { echo "no package in $BUILD_DIR/deb: packaging/build-deb" >&2; return 1; }
    local tarball
    tarball=$("$BATS_TEST_DIRNAME/make-root" "$SUITE_DEB" "$BUILD_DIR/dpkg-root")
    ROOT=$(mktemp -d "$BUILD_DIR/dpkg-root/ansible.XXXXXX")
    tar -xf "$tarball" -C "$ROOT"
    local name
    for name in firefox-esr.desktop dbus-actions.desktop crlf-wine.desktop; do
        install -m 644 "$ENTRIES/$name" "$ROOT$APPS/$name"
    done
    # Ansible's own files go to the test's folder, not root's home.
    export ROOT SUITE_DEB HOME=$BATS_FILE_TMPDIR/home
    mkdir -p "$HOME"
    cat >"$BATS_FILE_TMPDIR/inventory" <<EOF2
root ansible_connection=community.general.chroot ansible_host=$ROOT ansible_python_interpreter=/usr/bin/python3
EOF2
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

# Runs the playbook with the given entry names as the list. The root gets
# its own /proc in a private mount namespace.
run_play() {
    local names=
    if (($# > 0)); then names=$(printf '"%s",' "$@"); fi
    printf '{"vek_programcontrol_deb": "%s", "vek_programcontrol_blacklist": [%s]}\n' \
        "$SUITE_DEB" "${names%,}" >"$BATS_FILE_TMPDIR/vars.json"
    # shellcheck disable=SC2016  # expanded by the inner shell
    run unshare --mount --propagation private sh -c 'mount -t proc proc "$1/proc" && shift && exec "$@"' \
        sh "$ROOT" env ANSIBLE_ROLES_PATH="$ROLES" ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 \
        ansible-playbook -i "$BATS_FILE_TMPDIR/inventory" -e "@$BATS_FILE_TMPDIR/vars.json" "$PLAYBOOK"
    echo "$output"
}

# The playbook succeeds; CHANGED is the number of changed tasks from its
# recap.
play() {
    run_play "$@"
    [[ $status -eq 0 ]]
    local recap
    recap=$(grep -E '^root +: ok=' <<<"$output")
    [[ $recap == *" failed=0 "* && $recap == *" unreachable=0 "* ]]
    CHANGED=$(sed -E 's/.* changed=([0-9]+) .*/\1/' <<<"$recap")
}

# Every line that a launcher reads as the Exec key starts warning_dialog.
is_blocked() {
    local lines
    lines=$(tr -d '\r' <"$ROOT$APPS/$1" | grep -E '^[[:space:]]*Exec[[:space:]]*=') || return 1
    ! grep -vx 'Exec=warning_dialog' <<<"$lines"
}

restored() {
    cmp "$ENTRIES/$1" "$ROOT$APPS/$1"
}

@test "the role installs the package, writes the policy file and blocks its entries" {
    play firefox-esr.desktop dbus-actions.desktop
    ((CHANGED > 0))
    # shellcheck disable=SC2016  # a dpkg-query format
    [[ $(chroot "$ROOT" dpkg-query -W -f '${db:Status-Status} ${Version}' vek-programcontrol) == \
        "installed $(dpkg-deb -f "$SUITE_DEB" Version)" ]]
    [[ $(stat -c '%U:%G %a' "$ROOT$POLICY") == "root:root 644" ]]
    [[ $(grep -v '^#' "$ROOT$POLICY") == $'firefox-esr.desktop\ndbus-actions.desktop' ]]
    is_blocked firefox-esr.desktop
    is_blocked dbus-actions.desktop
    restored crlf-wine.desktop
}

@test "a second run with the same list changes nothing" {
    play firefox-esr.desktop dbus-actions.desktop
    [[ $CHANGED -eq 0 ]]
    is_blocked firefox-esr.desktop
    is_blocked dbus-actions.desktop
}

@test "a name taken out of the list gets its entry back byte for byte; the others stay blocked" {
    play firefox-esr.desktop crlf-wine.desktop
    ((CHANGED > 0))
    restored dbus-actions.desktop
    is_blocked firefox-esr.desktop
    is_blocked crlf-wine.desktop
    play firefox-esr.desktop crlf-wine.desktop
    [[ $CHANGED -eq 0 ]]
}

@test "a name that is no desktop entry file name stops the role before it writes anything" {
    local policy_before name
    policy_before=$(cat "$ROOT$POLICY")
    for name in ../../../etc/passwd.desktop firefox-esr "two.desktop three.desktop"; do
        run_play "$name"
        [[ $status -ne 0 ]] || { echo "$name: accepted"; return 1; }
        [[ $output == *"vek_programcontrol_blacklist takes desktop entry file names"* ]]
        [[ $(cat "$ROOT$POLICY") == "$policy_before" ]]
    done
    is_blocked firefox-esr.desktop
}

@test "an empty list gives every entry back" {
    play
    ((CHANGED > 0))
    local name
    for name in firefox-esr.desktop dbus-actions.desktop crlf-wine.desktop; do
        restored "$name"
    done
    if grep -v '^#' "$ROOT$POLICY"; then return 1; fi
}
