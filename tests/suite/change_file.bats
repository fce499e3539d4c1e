#!/usr/bin/env bats
# change_file.sh: the blacklist marker, the exact restore, rejected input,
# atomic replacement, the lock and the privilege path.

bats_require_minimum_version 1.5.0
load helpers

setup() {
    rm -rf "${APPS:?}"/* "$APPS"/.[!.]*
    chmod 755 "$APPS"
}

# A copy of the entry as "add" leaves it, made in a scratch folder run.
marked_copy_of() {
    local fixture=$1 out=$2
    cp "$fixture" "$APPS/ref.desktop"
    "$CHANGE" add "$APPS/ref.desktop"
    mv "$APPS/ref.desktop" "$out"
}

# Lines of a file with the marker and saved line taken out, or (for the
# original) with its first Exec line taken out: what "add" must not touch.
without_exec_lines() {
    awk -v mode="$2" '
        { line = $0; sub(/\r$/, "", line); key = line; sub(/=.*/, "", key) }
        mode == "marked" && (line == "Exec=warning_dialog" || key == "X-Tessavor-Saved-Exec") { next }
        mode == "original" && key == "Exec" && !done { done = 1; next }
        { print }' "$1"
}

@test "add marks, a second add changes nothing, delete restores byte for byte" {
    local fixture name entry
    for fixture in "$FIXTURES"/entries/*.desktop; do
        name=${fixture##*/}
        entry="$APPS/$name"
        cp "$fixture" "$entry"

        run --separate-stderr "$CHANGE" add "$entry"
        [[ $status -eq 0 ]] || { echo "$name: add failed: $stderr"; return 1; }
        [[ $(panel_first_exec "$entry") == "Exec=warning_dialog" ]] ||
            { echo "$name: first Exec line after add: $(panel_first_exec "$entry")"; return 1; }
        diff <(without_exec_lines "$fixture" original) <(without_exec_lines "$entry" marked) ||
            { echo "$name: add changed more than the Exec line"; return 1; }
        cp "$entry" "$BATS_TEST_TMPDIR/marked"

        run "$CHANGE" add "$entry"
        [[ $status -eq 0 ]] && cmp "$entry" "$BATS_TEST_TMPDIR/marked" ||
            { echo "$name: second add changed the entry"; return 1; }

        run --separate-stderr "$CHANGE" delete "$entry"
        [[ $status -eq 0 ]] || { echo "$name: delete failed: $stderr"; return 1; }
        cmp "$fixture" "$entry" || { echo "$name: not restored"; return 1; }

        run "$CHANGE" delete "$entry"
        [[ $status -eq 0 ]] && cmp "$fixture" "$entry" ||
            { echo "$name: second delete changed the entry"; return 1; }
    done
}

@test "the saved line is not read by the panel and its keys are unchanged" {
    local entry="$APPS/firefox-esr.desktop" key
    cp "$FIXTURES/entries/firefox-esr.desktop" "$entry"
    "$CHANGE" add "$entry"
    for key in Name 'Name\[zh_CN\]' Comment 'Comment\[zh_CN\]' Icon NoDisplay OnlyShowIn; do
        diff <(grep "^$key=" "$FIXTURES/entries/firefox-esr.desktop") <(grep "^$key=" "$entry")
    done
    grep -qx 'X-Tessavor-Saved-Exec=Exec=/usr/lib/firefox-esr/firefox-esr %u' "$entry"
    [[ $(grep -c '^Exec=' "$entry") -eq 3 ]]
}

@test "an entry without Exec gets the marker in its main group, delete removes it" {
    local entry="$APPS/dbus-no-exec.desktop"
    cp "$FIXTURES/entries/dbus-no-exec.desktop" "$entry"
    "$CHANGE" add "$entry"
    [[ $(sed -n 1,3p "$entry") == $'[Desktop Entry]\nExec=warning_dialog\nX-Tessavor-Saved-Exec=' ]]
    "$CHANGE" delete "$entry"
    cmp "$FIXTURES/entries/dbus-no-exec.desktop" "$entry"
}

