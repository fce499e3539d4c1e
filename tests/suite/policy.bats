#!/usr/bin/env bats
# The policy folder /etc/vek-tessavor/blacklist.d as the installed change
# program reads it: reapply blocks the union of the registry and the policy
# and records why, a policy line taken out restores only what nothing else
# asked for, delete refuses what policy lists, untrusted files are refused,
# status reports it all, and the units that run reapply. Run by CTest in a
# sandbox seeded from the install stage.

# shellcheck disable=SC2154  # bats run sets stderr
bats_require_minimum_version 1.5.0
load helpers

POLICY=/etc/vek-tessavor/blacklist.d
SITE="$POLICY/site.list"
LAB="$POLICY/lab.list"
GUARD=/run/vek-tessavor/guard

setup_file() {
    [[ -x $CHANGE_BIN ]] || { echo "no $CHANGE_BIN: run through ctest (sandbox-run --stage)" >&2; return 1; }
    # Never the machine's own policy folder.
    if [[ -z ${VEKPC_SANDBOX:-} ]] || ! mountpoint -q /etc/vek-tessavor; then
        echo "/etc/vek-tessavor is not the sandbox's" >&2
        return 1
    fi
    # As installed: the folder, empty.
    [[ -d $POLICY && -z $(ls -A "$POLICY") ]]
}

