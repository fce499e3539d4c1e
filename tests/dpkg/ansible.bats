#!/usr/bin/env bats
# shellcheck disable=SC2154  # run --separate-stderr sets stderr
# The Ansible role in contrib/ansible against throwaway Debian roots (the
# dpkg test's root), through Ansible's chroot connection: it installs the
# built package, writes the policy file from the list and applies it; a
# second run changes nothing; a name taken out of the list gets its entry
# back byte for byte; the scope, mode and message variables, the warnings
# for names that no entry has, the local facts and state absent. A second
# root is a fresh machine for the role README's example, run as written, and
# for its example of the package from a signed apt source. The steps build
# on each other and run in file order.

bats_require_minimum_version 1.5.0

ENTRIES=$BATS_TEST_DIRNAME/../suite/fixtures/entries
ROLES=$BATS_TEST_DIRNAME/../../contrib/ansible/roles
PLAYBOOK=$BATS_TEST_DIRNAME/ansible/playbook.yml
README=$BATS_TEST_DIRNAME/../../contrib/ansible/README.md
APPS=/usr/share/applications
POLICY=/etc/vek-tessavor/blacklist.d/ansible.list
MESSAGE=/etc/vek-tessavor/message.conf
FACTS=/etc/ansible/facts.d/vek_programcontrol.fact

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
    # The fresh machine, with the entries that the README's lists name.
    FRESH=$(mktemp -d "$BUILD_DIR/dpkg-root/ansible-fresh.XXXXXX")
    tar -xf "$tarball" -C "$FRESH"
    install -m 644 "$ENTRIES/firefox-esr.desktop" "$FRESH$APPS/firefox-esr.desktop"
    install -m 644 "$ENTRIES/dbus-actions.desktop" "$FRESH$APPS/org.gnome.Terminal.desktop"
    install -m 644 "$ENTRIES/crlf-wine.desktop" "$FRESH$APPS/debian-xterm.desktop"
    local name
    for name in firefox-esr.desktop dbus-actions.desktop crlf-wine.desktop; do
        install -m 644 "$ENTRIES/$name" "$ROOT$APPS/$name"
    done
    # Ansible's own files go to the test's folder, not root's home.
    export ROOT FRESH SUITE_DEB HOME=$BATS_FILE_TMPDIR/home
    mkdir -p "$HOME"
    cat >"$BATS_FILE_TMPDIR/inventory" <<EOF2
root ansible_connection=community.general.chroot ansible_host=$ROOT ansible_python_interpreter=/usr/bin/python3
EOF2
}

teardown_file() {
    if [[ -n ${ROOT:-} && -d $ROOT ]]; then rm -rf "$ROOT"; fi
    if [[ -n ${FRESH:-} && -d $FRESH ]]; then rm -rf "$FRESH"; fi
    if [[ -d $BATS_FILE_TMPDIR/gnupg ]]; then gpgconf --homedir "$BATS_FILE_TMPDIR/gnupg" --kill all || true; fi
}

setup() {
    [[ -z ${SKIP_ALL:-} ]] || skip "$SKIP_ALL"
    [[ ! -e $BATS_FILE_TMPDIR/failed ]] || skip "an earlier step failed"
}

teardown() {
    [[ -n ${BATS_TEST_COMPLETED:-} ]] || touch "$BATS_FILE_TMPDIR/failed"
}

# Runs an Ansible command (ansible-playbook, ansible) against the root
# IN_ROOT (default ROOT), which gets its own /proc in a private mount
# namespace.
run_ansible() {
    # shellcheck disable=SC2016  # expanded by the inner shell
    run unshare --mount --propagation private sh -c 'mount -t proc proc "$1/proc" && shift && exec "$@"' \
        sh "${IN_ROOT:-$ROOT}" env ANSIBLE_ROLES_PATH="$ROLES" ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 \
        "$@"
    echo "$output"
}