@test "a marker set by something else: add keeps it, delete drops only that line" {
    local entry="$APPS/other.desktop"
    printf '[Desktop Entry]\nName=Other\nExec=warning_dialog\nIcon=other\n' >"$entry"
    cp "$entry" "$BATS_TEST_TMPDIR/before"

    run "$CHANGE" add "$entry"
    [[ $status -eq 0 ]]
    cmp "$entry" "$BATS_TEST_TMPDIR/before"

    run --separate-stderr "$CHANGE" delete "$entry"
    [[ $status -eq 0 ]]
    [[ $stderr == *"no saved Exec line"* ]]
    [[ $(cat "$entry") == $'[Desktop Entry]\nName=Other\nIcon=other' ]]
    ! panel_blacklisted "$entry"
}

@test "delete leaves no entry that the panel still reads as blacklisted" {
    local entry="$APPS/twice.desktop"
    # Marked with a trailing "=..." (still blacklisted for the panel), then by us.
    printf '[Desktop Entry]\nExec=warning_dialog=old\nExec=app\n' >"$entry"
    "$CHANGE" add "$entry"
    panel_blacklisted "$entry"
    run --separate-stderr "$CHANGE" delete "$entry"
    [[ $status -eq 0 ]]
    ! panel_blacklisted "$entry"
    [[ $(cat "$entry") == $'[Desktop Entry]\nExec=app' ]]
}

@test "rejected input leaves every file as it was" {
    printf '[Desktop Entry]\nExec=app\n' >"$APPS/app.desktop"
    mkdir "$APPS/sub" "$APPS/dir.desktop" "$BATS_TEST_TMPDIR/elsewhere"
    printf '[Desktop Entry]\nExec=sub\n' >"$APPS/sub/nested.desktop"
    printf '[Desktop Entry]\nExec=txt\n' >"$APPS/notes.txt"
    printf '[Desktop Entry]\nExec=far\n' >"$BATS_TEST_TMPDIR/elsewhere/far.desktop"
    ln -s app.desktop "$APPS/link.desktop"
    ln -s "$BATS_TEST_TMPDIR/elsewhere/far.desktop" "$APPS/outside.desktop"
    printf '[Desktop Entry]\nExec=a\0b\n' >"$APPS/nul.desktop"
    local before case
    before=$(manifest "$APPS" "$BATS_TEST_TMPDIR/elsewhere")

    local -a cases=(
        ""
        "add"
        "add|$APPS/app.desktop|extra"
        "remove|$APPS/app.desktop"
        "ADD|$APPS/app.desktop"
        "|$APPS/app.desktop"
        "add|app.desktop"
        "add|applications/app.desktop"
        "add|$APPS/../applications/app.desktop"
        "add|$APPS//app.desktop"
        "add|$APPS/./app.desktop"
        "add|$APPS/sub/nested.desktop"
        "add|$BATS_TEST_TMPDIR/elsewhere/far.desktop"
        "add|$APPS/notes.txt"
        "add|$APPS/link.desktop"
        "delete|$APPS/outside.desktop"
        "add|$APPS/dir.desktop"
        "add|$APPS/missing.desktop"
        "add|$APPS/"
        "add|$APPS"
        "add|$APPS/nul.desktop"
    )
    for case in "${cases[@]}"; do
        local -a args=()
        [[ -n $case ]] && IFS='|' read -r -a args <<<"$case"
        run --separate-stderr "$CHANGE" "${args[@]}"
        [[ $status -ne 0 ]] || { echo "accepted: ${args[*]}"; return 1; }
        [[ -n $stderr ]] || { echo "no message for: ${args[*]}"; return 1; }
        [[ $(manifest "$APPS" "$BATS_TEST_TMPDIR/elsewhere") == "$before" ]] ||
            { echo "changed files: ${args[*]}"; return 1; }
    done
}

@test "mode and owner of the entry survive the rewrite" {
    local entry="$APPS/owned.desktop"
    cp "$FIXTURES/entries/env-equals.desktop" "$entry"
    chmod 640 "$entry"
    if ((EUID == 0)); then chown 65534:65534 "$entry"; fi
    local before
    before=$(stat -c '%a %u:%g' "$entry")
    "$CHANGE" add "$entry"
    [[ $(stat -c '%a %u:%g' "$entry") == "$before" ]]
    "$CHANGE" delete "$entry"
    [[ $(stat -c '%a %u:%g' "$entry") == "$before" ]]
    cmp "$FIXTURES/entries/env-equals.desktop" "$entry"
}