setup() {
    rm -rf "${APPS:?}"/* "$APPS"/.[!.]* "${STATE:?}"/* "$STATE"/.[!.]* "$GUARD" /etc/vek-tessavor/*
    mkdir -p "$POLICY"
    chmod 755 "$APPS" "$STATE" /etc/vek-tessavor "$POLICY"
}

teardown() {
    if [[ -n ${PUBLIC:-} ]]; then rm -rf "$PUBLIC"; fi
}

reapply() {
    as_root "$CHANGE_BIN" reapply
}

# Entries from the shared fixtures, by name.
install_entries() {
    local name
    for name in "$@"; do
        cp "$FIXTURES/entries/$name.desktop" "$APPS/$name.desktop"
    done
}

is_marked() {
    cmp "$FIXTURES/marked/$1.desktop" "$APPS/$1.desktop"
}

is_original() {
    cmp "$FIXTURES/entries/$1.desktop" "$APPS/$1.desktop"
}

# A policy file of the given lines, as a configuration manager writes it.
policy_file() {
    local file=$1
    shift
    printf '%s\n' "$@" >"$file"
    chmod 644 "$file"
}

# The registry's text, given as a printf format and its arguments.
registry_is() {
    local want
    # shellcheck disable=SC2059  # the format is the caller's
    want=$(printf "$@")
    [[ $(cat "$STATE/blacklist") == "$want" ]] ||
        { printf 'registry:\n%s\nwanted:\n%s\n' "$(cat -A "$STATE/blacklist")" "$want"; return 1; }
}

@test "reapply blocks the union of the registry and the policy and records each entry's reasons" {
    install_entries firefox-esr env-equals quoted-args dbus-actions
    "$CHANGE" add "$APPS/firefox-esr.desktop"
    # Comments, blank lines, blanks around a name and a CRLF line end are
    # allowed; a name twice counts once.
    printf '# the site list\n\nenv-equals.desktop\n  quoted-args.desktop\t\r\nfirefox-esr.desktop\n#dbus-actions.desktop\nenv-equals.desktop\n' >"$SITE"
    policy_file "$LAB" quoted-args.desktop
    # Not policy: another suffix, a hidden file.
    policy_file "$POLICY/notes.txt" dbus-actions.desktop
    policy_file "$POLICY/.site.list.swp" dbus-actions.desktop

    run --separate-stderr reapply
    [[ $status -eq 0 && -z $stderr ]] || { echo "reapply: $status $stderr"; return 1; }
    registry_is 'firefox-esr.desktop\tpanel\tpolicy %s\nquoted-args.desktop\tpolicy %s\tpolicy %s\nenv-equals.desktop\tpolicy %s' \
        "$SITE" "$LAB" "$SITE" "$SITE"
    is_marked firefox-esr
    is_marked env-equals
    is_marked quoted-args
    is_original dbus-actions

    local before
    before=$(manifest "$APPS" "$STATE")
    reapply
    [[ $(manifest "$APPS" "$STATE") == "$before" ]]
}

@test "a registry of the old form reads as blocked by the panel and keeps its bytes" {
    install_entries firefox-esr env-equals
    "$CHANGE" add "$APPS/firefox-esr.desktop"
    "$CHANGE" add "$APPS/env-equals.desktop"
    # As earlier versions wrote it: one name a line.
    printf 'firefox-esr.desktop\nenv-equals.desktop\n' >"$BATS_TEST_TMPDIR/old"
    cp "$BATS_TEST_TMPDIR/old" "$STATE/blacklist"

    reapply
    cmp "$BATS_TEST_TMPDIR/old" "$STATE/blacklist"
    policy_file "$SITE" env-equals.desktop
    reapply
    registry_is 'firefox-esr.desktop\nenv-equals.desktop\tpanel\tpolicy %s' "$SITE"
    # Its line gone, the panel's block stays and the registry is as it was.
    rm "$SITE"
    reapply
    cmp "$BATS_TEST_TMPDIR/old" "$STATE/blacklist"
    is_marked firefox-esr
    is_marked env-equals
    "$CHANGE" delete "$APPS/firefox-esr.desktop"
    is_original firefox-esr
    registry_is 'env-equals.desktop'
}

@test "a policy line taken out restores the entry byte for byte only when nothing else asked for it" {
    install_entries firefox-esr env-equals quoted-args dbus-actions
    "$CHANGE" add "$APPS/env-equals.desktop"
    policy_file "$SITE" firefox-esr.desktop env-equals.desktop quoted-args.desktop dbus-actions.desktop
    policy_file "$LAB" quoted-args.desktop
    reapply
    is_marked firefox-esr
    is_marked env-equals
    is_marked quoted-args
    is_marked dbus-actions

    policy_file "$SITE" dbus-actions.desktop
    reapply
    is_original firefox-esr
    is_marked env-equals
    is_marked quoted-args
    is_marked dbus-actions
    registry_is 'env-equals.desktop\nquoted-args.desktop\tpolicy %s\ndbus-actions.desktop\tpolicy %s' "$LAB" "$SITE"

    rm "$LAB"
    reapply
    is_original quoted-args
    # The whole folder gone is a policy of nothing.
    rm -r /etc/vek-tessavor/blacklist.d
    reapply
    is_original dbus-actions
    is_marked env-equals
    registry_is 'env-equals.desktop'
}

@test "a policy entry's D-Bus service file is blocked with it and restored when its line goes" {
    rm -rf "${SERVICES:?}"/* "$SERVICES"/.[!.]*
    chmod 755 "$SERVICES"
    printf '[Desktop Entry]\nName=Fox\nDBusActivatable=true\nExec=/opt/fox/bin/fox %%U\n' \
        >"$APPS/org.example.Fox.desktop"
    printf '[D-BUS Service]\nName=org.example.Fox\nExec=/opt/fox/bin/fox --gapplication-service\n' \
        >"$SERVICES/org.example.Fox.service"
    cp "$SERVICES/org.example.Fox.service" "$BATS_TEST_TMPDIR/service"
    cp "$APPS/org.example.Fox.desktop" "$BATS_TEST_TMPDIR/entry"

    policy_file "$SITE" org.example.Fox.desktop
    reapply
    grep -q '^Exec=/usr/lib/vek-tessavor/warning_dialog' "$SERVICES/org.example.Fox.service" ||
        { cat "$SERVICES/org.example.Fox.service"; return 1; }

    rm "$SITE"
    reapply
    cmp "$BATS_TEST_TMPDIR/service" "$SERVICES/org.example.Fox.service"
    cmp "$BATS_TEST_TMPDIR/entry" "$APPS/org.example.Fox.desktop"
}

@test "a policy line naming a missing entry is kept and applied once the entry is there" {
    policy_file "$SITE" firefox-esr.desktop
    run --separate-stderr reapply
    [[ $status -eq 0 && -z $stderr ]]
    [[ ! -e $APPS/firefox-esr.desktop ]]
    registry_is 'firefox-esr.desktop\tpolicy %s' "$SITE"

    install_entries firefox-esr
    reapply
    is_marked firefox-esr
    # An upgrade writes its own entry over the block; the trigger's reapply
    # blocks it again.
    install_entries firefox-esr
    reapply
    is_marked firefox-esr
}

@test "add of an entry policy lists records the panel's reason too, which outlasts the policy line" {
    install_entries firefox-esr
    policy_file "$SITE" firefox-esr.desktop
    reapply
    "$CHANGE" add "$APPS/firefox-esr.desktop"
    registry_is 'firefox-esr.desktop\tpanel\tpolicy %s' "$SITE"
    policy_file "$SITE" "# nothing"
    reapply
    is_marked firefox-esr
    registry_is 'firefox-esr.desktop'
    "$CHANGE" delete "$APPS/firefox-esr.desktop"
    is_original firefox-esr
}

@test "delete of an entry policy lists is refused with exit 2, naming the policy file, nothing changed" {
    install_entries firefox-esr env-equals
    "$CHANGE" add "$APPS/env-equals.desktop"
    policy_file "$SITE" firefox-esr.desktop env-equals.desktop
    policy_file "$LAB" env-equals.desktop
    reapply
    local before entry
    before=$(manifest "$APPS" "$STATE" /etc/vek-tessavor)

    run --separate-stderr "$CHANGE" delete "$APPS/firefox-esr.desktop"
    [[ $status -eq 2 ]]
    [[ $stderr == *"$APPS/firefox-esr.desktop stays on the blacklist: the policy file $SITE lists it"* ]] ||
        { echo "$stderr"; return 1; }
    [[ $(grep -c . <<<"$stderr") -eq 1 ]]
    # Blocked by the panel as well: still refused, and both files named.
    run --separate-stderr "$CHANGE" delete "$APPS/env-equals.desktop"
    [[ $status -eq 2 && $stderr == *"the policy files $LAB, $SITE list it"* ]] || { echo "$stderr"; return 1; }
    [[ $(manifest "$APPS" "$STATE" /etc/vek-tessavor) == "$before" ]]
    panel_blacklisted "$APPS/firefox-esr.desktop"

    # A user who would go through pkexec is told so before any password is
    # asked for: no pkexec here, and the refusal is the policy's.
    chmod 444 "$APPS"/*.desktop
    ((EUID == 0)) || chmod 555 "$APPS"
    before=$(manifest "$APPS" "$STATE" /etc/vek-tessavor)
    local -a drop
    mapfile -t drop < <(as_other_user_cmd)
    for entry in firefox-esr env-equals; do
        run --separate-stderr with_pkexec /dev/null "${drop[@]}" "$CHANGE" delete "$APPS/$entry.desktop"
        [[ $status -eq 2 && $stderr == *"stays on the blacklist"*"$SITE"* && $stderr != *pkexec* ]] ||
            { echo "$entry: $status $stderr"; return 1; }
    done
    [[ $(manifest "$APPS" "$STATE" /etc/vek-tessavor) == "$before" ]]
    chmod 755 "$APPS"
}

@test "delete of an entry whose policy file is refused now is refused too: a mode gone wrong lifts no block" {
    install_entries firefox-esr
    policy_file "$SITE" firefox-esr.desktop
    reapply
    chmod 646 "$SITE"
    local before
    before=$(manifest "$APPS" "$STATE")
    run --separate-stderr "$CHANGE" delete "$APPS/firefox-esr.desktop"
    [[ $status -eq 2 && $stderr == *"$APPS/firefox-esr.desktop stays on the blacklist: the policy file $SITE listed it and is refused now"* ]] ||
        { echo "delete: $status $stderr"; return 1; }
    [[ $(manifest "$APPS" "$STATE") == "$before" ]]
    is_marked firefox-esr
    # Put right and its line taken out, the block goes as any other.
    policy_file "$SITE" "# nothing"
    reapply
    is_original firefox-esr
}

# Makes $POLICY/bad.list untrusted in one way; returns 1 where this user
# cannot (another owner needs root).
make_untrusted() {
    local bad="$POLICY/bad.list"
    case $1 in
        group-writable) policy_file "$bad" firefox-esr.desktop && chmod 664 "$bad" ;;
        world-writable) policy_file "$bad" firefox-esr.desktop && chmod 646 "$bad" ;;
        "another user's")
            ((EUID == 0)) || return 1
            policy_file "$bad" firefox-esr.desktop && chown 65534 "$bad" ;;
        "a link to a good file")
            policy_file "$BATS_TEST_TMPDIR/good" firefox-esr.desktop && ln -s "$BATS_TEST_TMPDIR/good" "$bad" ;;
        "a FIFO") mkfifo -m 644 "$bad" ;;
        "a folder") mkdir "$bad" ;;
        "over 1 MiB")
            { echo firefox-esr.desktop; head -c 1048576 /dev/zero | tr '\0' '#'; } >"$bad" && chmod 644 "$bad" ;;
        "NUL bytes") printf 'firefox-esr.desktop\n\0\n' >"$bad" && chmod 644 "$bad" ;;
    esac
}

@test "policy files that are not root's, others can write or are no plain file are refused with one line" {
    local -a cases=(group-writable world-writable "another user's" "a link to a good file" "a FIFO"
        "a folder" "over 1 MiB" "NUL bytes")
    local case
    for case in "${cases[@]}"; do
        rm -rf "${APPS:?}"/* "${STATE:?}"/* "${POLICY:?}"/*
        install_entries firefox-esr quoted-args
        policy_file "$SITE" quoted-args.desktop
        make_untrusted "$case" || continue
        # A FIFO must not hold the run up.
        run --separate-stderr as_root timeout -k 2 10 "$CHANGE_BIN" reapply
        [[ $status -eq 1 ]] || { echo "$case: status $status"; return 1; }
        [[ $(grep -c . <<<"$stderr") -eq 1 && $stderr == *"refusing the policy file $POLICY/bad.list"* ]] ||
            { echo "$case: $stderr"; return 1; }
        is_original firefox-esr || { echo "$case: applied"; return 1; }
        is_marked quoted-args || { echo "$case: the good file was not applied"; return 1; }
    done
}

@test "a refused policy file or folder lifts no block it asked for before, and adds none" {
    install_entries firefox-esr quoted-args env-equals
    policy_file "$SITE" firefox-esr.desktop
    reapply
    is_marked firefox-esr

    # The file turns writable by others, and gains a line meanwhile.
    policy_file "$SITE" firefox-esr.desktop quoted-args.desktop
    chmod 666 "$SITE"
    run --separate-stderr reapply
    [[ $status -eq 1 && $stderr == *"refusing the policy file $SITE"* ]]
    is_marked firefox-esr
    is_original quoted-args
    registry_is 'firefox-esr.desktop\tpolicy %s' "$SITE"

    # The folder, or its parent, turns writable by others: by everyone, by
    # its group, by everyone but its group.
    chmod 644 "$SITE"
    policy_file "$LAB" env-equals.desktop
    local folder mode
    for folder in "$POLICY" /etc/vek-tessavor; do
        for mode in 777 775 757; do
            chmod "$mode" "$folder"
            policy_file "$SITE" quoted-args.desktop
            run --separate-stderr reapply
            [[ $status -eq 1 && $(grep -c . <<<"$stderr") -eq 1 && $stderr == *"refusing the policy folder $folder"* ]] ||
                { echo "$folder at $mode: $status $stderr"; return 1; }
            is_marked firefox-esr
            is_original quoted-args
            is_original env-equals
            chmod 755 "$folder"
        done
    done
    if ((EUID == 0)); then
        chown 65534 "$POLICY"
        run --separate-stderr reapply
        [[ $status -eq 1 && $stderr == *"refusing the policy folder $POLICY"* ]]
        is_marked firefox-esr
        chown 0 "$POLICY"
    fi

    # Trusted again, the folder's lines as they are now apply.
    reapply
    is_original firefox-esr
    is_marked quoted-args
    is_marked env-equals
}

# Starts reapply under strace, as root, stopped at its first call of CALL, in
# the background; sets STOPPED once the stop lasts (strace itself stops it
# briefly at every call).
reapply_stopped_at() {
    as_root strace -qq -o /dev/null -e inject="$1:signal=STOP:when=1" "$CHANGE_BIN" reapply \
        >"$BATS_TEST_TMPDIR/out" 2>&1 3>&- &
    TRACER=$!
    wait_stop_held pgrep -n -x change-file || { echo "reapply never stopped at $1"; return 1; }
}

@test "a policy file written while reapply runs is applied by that run" {
    install_entries firefox-esr quoted-args
    policy_file "$SITE" firefox-esr.desktop
    # Stopped at the registry's rename: the folder has been read.
    reapply_stopped_at renameat
    # As Ansible writes a file: a hidden temporary one renamed into place.
    policy_file "$POLICY/.lab.list.tmp" quoted-args.desktop
    mv "$POLICY/.lab.list.tmp" "$LAB"
    resume_until_ended "$STOPPED" || true
    wait "$TRACER" || { cat "$BATS_TEST_TMPDIR/out"; return 1; }
    is_marked firefox-esr
    is_marked quoted-args
    registry_is 'firefox-esr.desktop\tpolicy %s\nquoted-args.desktop\tpolicy %s' "$SITE" "$LAB"
}

@test "a failure in a round that a policy file written meanwhile cut short still fails reapply" {
    install_entries firefox-esr quoted-args
    policy_file "$SITE" firefox-esr.desktop
    reapply
    # The line goes, and the entry it blocked cannot be restored as root.
    policy_file "$SITE" "# nothing"
    chmod 646 "$APPS/firefox-esr.desktop"
    reapply_stopped_at renameat
    policy_file "$POLICY/.lab.list.tmp" quoted-args.desktop
    mv "$POLICY/.lab.list.tmp" "$LAB"
    resume_until_ended "$STOPPED" || true
    local status=0
    wait "$TRACER" || status=$?
    [[ $status -eq 1 ]] || { echo "reapply: $status"; cat "$BATS_TEST_TMPDIR/out"; return 1; }
    grep -q "refusing $APPS/firefox-esr.desktop: others than its owner can write it" \
        "$BATS_TEST_TMPDIR/out"
    is_marked quoted-args
}

@test "lines that name no desktop file are left out with one line each; the rest applies" {
    install_entries firefox-esr
    policy_file "$SITE" "../etc/passwd.desktop" "notes.txt" "firefox-esr.desktop" "a	b.desktop"
    run --separate-stderr reapply
    [[ $status -eq 1 ]]
    [[ $stderr == *"$SITE:1: not a desktop file name"*"$SITE:2: not a desktop file name"*"$SITE:4: not a desktop file name"* ]] ||
        { echo "$stderr"; return 1; }
    [[ $(grep -c . <<<"$stderr") -eq 3 ]]
    is_marked firefox-esr
    registry_is 'firefox-esr.desktop\tpolicy %s' "$SITE"
}

@test "status lists each blocked entry, whether it is blocked now, why, and the guard's lines" {
    install_entries firefox-esr env-equals quoted-args
    "$CHANGE" add "$APPS/firefox-esr.desktop"
    "$CHANGE" add "$APPS/quoted-args.desktop"
    policy_file "$SITE" env-equals.desktop firefox-esr.desktop missing.desktop
    reapply
    # An upgrade put its own entry back; reapply has not run since.
    install_entries quoted-args

    local want
    want="firefox-esr.desktop: blocked
    reason: panel (everyone, enforce)
    reason: policy $SITE:2 (everyone, enforce)
    guard: execution guard not running
quoted-args.desktop: not blocked now (reapply blocks it again)
    reason: panel (everyone, enforce)
    guard: execution guard not running
env-equals.desktop: blocked
    reason: policy $SITE:1 (everyone, enforce)
    guard: execution guard not running
missing.desktop: not installed (blocked when it is)
    reason: policy $SITE:3 (everyone, enforce)
    guard: execution guard not running"
    run --separate-stderr "$CHANGE" status
    [[ $status -eq 0 && $output == "$want" ]] || { echo "$output"; return 1; }

    mkdir -p "$GUARD"
    printf 'firefox-esr.desktop\tguarded\t/usr/lib/firefox-esr/firefox-esr\nfirefox-esr.desktop\tguarded\t/usr/bin/firefox\nenv-equals.desktop\tnot guarded\tinterpreter (the script /usr/share/x/x.py is guarded)\nother.desktop\tguarded\t/usr/bin/other\nquoted-args.desktop\tnot guarded\tprogram not found: \033]0;x\n' >"$GUARD/status"
    chmod 644 "$GUARD/status"
    want="firefox-esr.desktop: blocked
    reason: panel (everyone, enforce)
    reason: policy $SITE:2 (everyone, enforce)
    guard: guarded /usr/lib/firefox-esr/firefox-esr
    guard: guarded /usr/bin/firefox"
    # By name or by path, and for any user: status only reads.
    local -a drop
    mapfile -t drop < <(as_other_user_cmd)
    local argument
    for argument in firefox-esr.desktop "$APPS/firefox-esr.desktop"; do
        run --separate-stderr "${drop[@]}" "$CHANGE" status "$argument"
        [[ $status -eq 0 && $output == "$want" ]] || { echo "$argument: $output $stderr"; return 1; }
    done
    run "$CHANGE" status
    [[ $output == *"env-equals.desktop: blocked
    reason: policy $SITE:1 (everyone, enforce)
    guard: not guarded: interpreter (the script /usr/share/x/x.py is guarded)"* ]] || { echo "$output"; return 1; }
    # A control character reaches no terminal as one.
    [[ $output == *'guard: not guarded: program not found: \x1b]0;x'* ]] || { echo "$output"; return 1; }
    [[ $output == *"missing.desktop: not installed (blocked when it is)
    reason: policy $SITE:3 (everyone, enforce)
    guard: no line for this entry"* ]] || { echo "$output"; return 1; }

    # Not on the blacklist is not blocked: exit 3.
    run "$CHANGE" status gimp.desktop
    [[ $status -eq 3 && $output == "gimp.desktop: not on the blacklist" ]]
    run "$CHANGE" status ../gimp.desktop
    [[ $status -eq 2 ]]
    # The engine's line has no entry: only the last line tells of it.
    local engine
    for engine in bpf fanotify; do
        printf '\tengine\t%s\nfirefox-esr.desktop\tguarded\t/usr/bin/firefox\n' "$engine" >"$GUARD/status"
        run --separate-stderr "$CHANGE" status firefox-esr.desktop
        [[ $status -eq 0 && $output == "firefox-esr.desktop: blocked
    reason: panel (everyone, enforce)
    reason: policy $SITE:2 (everyone, enforce)
    guard: guarded /usr/bin/firefox
guard engine: $engine" ]] || { echo "$engine: $output"; return 1; }
        run --separate-stderr "$CHANGE" status --json firefox-esr.desktop
        python3 -c 'import json, sys; assert json.loads(sys.argv[1])["engine"] == sys.argv[2]' "$output" "$engine" ||
            { echo "$engine: $output"; return 1; }
    done
    run "$CHANGE" status
    [[ $(tail -n 1 <<<"$output") == "guard engine: fanotify" && $(grep -c engine <<<"$output") -eq 1 ]] ||
        { echo "$output"; return 1; }

    chmod 666 "$GUARD/status"
    run "$CHANGE" status firefox-esr.desktop
    [[ $output == *"guard: refusing $GUARD/status: others than its owner can write it" ]] || { echo "$output"; return 1; }
    # Entries a policy file names are listed too, before reapply ran.
    rm -r "$GUARD" "${STATE:?}"/*
    run "$CHANGE" status
    [[ $status -eq 0 && $output == "env-equals.desktop: blocked"* ]] || { echo "$output"; return 1; }
    rm "$SITE"
    run "$CHANGE" status
    [[ $status -eq 0 && $output == "no entry is on the blacklist" ]]
}

@test "the units reapply at boot and on a change in the policy folder, and verify" {
    local units="$BUILD_DIR/e2e-stage/lib/systemd/system"
    local service="$units/vek-tessavor-reapply.service" path="$units/vek-tessavor-policy.path"
    run systemd-analyze verify --man=no "$service" "$path"
    [[ $status -eq 0 && -z $output ]] || { echo "$output"; return 1; }
    grep -qx 'Type=oneshot' "$service"
    grep -qx "ExecStart=$CHANGE_BIN reapply" "$service"
    grep -qx 'WantedBy=multi-user.target' "$service"
    grep -qx "PathChanged=$POLICY" "$path"
    grep -qx "PathModified=$POLICY" "$path"
    grep -qx 'Unit=vek-tessavor-reapply.service' "$path"
    # The folder is installed, empty.
    [[ -d $BUILD_DIR/e2e-stage$POLICY && -z $(ls -A "$BUILD_DIR/e2e-stage$POLICY") ]]
}

# systemd-analyze's exposure, in tenths as --threshold takes it: "MEDIUM" ends
# below 7.5, "EXPOSED" begins there.
MEDIUM_AT_MOST=74

# systemd-analyze security's status against MEDIUM_AT_MOST for a unit file,
# then its overall rating line.
rating_of() {
    local out rc=0
    out=$(systemd-analyze security --offline=yes --threshold="$MEDIUM_AT_MOST" "$1" 2>&1) || rc=$?
    printf '%s %s\n' "$rc" "$(grep -o 'Overall exposure level for [^:]*: [0-9.]* [A-Z]*' <<<"$out")"
}

@test "every service the suite ships is sandboxed to at most MEDIUM exposure" {
    local units="$BUILD_DIR/e2e-stage/lib/systemd/system" service got checked=0
    for service in "$units"/*.service; do
        got=$(rating_of "$service")
        [[ $got == "0 "*" "@(MEDIUM|OK|SAFE|PERFECT) ]] || { echo "${service##*/}: $got"; return 1; }
        checked=$((checked + 1))
    done
    [[ $checked -ge 2 ]]
    # The same check on the reapply unit stripped of its sandbox: above it.
    local bare="$BATS_TEST_TMPDIR/vek-tessavor-reapply.service"
    grep -E '^(\[|Description=|Type=|ExecStart=|WantedBy=)' "$units/vek-tessavor-reapply.service" >"$bare"
    got=$(rating_of "$bare")
    [[ $got == [1-9]*" "@(EXPOSED|UNSAFE|DANGEROUS) ]] || { echo "bare: $got"; return 1; }
}