# Runs the playbook with the given entry names as the list, and the
# variables of EXTRA_VARS (JSON, if set) on top. PLAY_ARGS (an array) adds
# ansible-playbook's own options.
run_play() {
    local names=
    if (($# > 0)); then names=$(printf '"%s",' "$@"); fi
    printf '{"vek_programcontrol_deb": "%s", "vek_programcontrol_blacklist": [%s]}\n' \
        "$SUITE_DEB" "${names%,}" >"$BATS_FILE_TMPDIR/vars.json"
    printf '%s\n' "${EXTRA_VARS:-"{}"}" >"$BATS_FILE_TMPDIR/extra.json"
    run_ansible ansible-playbook -i "$BATS_FILE_TMPDIR/inventory" -e "@$BATS_FILE_TMPDIR/vars.json" \
        -e "@$BATS_FILE_TMPDIR/extra.json" "${PLAY_ARGS[@]}" "$PLAYBOOK"
}

# The playbook succeeds; CHANGED is the number of changed tasks from its
# recap.
play() {
    run_play "$@"
    succeeded root
}

# The last command succeeded on HOST; CHANGED is its recap's number of
# changed tasks.
succeeded() {
    [[ $status -eq 0 ]]
    local recap
    recap=$(grep -E "^$1 +: ok=" <<<"$output")
    [[ $recap == *" failed=0 "* && $recap == *" unreachable=0 "* ]]
    CHANGED=$(sed -E 's/.* changed=([0-9]+) .*/\1/' <<<"$recap")
}

# The play's warnings, one line each (Ansible wraps them).
warnings() {
    awk '
        /^\[WARNING\]/ { if (w != "") print w; w = $0; next }
        w != "" && /^$|^(TASK|RUNNING|PLAY|ok:|changed:|skipping:|fatal:|included:)/ { print w; w = ""; next }
        w != "" { w = w " " $0 }
        END { if (w != "") print w }
    ' <<<"$output"
}

# What the check-mode diff of TASK shows as the new file's lines.
diff_of() {
    awk -v task="TASK [vek_programcontrol : $1]" '
        index($0, task) == 1 { want = 1; next }
        want && /^\+\+\+ after/ { inside = 1; next }
        inside && /^@@/ { next }
        inside && /^\+/ { print substr($0, 2); next }
        inside { exit }
    ' <<<"$output"
}

# The lines of the root's FILE that are not comments.
content() {
    grep -v '^#' "${IN_ROOT:-$ROOT}$1"
}

# The fenced block of the role's README whose first line is "# NAME".
readme_block() {
    awk -v name="# $1" '
        /^```/ { if (inside) { if (found) exit; inside = 0 } else { inside = 1; first = 1 }; next }
        inside && first { first = 0; found = ($0 == name) }
        inside && found { print }
    ' "$README"
}

# Every line that a launcher reads as the Exec key starts warning_dialog.
is_blocked() {
    local lines
    lines=$(tr -d '\r' <"${IN_ROOT:-$ROOT}$APPS/$1" | grep -E '^[[:space:]]*Exec[[:space:]]*=') || return 1
    ! grep -vx 'Exec=warning_dialog' <<<"$lines"
}

# The entry NAME is byte for byte the fixture it was made from (SOURCE,
# default NAME).
restored() {
    cmp "$ENTRIES/${2:-$1}" "${IN_ROOT:-$ROOT}$APPS/$1"
}

PLAY_ARGS=()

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

@test "the scope and mode variables become the file's directive lines, before the entries" {
    # Checked in check mode's diff, each in a new file: the package may not
    # apply directives yet, and check mode writes nothing.
    local -a cases=(
        '{"vek_programcontrol_mode": "audit", "vek_programcontrol_groups": ["students", "pupils"]}'
        $'mode audit\ngroups students pupils'
        '{"vek_programcontrol_users": ["alice", "1001"], "vek_programcontrol_groups": ["staff"]}'
        $'users alice 1001\ngroups staff'
        '{"vek_programcontrol_except_groups": ["it-staff"]}'
        'except-groups it-staff'
        '{"vek_programcontrol_mode": "audit", "vek_programcontrol_except_users": ["bob", "1002"], "vek_programcontrol_except_groups": ["it-staff"]}'
        $'mode audit\nexcept-users bob 1002\nexcept-groups it-staff'
        '{"vek_programcontrol_mode": "audit"}'
        'mode audit'
        '{"vek_programcontrol_mode": "lockdown", "vek_programcontrol_groups": ["pupils"]}'
        $'mode lockdown\ngroups pupils'
        '{"vek_programcontrol_mode": "enforce", "vek_programcontrol_users": []}'
        ''
    )
    local i file want entries=$'firefox-esr.desktop\ndbus-actions.desktop'
    for ((i = 0; i < ${#cases[@]}; i += 2)); do
        file=/etc/vek-tessavor/blacklist.d/scope-$i.list
        want=${cases[i + 1]:+${cases[i + 1]}$'\n'}$entries
        EXTRA_VARS=${cases[i]}
        PLAY_ARGS=(--check --diff -e "vek_programcontrol_policy_name=scope-$i")
        play firefox-esr.desktop dbus-actions.desktop
        ((CHANGED > 0))
        [[ $(diff_of "Write the policy file" | grep -v '^#') == "$want" ]] ||
            { echo "${cases[i]}: the file would be:"; diff_of "Write the policy file"; return 1; }
        [[ ! -e $ROOT$file ]]
    done
}

@test "a wrong scope, mode, message, link, source or list stops the role before it changes anything" {
    local -a cases=(
        '{"vek_programcontrol_users": ["alice"], "vek_programcontrol_except_groups": ["it-staff"]}'
        'either only for some (vek_programcontrol_users, vek_programcontrol_groups) or for everyone but some'
        '{"vek_programcontrol_groups": ["two words"]}'
        'vek_programcontrol_groups takes login or group names or numeric ids'
        '{"vek_programcontrol_except_users": ["#alice"]}'
        'vek_programcontrol_except_users takes login or group names or numeric ids'
        '{"vek_programcontrol_users": "alice"}'
        'vek_programcontrol_users takes login or group names or numeric ids; it holds \"alice\"'
        '{"vek_programcontrol_mode": "locked"}'
        'value of vek_programcontrol_mode must be one of: enforce, audit, lockdown, got: locked'
        '{"vek_programcontrol_state": "removed"}'
        'value of vek_programcontrol_state must be one of: present, absent, got: removed'
        '{"vek_programcontrol_blacklist_labs": ["htop"]}'
        'vek_programcontrol_blacklist takes desktop entry file names (firefox-esr.desktop); vek_programcontrol_blacklist_labs holds [\"htop\"]'
        '{"vek_programcontrol_blacklist_labs": "htop.desktop"}'
        'vek_programcontrol_blacklist_labs holds \"htop.desktop\"'
        '{"vek_programcontrol_help_link": "javascript:alert(1)"}'
        'a help link is an http, https or mailto link'
        '{"vek_programcontrol_help_link_translations": {"de": "ftp://it.example.org/"}}'
        'a help link is an http, https or mailto link'
        '{"vek_programcontrol_message_translations": {"de-DE": "Fragen Sie."}}'
        'The translations are keyed by locale'
        '{"vek_programcontrol_apt_source": "deb file:/srv/vek-repo ./"}'
        'The package comes either from vek_programcontrol_deb or from vek_programcontrol_apt_source'
        '{"vek_programcontrol_deb": "", "vek_programcontrol_apt_source": "deb [signed-by=/usr/share/keyrings/other.gpg] file:/srv/vek-repo ./", "vek_programcontrol_apt_key": "archive.asc"}'
        'goes with a source line whose signed-by names vek_programcontrol_apt_keyring (/etc/apt/keyrings/vek-programcontrol.asc)'
        '{"vek_programcontrol_policy_name": "../site"}'
        'vek_programcontrol_policy_name takes a plain file name'
        '{"vek_programcontrol_merge_prefix": "vek_.*"}'
        'vek_programcontrol_merge_prefix the start of a variable name'
    )
    local i before
    before=$(find "$ROOT/etc/vek-tessavor" "$ROOT/etc/apt" -type f -exec sha256sum {} + | sort)
    for ((i = 0; i < ${#cases[@]}; i += 2)); do
        EXTRA_VARS=${cases[i]} run_play firefox-esr.desktop
        [[ $status -ne 0 ]] || { echo "${cases[i]}: accepted"; return 1; }
        [[ $output == *"${cases[i + 1]}"* ]] || { echo "${cases[i]}: no \"${cases[i + 1]}\""; return 1; }
        grep -Eq '^root +: ok=[0-9]+ +changed=0 +unreachable=0 +failed=1 ' <<<"$output"
    done
    [[ $(find "$ROOT/etc/vek-tessavor" "$ROOT/etc/apt" -type f -exec sha256sum {} + | sort) == "$before" ]]
}

@test "the message variables become the message file, in desktop entry syntax" {
    local -a cases=(
        '{"vek_programcontrol_message": "Ask the IT desk (ext. 4242) if you need %n for your work, %u."}'
        $'[Block Message]\nMessage=Ask the IT desk (ext. 4242) if you need %n for your work, %u.'
        '{"vek_programcontrol_message": "Ask the IT desk.", "vek_programcontrol_message_translations": {"pt_BR": "Pergunte.", "de": "Fragen Sie.", "sr@latin": "Pitajte."}, "vek_programcontrol_help_link": "https://it.example.org/software", "vek_programcontrol_help_link_translations": {"de": "https://it.example.org/de/software"}}'
        $'[Block Message]\nMessage=Ask the IT desk.\nMessage[de]=Fragen Sie.\nMessage[pt_BR]=Pergunte.\nMessage[sr@latin]=Pitajte.\nHelpLink=https://it.example.org/software\nHelpLink[de]=https://it.example.org/de/software'
        '{"vek_programcontrol_message": " Call 4242\nor C:\\help\tat 100%%"}'
        $'[Block Message]\nMessage=\\sCall 4242\\nor C:\\\\help\\tat 100%%'
        '{"vek_programcontrol_help_link": "mailto:it@example.org"}'
        $'[Block Message]\nHelpLink=mailto:it@example.org'
        '{}'
        ''
    )
    local i
    for ((i = 0; i < ${#cases[@]}; i += 2)); do
        EXTRA_VARS=${cases[i]} play firefox-esr.desktop
        if [[ -z ${cases[i + 1]} ]]; then
            [[ ! -e $ROOT$MESSAGE ]] || { echo "${cases[i]}: the file stayed"; return 1; }
            continue
        fi
        [[ $(content "$MESSAGE") == "${cases[i + 1]}" ]] ||
            { echo "${cases[i]}: the file is:"; cat "$ROOT$MESSAGE"; return 1; }
        [[ $(stat -c '%U:%G %a' "$ROOT$MESSAGE") == "root:root 644" ]]
    done
}

@test "a listed name that matches no installed entry is warned of, with the installed names closest to it" {
    install -m 644 "$ENTRIES/dbus-actions.desktop" "$ROOT$APPS/htop.desktop"
    install -m 644 "$ENTRIES/dbus-actions.desktop" "$ROOT$APPS/debian-xterm.desktop"
    install -m 644 "$ENTRIES/dbus-actions.desktop" "$ROOT$APPS/org.gnome.Terminal.desktop"
    local -a names=(firefox-esr.desktop htpo.desktop xterm.desktop terminal.desktop zzz-nowhere.desktop)
    local -a want=(
        'htpo.desktop matches no desktop entry in /usr/share/applications on this machine (did you mean htop.desktop?); it is blocked only once a package installs an entry of exactly that name'
        'xterm.desktop matches no desktop entry in /usr/share/applications on this machine (did you mean debian-xterm.desktop?); it is blocked only once a package installs an entry of exactly that name'
        'terminal.desktop matches no desktop entry in /usr/share/applications on this machine (did you mean org.gnome.Terminal.desktop?); it is blocked only once a package installs an entry of exactly that name'
        'zzz-nowhere.desktop matches no desktop entry in /usr/share/applications on this machine; it is blocked only once a package installs an entry of exactly that name'
    )
    local mode text found
    for mode in --check ""; do
        PLAY_ARGS=(${mode:+"$mode"})
        play "${names[@]}"
        # Ansible wraps a warning where it likes, at a hyphen too.
        found=$(warnings | grep 'matches no desktop entry' | tr -d ' ')
        for text in "${want[@]}"; do
            grep -qxF "[WARNING]:${text// /}" <<<"$found" || { echo "${mode:-run}: no warning \"$text\""; return 1; }
        done
        [[ $(wc -l <<<"$found") -eq ${#want[@]} ]]
    done
    # Written all the same: the entry is blocked once a package brings it.
    [[ $(content "$POLICY") == "$(printf '%s\n' "${names[@]}")" ]]
    is_blocked firefox-esr.desktop
}

@test "policy_state absent removes the role's file and gives its entries back, also when the file was removed by hand" {
    local way
    for way in role hand; do
        play firefox-esr.desktop
        is_blocked firefox-esr.desktop
        if [[ $way == hand ]]; then rm "$ROOT$POLICY"; fi
        EXTRA_VARS='{"vek_programcontrol_policy_state": "absent"}' play firefox-esr.desktop
        ((CHANGED > 0))
        [[ ! -e $ROOT$POLICY ]]
        restored firefox-esr.desktop || { echo "$way: still blocked"; return 1; }
        if grep -F "policy $POLICY" "$ROOT/var/lib/vek-tessavor/blacklist"; then return 1; fi
        # shellcheck disable=SC2016  # a dpkg-query format
        [[ $(chroot "$ROOT" dpkg-query -W -f '${db:Status-Status}' vek-programcontrol) == installed ]]
        [[ -x $ROOT$FACTS ]]
        EXTRA_VARS='{"vek_programcontrol_policy_state": "absent"}' play firefox-esr.desktop
        [[ $CHANGED -eq 0 ]]
    done
}

@test "ansible_local shows what the machine blocks, why and for whom" {
    local json
    json=$(chroot "$ROOT" /usr/lib/vek-tessavor/change-file status --json 2>/dev/null) || true
    [[ $json == "{"* ]] || skip "the installed change-file has no status --json yet"
    # The variables, then what the facts say of firefox-esr.desktop: its
    # state, whether the menu entry is rewritten, and the role's rule. A
    # scoped rule leaves the menu entry alone, and no guard runs in the root.
    local -a cases=(
        '{}'
        'blocked True enforce everyone [] []'
        '{"vek_programcontrol_mode": "audit", "vek_programcontrol_groups": ["students", "1001"]}'
        "not-blocked False audit only [] ['students', '1001']"
        '{"vek_programcontrol_except_users": ["alice"]}'
        "not-blocked False enforce except ['alice'] []"
    )
    local i
    for ((i = 0; i < ${#cases[@]}; i += 2)); do
        EXTRA_VARS=${cases[i]} play firefox-esr.desktop
        [[ $(stat -c '%U:%G %a' "$ROOT$FACTS") == "root:root 755" ]]
        IN_ROOT=$ROOT run_ansible ansible -i "$BATS_FILE_TMPDIR/inventory" root -m ansible.builtin.setup -a filter=ansible_local
        [[ $status -eq 0 ]]
        awk 'f { print } /^root \| SUCCESS => / { sub(/^root \| SUCCESS => /, ""); print; f = 1 }' <<<"$output" |
            python3 -c '
import json, sys
facts = json.load(sys.stdin)["ansible_facts"]["ansible_local"]["vek_programcontrol"]
assert facts["schema"] == 1, facts
entry = next(e for e in facts["entries"] if e["entry"] == "firefox-esr.desktop")
rule = next(r for r in entry["rules"] if r["source"] == "policy" and r["file"] == sys.argv[1])
print(entry["state"], entry["menu_blocked"], rule["mode"], rule["scope"], rule["users"], rule["groups"])
' "$POLICY" >"$BATS_FILE_TMPDIR/facts" || { echo "${cases[i]}: facts not as expected"; return 1; }
        [[ $(cat "$BATS_FILE_TMPDIR/facts") == "${cases[i + 1]}" ]] ||
            { echo "${cases[i]}: $(cat "$BATS_FILE_TMPDIR/facts")"; return 1; }
        if [[ ${cases[i + 1]} == *" True "* ]]; then is_blocked firefox-esr.desktop; else restored firefox-esr.desktop; fi
    done
}

@test "state absent takes the package and every file of the role away; check mode first only says so" {
    EXTRA_VARS='{"vek_programcontrol_message": "Ask the IT desk."}' play firefox-esr.desktop dbus-actions.desktop
    is_blocked dbus-actions.desktop
    local gone=("$POLICY" "$MESSAGE" "$FACTS" /var/cache/vek-programcontrol)
    local path
    PLAY_ARGS=(--check)
    EXTRA_VARS='{"vek_programcontrol_state": "absent"}' play
    ((CHANGED > 0))
    for path in "${gone[@]}"; do [[ -e $ROOT$path ]] || { echo "check mode removed $path"; return 1; }; done
    is_blocked dbus-actions.desktop
    PLAY_ARGS=()
    EXTRA_VARS='{"vek_programcontrol_state": "absent"}' play
    ((CHANGED > 0))
    # shellcheck disable=SC2016  # a dpkg-query format
    [[ $(chroot "$ROOT" dpkg-query -W -f '${db:Status-Status}' vek-programcontrol 2>/dev/null || true) =~ ^(not-installed)?$ ]]
    for path in "${gone[@]}" /etc/vek-tessavor /etc/ansible /var/lib/vek-tessavor; do
        [[ ! -e $ROOT$path ]] || { echo "$path is left"; return 1; }
    done
    local name
    for name in firefox-esr.desktop dbus-actions.desktop crlf-wine.desktop; do restored "$name"; done
    EXTRA_VARS='{"vek_programcontrol_state": "absent"}' play
    [[ $CHANGED -eq 0 ]]
}

# The README's example, on a fresh machine. Its host lab-01.example.org is
# in both groups; a second inventory only says how to reach it.
readme_play() {
    local example=$BATS_FILE_TMPDIR/readme
    if [[ ! -d $example ]]; then
        mkdir "$example"
        readme_block inventory.yml >"$example/inventory.yml"
        readme_block site.yml >"$example/site.yml"
        readme_block site-trial.yml >"$example/site-trial.yml"
        [[ -s $example/inventory.yml && -s $example/site.yml && -s $example/site-trial.yml ]] ||
            { echo "no example in $README"; return 1; }
        local deb
        deb=$(ansible-inventory -i "$example/inventory.yml" --host lab-01.example.org |
            python3 -c 'import json, sys; print(json.load(sys.stdin)["vek_programcontrol_deb"])')
        cp "$SUITE_DEB" "$example/$deb"
        echo "lab-01.example.org ansible_connection=community.general.chroot ansible_host=$FRESH" \
            "ansible_python_interpreter=/usr/bin/python3 ansible_become=false" >"$example/chroot.ini"
    fi
    IN_ROOT=$FRESH run_ansible ansible-playbook -i "$example/inventory.yml" -i "$example/chroot.ini" \
        --limit lab-01.example.org "$example/${PLAYBOOK_NAME:-site.yml}" "$@"
    succeeded lab-01.example.org
}

README_LIST=$'org.gnome.Terminal.desktop\nfirefox-esr.desktop\ndebian-xterm.desktop'

# bats test_tags=readme
@test "the README's example: a check run with diff on a fresh machine shows what would change and changes nothing" {
    readme_play --check --diff
    ((CHANGED > 0))
    [[ $output == *'"msg": "would install vek-programcontrol_amd64.deb"'* ]]
    [[ $(diff_of "Write the policy file" | grep -v '^#') == "$README_LIST" ]]
    [[ $(diff_of "Write the administrator's message" | grep -c '^Message') -eq 2 ]]
    if warnings | grep 'matches no desktop entry'; then return 1; fi
    local path
    for path in /etc/vek-tessavor /etc/ansible /var/cache/vek-programcontrol /usr/lib/vek-tessavor; do
        [[ ! -e $FRESH$path ]] || { echo "check mode made $path"; return 1; }
    done
}

# bats test_tags=readme
@test "the README's example installs the package, and a host in two groups keeps both groups' lists" {
    readme_play
    ((CHANGED > 0))
    # shellcheck disable=SC2016  # a dpkg-query format
    [[ $(chroot "$FRESH" dpkg-query -W -f '${db:Status-Status} ${Version}' vek-programcontrol) == \
        "installed $(dpkg-deb -f "$SUITE_DEB" Version)" ]]
    IN_ROOT=$FRESH
    [[ $(content "$POLICY") == "$README_LIST" ]]
    local name
    while read -r name; do is_blocked "$name"; done <<<"$README_LIST"
    [[ $(content "$MESSAGE") == $'[Block Message]\nMessage=Ask the IT desk (ext. 4242) if you need %n for your work, %u.\nMessage[de]=Fragen Sie den IT-Service (App. 4242), wenn Sie %n brauchen, %u.\nHelpLink=https://it.example.org/software' ]]
    [[ -x $FRESH$FACTS ]]
}

# bats test_tags=readme
@test "the README's example a second time, and in check mode, changes nothing" {
    readme_play
    [[ $CHANGED -eq 0 ]]
    readme_play --check --diff
    [[ $CHANGED -eq 0 ]]
}

# bats test_tags=readme
@test "the README's second example: a file of its own for a scope and mode of its own, beside the first" {
    local trial=/etc/vek-tessavor/blacklist.d/students-trial.list
    PLAYBOOK_NAME=site-trial.yml readme_play
    ((CHANGED > 0))
    IN_ROOT=$FRESH
    [[ $(content "$trial") == $'mode audit\ngroups students\nsteam.desktop' ]]
    [[ $(content "$POLICY") == "$README_LIST" ]]
    warnings | grep -q 'steam.desktop matches no desktop entry'
    PLAYBOOK_NAME=site-trial.yml readme_play
    [[ $CHANGED -eq 0 ]]
    # Both files go, each with its own application of the role.
    PLAYBOOK_NAME=site-trial.yml readme_play -e vek_programcontrol_policy_state=absent
    [[ ! -e $FRESH$trial && ! -e $FRESH$POLICY ]]
    restored firefox-esr.desktop
}

# bats test_tags=readme
@test "the README's example with state absent leaves nothing of the role behind" {
    readme_play -e vek_programcontrol_state=absent
    ((CHANGED > 0))
    local path
    for path in /etc/vek-tessavor /etc/ansible /var/cache/vek-programcontrol /var/lib/vek-tessavor /usr/lib/vek-tessavor; do
        [[ ! -e $FRESH$path ]] || { echo "$path is left"; return 1; }
    done
    IN_ROOT=$FRESH
    restored firefox-esr.desktop
    restored org.gnome.Terminal.desktop dbus-actions.desktop
    restored debian-xterm.desktop crlf-wine.desktop
}

# The README's apt example on the fresh machine, its only apt source an
# archive signed with a key of the test's, at the README's path and suite
# under file:/srv/vek-repo instead of the README's server.
apt_play() {
    local example=$BATS_FILE_TMPDIR/readme
    IN_ROOT=$FRESH run_ansible ansible-playbook -i "$example/inventory-apt.yml" -i "$example/chroot.ini" \
        --limit lab-01.example.org "$example/site.yml" "$@"
    succeeded lab-01.example.org
}

# bats test_tags=readme
@test "the README's apt example: check mode on a fresh machine, install, a second run, state absent" {
    local example=$BATS_FILE_TMPDIR/readme gnupg=$BATS_FILE_TMPDIR/gnupg repo=$FRESH/srv/vek-repo
    local arch vars key line
    arch=$(dpkg --print-architecture)
    readme_block inventory-apt.yml | sed 's|https://apt.example.org/tessavor|file:/srv/vek-repo|' >"$example/inventory-apt.yml"
    vars=$(ansible-inventory -i "$example/inventory-apt.yml" --host lab-01.example.org)
    line=$(python3 -c 'import json, sys; print(json.load(sys.stdin)["vek_programcontrol_apt_source"])' <<<"$vars")
    key=$example/$(python3 -c 'import json, sys; print(json.load(sys.stdin)["vek_programcontrol_apt_key"])' <<<"$vars")
    [[ $line == "deb [signed-by=/etc/apt/keyrings/vek-programcontrol.asc] file:/srv/vek-repo bookworm main" ]]

    mkdir -p "$repo/pool" "$repo/dists/bookworm/main/binary-$arch"
    cp "$SUITE_DEB" "$repo/pool/"
    (cd "$repo" && apt-ftparchive packages pool >"dists/bookworm/main/binary-$arch/Packages")
    apt-ftparchive -o APT::FTPArchive::Release::Suite=bookworm -o APT::FTPArchive::Release::Codename=bookworm \
        -o APT::FTPArchive::Release::Components=main -o APT::FTPArchive::Release::Architectures="$arch" \
        release "$repo/dists/bookworm" >"$BATS_FILE_TMPDIR/Release"
    mkdir -m 700 "$gnupg"
    gpg --homedir "$gnupg" --batch --passphrase '' --quick-gen-key 'Test archive <archive@example.org>' ed25519 sign never
    gpg --homedir "$gnupg" --batch --clearsign -o "$repo/dists/bookworm/InRelease" "$BATS_FILE_TMPDIR/Release"
    gpg --homedir "$gnupg" --armor --export >"$key"
    chmod -R a+rX "$repo"
    mkdir "$FRESH/etc/apt/sources.list.d.off"
    mv "$FRESH"/etc/apt/sources.list.d/* "$FRESH/etc/apt/sources.list.d.off/"
    local source=/etc/apt/sources.list.d/vek-programcontrol.list keyring=/etc/apt/keyrings/vek-programcontrol.asc

    apt_play --check --diff
    ((CHANGED > 0))
    [[ $output == *"\"msg\": \"would install vek-programcontrol from $line\""* ]]
    [[ ! -e $FRESH$source && ! -e $FRESH$keyring && ! -e $FRESH/usr/lib/vek-tessavor ]]

    apt_play
    ((CHANGED > 0))
    # shellcheck disable=SC2016  # a dpkg-query format
    [[ $(chroot "$FRESH" dpkg-query -W -f '${db:Status-Status} ${Version}' vek-programcontrol) == \
        "installed $(dpkg-deb -f "$SUITE_DEB" Version)" ]]
    grep -qxF "$line" "$FRESH$source"
    cmp "$key" "$FRESH$keyring"
    IN_ROOT=$FRESH
    [[ $(content "$POLICY") == org.gnome.Terminal.desktop ]]
    is_blocked org.gnome.Terminal.desktop

    apt_play
    [[ $CHANGED -eq 0 ]]

    apt_play -e vek_programcontrol_state=absent
    ((CHANGED > 0))
    [[ ! -e $FRESH$source && ! -e $FRESH$keyring && ! -e $FRESH/usr/lib/vek-tessavor ]]
    if chroot "$FRESH" apt-cache show vek-programcontrol >/dev/null 2>&1; then
        echo "apt still knows the package"; return 1
    fi
    restored org.gnome.Terminal.desktop dbus-actions.desktop
}