# A program of that name, first in PATH, that stops itself on its nth call
# and then runs the real one; the stopped run can be killed at that point.
make_stop_hook() {
    local dir=$1 prog=$2 nth=$3
    mkdir -p "$dir"
    cat >"$dir/$prog" <<EOF
#!/bin/bash
n=\$((\$(cat "$dir/$prog.count" 2>/dev/null || echo 0) + 1))
echo "\$n" >"$dir/$prog.count"
if ((n == $nth)); then
    echo "\$\$" >"$dir/stopped"
    kill -STOP "\$\$"
fi
exec /usr/bin/$prog "\$@"
EOF
    chmod 755 "$dir/$prog"
}

wait_for_file() {
    local i
    for ((i = 0; i < 200; i++)); do
        [[ -s $1 ]] && return 0
        sleep 0.05
    done
    echo "timed out waiting for $1"
    return 1
}

@test "a run killed at any step leaves the old entry or the new one, whole" {
    local fixture="$FIXTURES/entries/firefox-esr.desktop" entry="$APPS/firefox-esr.desktop"
    marked_copy_of "$fixture" "$BATS_TEST_TMPDIR/marked"
    # prog, call number, the state that must be found after the kill
    local -a steps=(
        "flock 1 old" "stat 1 old" "mktemp 1 old" "chown 1 old" "chmod 1 old"
        "sync 1 old" "mv 1 old" "sync 2 new" "stat 2 new"
    )
    local step prog nth want hooks pgid
    for step in "${steps[@]}"; do
        read -r prog nth want <<<"$step"
        cp "$fixture" "$entry"
        hooks="$BATS_TEST_TMPDIR/hooks-$prog-$nth"
        make_stop_hook "$hooks" "$prog" "$nth"
        PATH="$hooks:$PATH" setsid "$CHANGE" add "$entry" >/dev/null 2>&1 3>&- &
        pgid=$!
        wait_for_file "$hooks/stopped"
        kill -KILL -- "-$pgid"
        wait "$pgid" || true
        if [[ $want == old ]]; then
            cmp "$fixture" "$entry" || { echo "killed at $prog #$nth: not the old entry"; return 1; }
        else
            cmp "$BATS_TEST_TMPDIR/marked" "$entry" || { echo "killed at $prog #$nth: not the new entry"; return 1; }
        fi
        # Only hidden leftovers, which the panel does not list.
        [[ -z $(find "$APPS" -mindepth 1 ! -name '.*' ! -name firefox-esr.desktop) ]]
        rm -f "$APPS"/.firefox-esr.desktop.tessavor-*
    done
}

@test "runs killed at random moments never leave a mixed entry" {
    local fixture="$FIXTURES/entries/latin1-bytes.desktop" entry="$APPS/latin1-bytes.desktop"
    marked_copy_of "$fixture" "$BATS_TEST_TMPDIR/marked"
    cp "$fixture" "$entry"
    local i verb pgid
    for ((i = 0; i < 30; i++)); do
        verb=add
        ((i % 2)) && verb=delete
        setsid "$CHANGE" "$verb" "$entry" >/dev/null 2>&1 3>&- &
        pgid=$!
        sleep "0.0$((RANDOM % 10))$((RANDOM % 10))"
        kill -KILL -- "-$pgid" 2>/dev/null || true
        wait "$pgid" || true
        cmp -s "$fixture" "$entry" || cmp -s "$BATS_TEST_TMPDIR/marked" "$entry" ||
            { echo "round $i ($verb): mixed entry"; return 1; }
    done
    "$CHANGE" delete "$entry"
    cmp "$fixture" "$entry"
}

@test "a second run waits for the first one to finish" {
    local fixture="$FIXTURES/entries/crlf-wine.desktop" entry="$APPS/crlf-wine.desktop"
    local hooks="$BATS_TEST_TMPDIR/hooks" first second
    cp "$fixture" "$entry"
    make_stop_hook "$hooks" mv 1
    PATH="$hooks:$PATH" "$CHANGE" add "$entry" >/dev/null 2>&1 3>&- &
    first=$!
    wait_for_file "$hooks/stopped"
    "$CHANGE" delete "$entry" >/dev/null 2>&1 3>&- &
    second=$!
    sleep 1
    # Without the lock the delete would have found nothing to do and ended,
    # and the add would then leave the entry marked.
    kill -0 "$second"
    cmp "$fixture" "$entry"
    kill -CONT "$(cat "$hooks/stopped")"
    wait "$first"
    wait "$second"
    cmp "$fixture" "$entry"
}

@test "many concurrent runs leave one consistent entry" {
    local fixture="$FIXTURES/entries/quoted-args.desktop" entry="$APPS/quoted-args.desktop"
    marked_copy_of "$fixture" "$BATS_TEST_TMPDIR/marked"
    cp "$fixture" "$entry"
    local i pids=()
    for ((i = 0; i < 12; i++)); do
        if ((i % 2)); then
            "$CHANGE" delete "$entry" 3>&- &
        else
            "$CHANGE" add "$entry" 3>&- &
        fi
        pids+=($!)
    done
    for i in "${pids[@]}"; do wait "$i"; done
    cmp -s "$fixture" "$entry" || cmp -s "$BATS_TEST_TMPDIR/marked" "$entry"
    [[ $(grep -c '^X-Tessavor-Saved-Exec=' "$entry") -le 1 ]]
}

# An entry this user cannot write: root drops to nobody, a plain user makes
# the entry and the folder read-only.
setup_unwritable_entry() {
    printf '[Desktop Entry]\nName=Locked\nExec=locked %%f\n' >"$APPS/locked.desktop"
    chmod 644 "$APPS/locked.desktop"
    if ((EUID != 0)); then
        chmod 444 "$APPS/locked.desktop"
        chmod 555 "$APPS"
    fi
}

teardown() {
    chmod 755 "$APPS"
    if [[ -n ${PUBLIC:-} ]]; then rm -rf "$PUBLIC"; fi
}

# A scratch folder that the dropped user can reach, unlike bats' own.
make_public_dir() {
    PUBLIC=$(mktemp -d /tmp/vekpc-public.XXXXXX)
    chmod 755 "$PUBLIC"
}

@test "without pkexec an unprivileged run fails cleanly and touches nothing" {
    setup_unwritable_entry
    make_public_dir
    local bin="$PUBLIC/bin" before
    path_without "$bin" pkexec
    before=$(manifest "$APPS")
    local -a drop
    mapfile -t drop < <(as_other_user_cmd)
    run --separate-stderr "${drop[@]}" env PATH="$bin" "$CHANGE" add "$APPS/locked.desktop"
    [[ $status -ne 0 ]]
    [[ $stderr == *"pkexec is not available"* ]]
    [[ $(manifest "$APPS") == "$before" ]]
}

@test "an unprivileged run asks pkexec to run it again with the same arguments" {
    setup_unwritable_entry
    make_public_dir
    local bin="$PUBLIC/bin" log="$PUBLIC/pkexec.log" before
    path_without "$bin" pkexec
    # Stands in for pkexec: records what it was asked and declines, as when
    # the user dismisses the authentication dialog.
    printf '#!/bin/bash\nprintf "%%s\\n" "$@" >"%s"\nexit 126\n' "$log" >"$bin/pkexec"
    chmod 755 "$bin/pkexec"
    : >"$log"
    chmod 666 "$log"
    before=$(manifest "$APPS")
    local -a drop
    mapfile -t drop < <(as_other_user_cmd)
    for verb in add delete; do
        run "${drop[@]}" env PATH="$bin" "$CHANGE" "$verb" "$APPS/locked.desktop"
        [[ $status -eq 126 ]]
        [[ $(cat "$log") == "$(readlink -f "$CHANGE")"$'\n'"$verb"$'\n'"$APPS/locked.desktop" ]]
        [[ $(manifest "$APPS") == "$before" ]]
    done
}

@test "an entry this user cannot even read goes the privilege path too" {
    ((EUID == 0)) || skip "needs another owner for the entry"
    printf '[Desktop Entry]\nExec=secret\n' >"$APPS/secret.desktop"
    chmod 600 "$APPS/secret.desktop"
    make_public_dir
    local bin="$PUBLIC/bin"
    path_without "$bin" pkexec
    run --separate-stderr setpriv --reuid=65534 --regid=65534 --clear-groups \
        env PATH="$bin" "$CHANGE" add "$APPS/secret.desktop"
    [[ $status -ne 0 ]]
    [[ $stderr == *"pkexec is not available"* ]]
}
