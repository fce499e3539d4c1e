#!/usr/bin/env bats
# change_file.sh as installed (a link to the change program): the blacklist
# marker, the exact restore, rejected input, atomic replacement, the lock,
# the registry and the privilege path. Run by CTest in a sandbox seeded from
# the install stage.

# shellcheck disable=SC2154  # bats run sets stderr
bats_require_minimum_version 1.5.0
load helpers

setup_file() {
    [[ -x $CHANGE_BIN ]] || { echo "no $CHANGE_BIN: run through ctest (sandbox-run --stage)" >&2; return 1; }
    # The path the panel runs is the compiled program itself.
    [[ $(readlink -f "$CHANGE") == "$CHANGE_BIN" ]]
}

setup() {
    rm -rf "${APPS:?}"/* "$APPS"/.[!.]* "${STATE:?}"/* "$STATE"/.[!.]* "${SERVICES:?}"/* "$SERVICES"/.[!.]*
    chmod 755 "$APPS" "$STATE" "$SERVICES"
}

teardown() {
    chmod 755 "$APPS" "$SERVICES"
    if [[ -n ${PUBLIC:-} ]]; then rm -rf "$PUBLIC"; fi
}

# A copy of the entry as "add" leaves it, made in a scratch folder run.
marked_copy_of() {
    local fixture=$1 out=$2
    cp "$fixture" "$APPS/ref.desktop"
    "$CHANGE" add "$APPS/ref.desktop"
    mv "$APPS/ref.desktop" "$out"
    rm -f "$STATE/blacklist"
}

@test "add blocks what it should, a second add changes nothing, delete restores byte for byte" {
    local fixture name entry
    for fixture in "$FIXTURES"/entries/*.desktop; do
        name=${fixture##*/}
        entry="$APPS/$name"
        cp "$fixture" "$entry"

        run --separate-stderr "$CHANGE" add "$entry"
        [[ $status -eq 0 ]] || { echo "$name: add failed: $stderr"; return 1; }
        [[ $(panel_first_exec "$entry") == "Exec=warning_dialog" ]] ||
            { echo "$name: first Exec line after add: $(panel_first_exec "$entry")"; return 1; }
        diff "$FIXTURES/marked/$name" "$entry" ||
            { echo "$name: add did not give fixtures/marked/$name"; return 1; }

        run "$CHANGE" add "$entry"
        [[ $status -eq 0 ]] && cmp "$entry" "$FIXTURES/marked/$name" ||
            { echo "$name: second add changed the entry"; return 1; }

        run --separate-stderr "$CHANGE" delete "$entry"
        [[ $status -eq 0 ]] || { echo "$name: delete failed: $stderr"; return 1; }
        cmp "$fixture" "$entry" || { echo "$name: not restored"; return 1; }

        run "$CHANGE" delete "$entry"
        [[ $status -eq 0 ]] && cmp "$fixture" "$entry" ||
            { echo "$name: second delete changed the entry"; return 1; }
    done
}

@test "entries marked by the old change script still delete to the original" {
    local entry="$APPS/old.desktop"
    # As the shell script left them: only the first Exec line replaced.
    printf '[Desktop Entry]\nExec=warning_dialog\nX-Tessavor-Saved-Exec=Exec=app %%U\n\n[Desktop Action a]\nExec=app -a\n' >"$entry"
    "$CHANGE" delete "$entry"
    [[ $(cat "$entry") == $'[Desktop Entry]\nExec=app %U\n\n[Desktop Action a]\nExec=app -a' ]]
    printf '[Desktop Entry]\r\nExec=warning_dialog\r\nX-Tessavor-Saved-Exec=\r\nName=x' >"$entry"
    "$CHANGE" delete "$entry"
    cmp "$entry" <(printf '[Desktop Entry]\r\nName=x')
}

@test "entries blocked by the previous build delete to the original, and add writes the current form" {
    local old name entry
    # fixtures/marked-v1: what the previous build's add wrote, with the kept
    # lines as X-Tessavor-Saved-<key>=<line>.
    for old in "$FIXTURES"/marked-v1/*.desktop; do
        name=${old##*/}
        entry="$APPS/$name"
        cp "$old" "$entry"
        "$CHANGE" delete "$entry"
        cmp "$FIXTURES/entries/$name" "$entry" || { echo "$name: old form not restored"; return 1; }
        cp "$old" "$entry"
        # reapply (the package's postinst) and add take it to the current form.
        "$CHANGE" add "$entry"
        cmp "$FIXTURES/marked/$name" "$entry" || { echo "$name: not in the current form"; return 1; }
        "$CHANGE" delete "$entry"
        cmp "$FIXTURES/entries/$name" "$entry" || { echo "$name: not restored"; return 1; }
    done
}

# Lines of a blocked entry that a match for "Exec=" (any case, anywhere on the
# line, as Debian's update-mime reads entries) or for a key Exec, Exec[xx] or
# TryExec with blanks around "=" takes for a command, in the main and action
# groups, whose value is not warning_dialog.
commands_left() {
    awk '
        { sub(/\r$/, "") }
        /^[ \t]*\[/ { group = $0; sub(/^[ \t]*\[/, "", group); sub(/\][^]]*$/, "", group)
                      launcher = group == "Desktop Entry" || group ~ /^Desktop Action /; next }
        !launcher { next }
        tolower($0) ~ /exec=/ { v = $0; sub(/.*[Ee][Xx][Ee][Cc]=/, "", v)
                                if (v != "warning_dialog") { print; next } }
        /^[ \t]*(Try)?Exec[ \t]*(\[[^]]*\])?[ \t]*=/ { v = $0; sub(/^[^=]*=[ \t]*/, "", v)
                                if (v != "warning_dialog") print }
        /^[ \t]*DBusActivatable[ \t]*=/ { v = $0; sub(/^[^=]*=[ \t]*/, "", v); sub(/[ \t]*$/, "", v)
                                if (v != "false") print }
    ' "$1"
}

@test "a blocked entry has no line that a launcher or a substring match reads as the program" {
    local fixture name left
    for fixture in "$FIXTURES"/entries/*.desktop; do
        name=${fixture##*/}
        cp "$fixture" "$APPS/$name"
        "$CHANGE" add "$APPS/$name"
        # Entries without a group (lone CR endings) hold no launcher line.
        left=$(commands_left "$APPS/$name")
        [[ -z $left ]] || { echo "$name still has: $left"; return 1; }
        grep -q '^X-Tessavor-Saved-Line-[0-9]*=' "$APPS/$name" ||
            { echo "$name: nothing kept"; return 1; }
    done
    # The check itself finds what it is for.
    printf '[Desktop Entry]\nExec=warning_dialog\nX-Tessavor-Saved-Exec=Exec=app\n' >"$APPS/old.desktop"
    [[ $(commands_left "$APPS/old.desktop") == X-Tessavor-Saved-Exec=Exec=app ]]
    printf '[Desktop Entry]\nDBusActivatable = true\n' >"$APPS/bus.desktop"
    [[ -n $(commands_left "$APPS/bus.desktop") ]]
}

@test "TryExec and localised Exec lines are blocked and kept like Exec, other groups left alone" {
    local entry="$APPS/localised-exec.desktop"
    cp "$FIXTURES/entries/localised-exec.desktop" "$entry"
    "$CHANGE" add "$entry"
    grep -qx 'TryExec=warning_dialog' "$entry"
    grep -qx 'Exec\[de\]=warning_dialog' "$entry"
    grep -qx 'Exec\[sr@latin\]=warning_dialog' "$entry"
    grep -qx 'Exec\[\$e\]=warning_dialog' "$entry"
    [[ $(grep -cx 'Exec\[de\]=warning_dialog' "$entry") -eq 2 ]]
    grep -qx 'X-Tessavor-Saved-Line-4=  Exec\[sr@latin\] %3D loc-app --sr' "$entry"
    [[ $(sed -n '/^\[X-Other\]/,$p' "$entry") == $'[X-Other]\nExec[de]=kept-as-is\nTryExec=kept-as-is' ]]
    # Unique keys within each group, which desktop-file-validate requires.
    if command -v desktop-file-validate >/dev/null; then
        run desktop-file-validate "$entry"
        [[ $output != *"multiple keys"* ]] || { echo "$output"; return 1; }
    fi
    "$CHANGE" delete "$entry"
    cmp "$FIXTURES/entries/localised-exec.desktop" "$entry"
}

@test "DBusActivatable with blanks around = is switched off" {
    local entry="$APPS/dbus-blanks.desktop"
    cp "$FIXTURES/entries/dbus-blanks.desktop" "$entry"
    run --separate-stderr "$CHANGE" add "$entry"
    [[ $status -eq 0 ]]
    grep -qx 'DBusActivatable=false' "$entry"
    ! grep -q '^DBusActivatable *= *true' "$entry"
}

@test "the saved line is not read by the panel and its keys are unchanged" {
    local entry="$APPS/firefox-esr.desktop" key
    cp "$FIXTURES/entries/firefox-esr.desktop" "$entry"
    "$CHANGE" add "$entry"
    for key in Name 'Name\[zh_CN\]' Comment 'Comment\[zh_CN\]' Icon NoDisplay OnlyShowIn; do
        diff <(grep "^$key=" "$FIXTURES/entries/firefox-esr.desktop") <(grep "^$key=" "$entry")
    done
    grep -qx 'X-Tessavor-Saved-Line-2=Exec%3D/usr/lib/firefox-esr/firefox-esr %25u' "$entry"
    [[ $(grep -c '^Exec=' "$entry") -eq 3 ]]
    grep -qx 'TryExec=warning_dialog' "$entry"
}

@test "an entry without Exec gets the marker in its main group, delete removes it" {
    local entry="$APPS/dbus-no-exec.desktop"
    cp "$FIXTURES/entries/dbus-no-exec.desktop" "$entry"
    "$CHANGE" add "$entry"
    [[ $(sed -n 1,3p "$entry") == $'[Desktop Entry]\nExec=warning_dialog\nX-Tessavor-Saved-Line-1=' ]]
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
    run ! panel_blacklisted "$entry"
}

@test "delete leaves no entry that the panel still reads as blacklisted" {
    local entry="$APPS/twice.desktop"
    # Marked with a trailing "=..." (still blacklisted for the panel), then by us.
    printf '[Desktop Entry]\nExec=warning_dialog=old\nExec=app\n' >"$entry"
    "$CHANGE" add "$entry"
    panel_blacklisted "$entry"
    run --separate-stderr "$CHANGE" delete "$entry"
    [[ $status -eq 0 ]]
    run ! panel_blacklisted "$entry"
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
    mkfifo "$APPS/fifo.desktop"
    # An entry is a few kB; one just over 1 MiB is refused, not rewritten.
    { printf '[Desktop Entry]\nExec=big\nComment='; head -c 1048576 /dev/zero | tr '\0' x; } >"$APPS/big.desktop"
    local before case
    before=$(manifest "$APPS" "$BATS_TEST_TMPDIR/elsewhere")

    local -a cases=(
        ""
        "add"
        "reapply|$APPS/app.desktop"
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
        "add|$APPS/fifo.desktop"
        "add|$APPS/missing.desktop"
        "add|$APPS/"
        "add|$APPS"
        "add|$APPS/nul.desktop"
        "add|$APPS/big.desktop"
    )
    for case in "${cases[@]}"; do
        local -a args=()
        [[ -n $case ]] && IFS='|' read -r -a args <<<"$case"
        run --separate-stderr timeout 20 "$CHANGE" "${args[@]}"
        [[ $status -ne 0 && $status -ne 124 ]] || { echo "accepted or hung: ${args[*]}"; return 1; }
        [[ $stderr == "change_file.sh: "* ]] || { echo "no message for: ${args[*]}"; return 1; }
        [[ $(manifest "$APPS" "$BATS_TEST_TMPDIR/elsewhere") == "$before" ]] ||
            { echo "changed files: ${args[*]}"; return 1; }
    done
    run --separate-stderr "$CHANGE" add "$APPS/big.desktop"
    [[ $stderr == *"larger than 1 MiB"* ]]
}

@test "as root, a folder or entry that others can change is refused" {
    ((EUID == 0)) || skip "a plain user's folder is its own"
    local entry="$APPS/app.desktop" mode before
    printf '[Desktop Entry]\nExec=app\n' >"$entry"
    # mode of the folder, owner of the folder, mode of the entry
    # 757: others can write, the group cannot.
    local -a cases=("775 0 644" "777 0 644" "757 0 644" "1777 0 644" "755 65534 644" "755 0 664"
        "755 0 666" "755 0 646")
    for case in "${cases[@]}"; do
        read -r mode owner emode <<<"$case"
        chmod "$mode" "$APPS"
        chown "$owner" "$APPS"
        chmod "$emode" "$entry"
        before=$(manifest "$APPS")
        run --separate-stderr "$CHANGE" add "$entry"
        [[ $status -ne 0 ]] || { echo "accepted with $case"; return 1; }
        [[ $stderr == *"others"* ]] || { echo "no reason for $case: $stderr"; return 1; }
        [[ $(manifest "$APPS") == "$before" ]] || { echo "changed with $case"; return 1; }
    done
    chown 0 "$APPS"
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

# Every system call of one add, in order, from a trace of it.
traced_calls() {
    strace -qq -o "$BATS_TEST_TMPDIR/trace" "$CHANGE" add "$1" >/dev/null 2>&1
    sed -nE 's/^([a-z0-9_]+)\(.*/\1/p' "$BATS_TEST_TMPDIR/trace"
}

@test "a run killed at any system call leaves the old entry or the new one, and no leftover" {
    local fixture="$FIXTURES/entries/firefox-esr.desktop" entry="$APPS/firefox-esr.desktop"
    marked_copy_of "$fixture" "$BATS_TEST_TMPDIR/marked"
    cp "$fixture" "$entry"
    local -a calls
    # strace cannot stop its own start of the program, the first execve.
    mapfile -t calls < <(traced_calls "$entry" | tail -n +2)
    ((${#calls[@]} > 20))
    declare -A seen=()
    local call nth want=old olds=0 news=0
    for call in "${calls[@]}"; do
        nth=$((${seen[$call]:-0} + 1))
        seen[$call]=$nth
        cp "$fixture" "$entry"
        rm -f "$STATE/blacklist"
        run strace -qq -o /dev/null -e inject="$call:signal=KILL:when=$nth" "$CHANGE" add "$entry"
        [[ $status -eq 137 ]] || { echo "not killed at $call #$nth: $status"; return 1; }
        if cmp -s "$fixture" "$entry"; then
            [[ $want == old ]] || { echo "killed at $call #$nth: old entry after the new one"; return 1; }
            olds=$((olds + 1))
        elif cmp -s "$BATS_TEST_TMPDIR/marked" "$entry"; then
            want=new
            news=$((news + 1))
        else
            echo "killed at $call #$nth: neither the old entry nor the new one"
            return 1
        fi
        # Only hidden leftovers, which the panel does not list, and the next
        # run removes them.
        [[ -z $(find "$APPS" -mindepth 1 ! -name '.*' ! -name firefox-esr.desktop) ]]
        "$CHANGE" add "$entry"
        [[ -z $(find "$APPS" "$STATE" -name '.*') ]] ||
            { echo "killed at $call #$nth: left $(find "$APPS" "$STATE" -name '.*')"; return 1; }
    done
    echo "old $olds, new $news"
    ((olds > 0 && news > 0))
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
        sleep "0.00$((RANDOM % 10))"
        kill -KILL -- "-$pgid" 2>/dev/null || true
        wait "$pgid" || true
        cmp -s "$fixture" "$entry" || cmp -s "$BATS_TEST_TMPDIR/marked" "$entry" ||
            { echo "round $i ($verb): mixed entry"; return 1; }
    done
    "$CHANGE" delete "$entry"
    cmp "$fixture" "$entry"
}

# Runs the change program stopped at the given call under strace, in the
# background; sets STOPPED once it has stopped there. strace stops it briefly
# at every call, so only a stop that lasts counts; the injected stop may still
# be on its way even then, which resume_until_ended allows for.
start_stopped_at() {
    local call=$1
    shift
    # STOP_WHEN: at the call's nth run; STOP_STDERR: where the run's messages go.
    strace -qq -o /dev/null -e inject="$call:signal=STOP:when=${STOP_WHEN:-1}" "$CHANGE" "$@" \
        >/dev/null 2>"${STOP_STDERR:-/dev/null}" 3>&- &
    TRACER=$!
    wait_stop_held pgrep -P "$TRACER" || { echo "the run never stopped at $call"; return 1; }
}

# Starts COMMAND... (a flock that takes a lock and runs what follows) in a
# process group of its own and returns once the lock is held; HOLDER is the
# group. A fixed sleep instead loses the race on a loaded machine.
hold_lock() {
    local ready i
    ready=/run/vek-tessavor/tmp/.held-$BASHPID-$RANDOM
    # shellcheck disable=SC2016  # expanded by the inner sh
    setsid "$@" sh -c ': >"$0"; exec sleep 60' "$ready" 3>&- &
    HOLDER=$!
    for ((i = 0; i < 400; i++)); do
        [[ -e $ready ]] && { rm -f "$ready"; return 0; }
        sleep 0.05
    done
    echo "the lock holder never got its lock" >&2
    return 1
}

@test "an entry swapped for a link between the look and the open is refused, not followed" {
    local entry="$APPS/race.desktop" outside="$BATS_TEST_TMPDIR/outside.desktop" call nth
    printf '[Desktop Entry]\nName=Race\nExec=race\n' >"$entry"
    printf '[Desktop Entry]\nName=Outside\nExec=outside\n' >"$outside"
    cp "$outside" "$BATS_TEST_TMPDIR/outside.before"
    # The system call right before the run opens the entry, and its count.
    strace -qq -o "$BATS_TEST_TMPDIR/trace" "$CHANGE" add "$entry" >/dev/null 2>&1
    read -r call nth < <(awk '
        match($0, /^[a-z0-9_]+\(/) {
            name = substr($0, 1, RLENGTH - 1)
            if (name == "openat" && index($0, "\"race.desktop\", O_RDONLY")) { print last, count[last]; exit }
            count[name]++; last = name
        }' "$BATS_TEST_TMPDIR/trace")
    [[ -n $call ]] || { echo "no open of the entry in the trace"; return 1; }
    printf '[Desktop Entry]\nName=Race\nExec=race\n' >"$entry"
    rm -f "$STATE/blacklist"
    STOP_WHEN=$nth STOP_STDERR="$BATS_TEST_TMPDIR/stderr" start_stopped_at "$call" add "$entry"
    rm "$entry"
    ln -s "$outside" "$entry"
    resume_until_ended "$STOPPED"
    local status=0
    wait "$TRACER" || status=$?
    [[ $status -ne 0 ]] || { echo "the link was accepted"; return 1; }
    grep -q "refusing a symbolic link" "$BATS_TEST_TMPDIR/stderr" ||
        { echo "stopped at $call #$nth; said: $(cat "$BATS_TEST_TMPDIR/stderr")"; return 1; }
    [[ -L $entry ]]
    cmp "$BATS_TEST_TMPDIR/outside.before" "$outside"
}

@test "a link planted at the change lock is refused and changes no other file's mode" {
    local entry="$APPS/app.desktop" target="$BATS_TEST_TMPDIR/target" before
    printf '[Desktop Entry]\nExec=app\n' >"$entry"
    # A file of the program's user, as root's would be for root.
    printf 'not a lock\n' >"$target"
    chmod 644 "$target"
    ln -s "$target" "$STATE/lock"
    before=$(manifest "$APPS")
    run --separate-stderr "$CHANGE" add "$entry"
    [[ $status -ne 0 && $stderr == *"change lock"* ]] || { echo "$status: $stderr"; return 1; }
    [[ $(stat -c %a "$target") == 644 ]] || { echo "the lock's target got mode $(stat -c %a "$target")"; return 1; }
    [[ $(cat "$target") == "not a lock" && -L $STATE/lock ]]
    [[ $(manifest "$APPS") == "$before" ]]
}

@test "a run killed at any system call leaves the registry as it was or as it should be" {
    local entry="$APPS/new.desktop" before after
    printf '[Desktop Entry]\nExec=new\n' >"$APPS/kept.desktop"
    printf '[Desktop Entry]\nExec=new\n' >"$entry"
    "$CHANGE" add "$APPS/kept.desktop"
    cp "$STATE/blacklist" "$BATS_TEST_TMPDIR/registry.before"
    local -a calls
    mapfile -t calls < <(traced_calls "$entry" | tail -n +2)
    cp "$STATE/blacklist" "$BATS_TEST_TMPDIR/registry.after"
    ! cmp -s "$BATS_TEST_TMPDIR/registry.before" "$BATS_TEST_TMPDIR/registry.after" ||
        { echo "the traced run did not change the registry"; return 1; }
    declare -A seen=()
    local call nth
    for call in "${calls[@]}"; do
        nth=$((${seen[$call]:-0} + 1))
        seen[$call]=$nth
        printf '[Desktop Entry]\nExec=new\n' >"$entry"
        cp "$BATS_TEST_TMPDIR/registry.before" "$STATE/blacklist"
        run strace -qq -o /dev/null -e inject="$call:signal=KILL:when=$nth" "$CHANGE" add "$entry"
        [[ $status -eq 137 ]] || { echo "not killed at $call #$nth: $status"; return 1; }
        cmp -s "$BATS_TEST_TMPDIR/registry.before" "$STATE/blacklist" ||
            cmp -s "$BATS_TEST_TMPDIR/registry.after" "$STATE/blacklist" ||
            { echo "killed at $call #$nth: registry is now: $(cat "$STATE/blacklist")"; return 1; }
    done
}

@test "a second run waits for the first one to end" {
    local fixture="$FIXTURES/entries/crlf-wine.desktop" entry="$APPS/crlf-wine.desktop" second
    marked_copy_of "$fixture" "$BATS_TEST_TMPDIR/marked"
    cp "$fixture" "$entry"
    # Stopped right after its swap, before it has read the entry back.
    start_stopped_at renameat2 add "$entry"
    "$CHANGE" delete "$entry" >/dev/null 2>&1 3>&- &
    second=$!
    sleep 1
    # Without the lock the delete would have restored the entry by now, and
    # the add would fail its read-back.
    kill -0 "$second"
    cmp "$BATS_TEST_TMPDIR/marked" "$entry"
    resume_until_ended "$STOPPED"
    wait "$TRACER"
    wait "$second"
    cmp "$fixture" "$entry"
}

@test "another user's lock on the folder holds up no change" {
    local entry="$APPS/app.desktop" holder
    printf '[Desktop Entry]\nExec=app\n' >"$entry"
    local -a drop
    mapfile -t drop < <(as_other_user_cmd)
    hold_lock "${drop[@]}" flock -s "$APPS"
    holder=$HOLDER
    run --separate-stderr timeout 8 "$CHANGE" add "$entry"
    kill -- "-$holder"
    [[ $status -eq 0 ]] || { echo "status $status: $stderr"; return 1; }
    panel_blacklisted "$entry"
    # The change lock is a file of the program's user alone.
    [[ $(stat -c '%a %u' "$STATE/lock") == "600 $EUID" ]]
    if ((EUID == 0)); then
        run "${drop[@]}" flock -n "$STATE/lock" true
        [[ $status -ne 0 ]]
    fi
}

@test "a change lock held past the bound ends the run with a message, nothing changed" {
    local entry="$APPS/app.desktop" holder before
    printf '[Desktop Entry]\nExec=app\n' >"$entry"
    "$CHANGE" add "$entry"
    before=$(manifest "$APPS")
    hold_lock flock "$STATE/lock"
    holder=$HOLDER
    run --separate-stderr timeout 25 "$CHANGE" delete "$entry"
    kill -- "-$holder"
    [[ $status -ne 0 && $status -ne 124 ]]
    [[ $stderr == *"held the change lock"* ]]
    [[ $(manifest "$APPS") == "$before" ]]
}

# Whether the process ends (or is a zombie) within five seconds.
ends_soon() {
    local i
    for ((i = 0; i < 100; i++)); do
        [[ -e /proc/$1 && $(ps -o stat= -p "$1") != Z* ]] || return 0
        sleep 0.05
    done
    return 1
}

@test "an ending signal, waiting for the lock or inside the rewrite, ends the run whole" {
    local fixture="$FIXTURES/entries/quoted-args.desktop" entry="$APPS/quoted-args.desktop"
    marked_copy_of "$fixture" "$BATS_TEST_TMPDIR/marked"
    local holder sig call run
    for sig in TERM INT HUP; do
        cp "$fixture" "$entry"
        hold_lock flock "$STATE/lock"
        holder=$HOLDER
        "$CHANGE" add "$entry" 3>&- &
        run=$!
        sleep 0.3
        kill "-$sig" "$run"
        ends_soon "$run" || { echo "$sig while waiting: still running"; return 1; }
        wait "$run" || true
        kill -- "-$holder"
        cmp "$fixture" "$entry"
    done
    # Stopped with its temporary file written, then signalled: it finishes
    # the swap and ends, leaving the new entry and nothing else.
    for call in fsync renameat2; do
        cp "$fixture" "$entry"
        rm -f "$STATE/blacklist"
        start_stopped_at "$call" add "$entry"
        kill -TERM "$STOPPED"
        resume_until_ended "$STOPPED" || { echo "TERM at $call: still running"; return 1; }
        wait "$TRACER" || true
        cmp -s "$BATS_TEST_TMPDIR/marked" "$entry" || cmp -s "$fixture" "$entry" ||
            { echo "TERM at $call: mixed entry"; return 1; }
        [[ -z $(find "$APPS" "$STATE" -name '.*') ]] || { echo "TERM at $call: leftover"; return 1; }
    done
}

@test "an entry near the size bound and thousands of marker lines take no time worth a bound" {
    local entry="$APPS/many.desktop" i
    {
        printf '[Desktop Entry]\n'
        for ((i = 0; i < 4000; i++)); do
            printf 'Exec=warning_dialog\nX-Tessavor-Saved-Exec=Exec=app-%d\n' "$i"
        done
    } >"$entry"
    run timeout 20 "$CHANGE" delete "$entry"
    [[ $status -eq 0 ]]
    [[ $(grep -c '^Exec=app-' "$entry") -eq 4000 ]]
    { printf '[Desktop Entry]\nExec=app\nComment='; head -c 1000000 /dev/zero | tr '\0' y; printf '\n'; } >"$entry"
    cp "$entry" "$BATS_TEST_TMPDIR/big"
    run timeout 20 "$CHANGE" add "$entry"
    [[ $status -eq 0 ]]
    run timeout 20 "$CHANGE" delete "$entry"
    [[ $status -eq 0 ]]
    cmp "$BATS_TEST_TMPDIR/big" "$entry"
}

@test "a writer that replaces the entry meanwhile is never undone" {
    local entry="$APPS/pkg.desktop" writer reverted
    printf '[Desktop Entry]\nName=Pkg\nExec=pkg-0\n' >"$entry"
    # A package upgrade: each version is written beside the entry and renamed
    # over it, without the change lock. Before writing the next one it looks
    # whether its last version is still there (marked or not); a swap undone
    # shows the older one for a moment, so it looks twice.
    (
        reverted=0
        for ((v = 1; v <= 100; v++)); do
            if ((v > 1)) && ! grep -q "pkg-$((v - 1))\$" "$entry"; then
                sleep 0.05
                grep -q "pkg-$((v - 1))\$" "$entry" || reverted=$((reverted + 1))
            fi
            printf '[Desktop Entry]\nName=Pkg\nExec=pkg-%d\n' "$v" >"$APPS/.pkg.dpkg-new"
            mv "$APPS/.pkg.dpkg-new" "$entry"
            sleep 0.02
        done
        echo "$reverted" >"$BATS_TEST_TMPDIR/reverted"
    ) &
    writer=$!
    # Slowed down at the swap, so that the writer lands between read and swap.
    local runs=0
    while kill -0 "$writer" 2>/dev/null; do
        strace -qq -o /dev/null -e inject=renameat2:delay_enter=30000:when=1 \
            "$CHANGE" add "$entry" 2>>"$BATS_TEST_TMPDIR/stderr" || true
        runs=$((runs + 1))
    done
    wait "$writer"
    "$CHANGE" add "$entry"
    reverted=$(cat "$BATS_TEST_TMPDIR/reverted")
    echo "runs $runs, reverted $reverted, started over $(grep -c 'starting over' "$BATS_TEST_TMPDIR/stderr")"
    [[ $reverted -eq 0 ]]
    grep -qx 'X-Tessavor-Saved-Line-1=Exec%3Dpkg-100' "$entry"
    # The writer did land in the window.
    grep -q 'starting over' "$BATS_TEST_TMPDIR/stderr"
}

@test "the caller's environment changes nothing the program does" {
    local fixture="$FIXTURES/entries/firefox-esr.desktop" entry="$APPS/firefox-esr.desktop"
    local bin="$BATS_TEST_TMPDIR/bin" log="$BATS_TEST_TMPDIR/ran" prog
    mkdir -p "$bin"
    # Every program a shell script might call, recording that it ran.
    for prog in bash sh env mv cp flock mktemp chown chmod sync stat cat awk sed rm pkexec; do
        printf '#!/bin/sh\necho %s >>%s\n' "$prog" "$log" >"$bin/$prog"
        chmod 755 "$bin/$prog"
    done
    printf 'echo BASH_ENV >>%s\n' "$log" >"$BATS_TEST_TMPDIR/bash_env"
    cp "$fixture" "$entry"
    marked_copy_of "$fixture" "$BATS_TEST_TMPDIR/marked"
    cp "$fixture" "$entry"
    run env -i PATH="$bin" BASH_ENV="$BATS_TEST_TMPDIR/bash_env" ENV="$BATS_TEST_TMPDIR/bash_env" \
        "$CHANGE" add "$entry"
    [[ $status -eq 0 ]]
    cmp "$BATS_TEST_TMPDIR/marked" "$entry"
    (umask 777 && "$CHANGE" delete "$entry")
    cmp "$fixture" "$entry"
    [[ $(stat -c %a "$STATE/blacklist") == 644 ]]
    [[ ! -e $log ]] || { echo "ran: $(cat "$log")"; return 1; }
}

@test "the registry follows add and delete and survives a missing entry" {
    local a="$APPS/a.desktop" b="$APPS/b.desktop"
    printf '[Desktop Entry]\nExec=a\n' >"$a"
    printf '[Desktop Entry]\nExec=b\n' >"$b"
    "$CHANGE" add "$a"
    "$CHANGE" add "$b"
    "$CHANGE" add "$a"
    [[ $(cat "$STATE/blacklist") == $'a.desktop\nb.desktop' ]]
    [[ $(stat -c '%a %u' "$STATE/blacklist") == "644 $EUID" ]]
    "$CHANGE" delete "$a"
    [[ $(cat "$STATE/blacklist") == b.desktop ]]
    "$CHANGE" delete "$b"
    [[ ! -s $STATE/blacklist ]]
}

@test "reapply blocks registered entries that an upgrade replaced; restore-all lifts every block" {
    local name
    for name in firefox-esr dbus-actions env-equals gone; do
        cp "$FIXTURES/entries/${name/gone/quoted-args}.desktop" "$APPS/$name.desktop"
        "$CHANGE" add "$APPS/$name.desktop"
    done
    cp "$FIXTURES/entries/env-equals.desktop" "$APPS/loose.desktop"
    # An upgrade puts the packaged entries back; one package went away.
    cp "$FIXTURES/entries/firefox-esr.desktop" "$APPS/firefox-esr.desktop"
    cp "$FIXTURES/entries/dbus-actions.desktop" "$APPS/dbus-actions.desktop"
    rm "$APPS/gone.desktop"
    local registry
    registry=$(cat "$STATE/blacklist")

    run "$CHANGE" reapply
    if ((EUID != 0)); then [[ $status -ne 0 && $output == *root* ]]; fi
    run --separate-stderr as_root "$CHANGE" reapply
    [[ $status -eq 0 ]] || { echo "reapply: $stderr"; return 1; }
    for name in firefox-esr dbus-actions env-equals; do
        cmp "$FIXTURES/marked/$name.desktop" "$APPS/$name.desktop"
    done
    cmp "$FIXTURES/entries/env-equals.desktop" "$APPS/loose.desktop"
    [[ $(cat "$STATE/blacklist") == "$registry" ]]

    # Reinstalled, the removed entry is blocked again.
    cp "$FIXTURES/entries/quoted-args.desktop" "$APPS/gone.desktop"
    as_root "$CHANGE" reapply
    cmp "$FIXTURES/marked/quoted-args.desktop" "$APPS/gone.desktop"

    as_root "$CHANGE" restore-all
    for name in firefox-esr dbus-actions env-equals; do
        cmp "$FIXTURES/entries/$name.desktop" "$APPS/$name.desktop"
    done
    cmp "$FIXTURES/entries/quoted-args.desktop" "$APPS/gone.desktop"
    [[ $(cat "$STATE/blacklist") == "$registry" ]]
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
    [[ $(grep -c '^X-Tessavor-Saved-Line-' "$entry") -le 2 ]]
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

@test "without pkexec an unprivileged run fails cleanly and touches nothing" {
    setup_unwritable_entry
    local before
    before=$(manifest "$APPS")
    local -a drop
    mapfile -t drop < <(as_other_user_cmd)
    run --separate-stderr with_pkexec /dev/null "${drop[@]}" "$CHANGE" add "$APPS/locked.desktop"
    [[ $status -ne 0 ]]
    [[ $stderr == *"pkexec is not available"* ]]
    [[ $(manifest "$APPS") == "$before" ]]
}

@test "an unprivileged run asks pkexec to run the fixed path again, with nothing from its caller" {
    setup_unwritable_entry
    make_public_dir
    local log="$PUBLIC/pkexec.log" before
    # Stands in for pkexec: records what it was asked and with which
    # environment, and declines as pkexec does when the user dismisses the
    # authentication dialog.
    printf '#!/bin/sh\nprintf "%%s\\n" "$@" >"%s"\nenv >"%s.env"\nexit 126\n' "$log" "$log" >"$PUBLIC/pkexec"
    # One in the caller's PATH, which must not be the one that runs.
    mkdir "$PUBLIC/path"
    printf '#!/bin/sh\necho "from PATH" >"%s"\n' "$log" >"$PUBLIC/path/pkexec"
    chmod 755 "$PUBLIC/pkexec" "$PUBLIC/path/pkexec"
    : >"$log"
    : >"$log.env"
    chmod 666 "$log" "$log.env"
    before=$(manifest "$APPS")
    local -a drop
    mapfile -t drop < <(as_other_user_cmd)
    for verb in add delete; do
        run with_pkexec "$PUBLIC/pkexec" "${drop[@]}" env PATH="$PUBLIC/path:$PATH" \
            TESSAVOR_CALLER=1 "$CHANGE" "$verb" "$APPS/locked.desktop"
        [[ $status -eq 126 ]]
        [[ $(cat "$log") == "$CHANGE"$'\n'"$verb"$'\n'"$APPS/locked.desktop" ]]
        [[ $(grep -c . "$log.env") -le 4 ]] && ! grep -q -e TESSAVOR_CALLER -e "PATH=$PUBLIC" "$log.env"
        [[ $(manifest "$APPS") == "$before" ]]
    done
}

@test "pkexec's refusals come back as one line the user can act on" {
    setup_unwritable_entry
    make_public_dir
    local case text want
    # what pkexec prints | what the program must say
    local -a cases=(
        "Error executing command as another user: Not authorized\n\nThis incident has been reported.|not authorized"
        "Error executing command as another user: No authentication agent found.|no polkit authentication agent"
        "Error creating textual authentication agent: Error opening current controlling terminal for the process (/dev/tty): No such device or address|no polkit authentication agent"
    )
    local -a drop
    mapfile -t drop < <(as_other_user_cmd)
    for case in "${cases[@]}"; do
        IFS='|' read -r text want <<<"$case"
        printf '#!/bin/sh\nprintf "%s\\n" >&2\nexit 127\n' "$text" >"$PUBLIC/pkexec"
        chmod 755 "$PUBLIC/pkexec"
        run -127 --separate-stderr with_pkexec "$PUBLIC/pkexec" "${drop[@]}" "$CHANGE" add "$APPS/locked.desktop"
        [[ $(grep -c . <<<"$stderr") -eq 1 && $stderr == *"$want"* ]] ||
            { echo "pkexec said: $text; the program: $stderr"; return 1; }
    done
    [[ $stderr == *polkit-gnome*lxpolkit*polkit-kde-agent* ]]
}

@test "an entry this user cannot even read goes the privilege path too" {
    ((EUID == 0)) || skip "needs another owner for the entry"
    printf '[Desktop Entry]\nExec=secret\n' >"$APPS/secret.desktop"
    chmod 600 "$APPS/secret.desktop"
    run --separate-stderr with_pkexec /dev/null setpriv --reuid=65534 --regid=65534 --clear-groups \
        "$CHANGE" add "$APPS/secret.desktop"
    [[ $status -ne 0 ]]
    [[ $stderr == *"pkexec is not available"* ]]
}

# D-Bus service files ------------------------------------------------------

# NAME.service with the bus name and Exec given, and a SystemdService line
# when a third argument names a unit.
write_service() {
    local file="$SERVICES/$1.service"
    printf '[D-BUS Service]\nName=%s\nExec=%s\n' "$2" "$3" >"$file"
    [[ -z ${4:-} ]] || printf 'SystemdService=%s\n' "$4" >>"$file"
}

@test "add blocks the entry's D-Bus service files, keeping them byte for byte; delete restores them" {
    local entry="$APPS/org.example.Fox.desktop" name
    printf '[Desktop Entry]\nType=Application\nName=Fox\nDBusActivatable=true\nExec=/opt/fox/bin/fox %%U\n[Desktop Action new]\nExec=true --new\n' >"$entry"
    # Named for the entry's ID, with a systemd unit; CRLF and no final newline.
    printf '[D-BUS Service]\r\nName=org.example.Fox\r\nExec=/opt/fox/bin/fox --gapplication-service\r\nSystemdService=fox.service' \
        >"$SERVICES/org.example.Fox.service"
    # Another file name with the entry's ID as its bus name.
    write_service other-name org.example.Fox /opt/fox/bin/fox-helper
    # Another bus name whose Exec starts the entry's program.
    write_service org.example.FoxSearch org.example.FoxSearch "/opt/fox/bin/fox --search"
    # The action's program, by another path to the same file (/bin/true is /usr/bin/true).
    write_service org.example.True org.example.True "/bin/true --x"
    # Not the entry's: another program, the same interpreter with another script.
    write_service org.example.Other org.example.Other /opt/other/bin/other
    write_service org.example.Py org.example.Py "/usr/bin/python3 /opt/py/other.py"
    cp -a "$SERVICES" "$BATS_TEST_TMPDIR/before"

    run --separate-stderr "$CHANGE" add "$entry"
    [[ $status -eq 0 ]] || { echo "add: $stderr"; return 1; }
    for name in org.example.Fox other-name org.example.FoxSearch org.example.True; do
        tr -d '\r' <"$SERVICES/$name.service" |
            grep -qx 'Exec=/usr/lib/vek-tessavor/warning_dialog --blocked-entry=org.example.Fox.desktop' ||
            { echo "$name not blocked:"; cat "$SERVICES/$name.service"; return 1; }
        [[ $(grep -c '^Exec' "$SERVICES/$name.service") -eq 1 ]]
        [[ -z $(grep -i 'exec *=' "$SERVICES/$name.service" | grep -v 'warning_dialog') ]]
    done
    ! grep -q '^SystemdService' "$SERVICES/org.example.Fox.service" ||
        { echo "SystemdService left on"; return 1; }
    grep -q '^X-Tessavor-Blocked-SystemdService=true' "$SERVICES/org.example.Fox.service"
    cmp "$BATS_TEST_TMPDIR/before/org.example.Other.service" "$SERVICES/org.example.Other.service"
    cmp "$BATS_TEST_TMPDIR/before/org.example.Py.service" "$SERVICES/org.example.Py.service"
    # A second add changes nothing.
    cp -a "$SERVICES" "$BATS_TEST_TMPDIR/blocked"
    "$CHANGE" add "$entry"
    diff -r "$BATS_TEST_TMPDIR/blocked" "$SERVICES"

    run --separate-stderr "$CHANGE" delete "$entry"
    [[ $status -eq 0 ]] || { echo "delete: $stderr"; return 1; }
    diff -r "$BATS_TEST_TMPDIR/before" "$SERVICES"
    [[ -z $(find "$SERVICES" -name '.*') ]]
}

@test "a service file two blocked entries start stays blocked until both are deleted" {
    printf '[Desktop Entry]\nExec=/opt/shared/bin/app --one\n' >"$APPS/one.desktop"
    printf '[Desktop Entry]\nExec=/opt/shared/bin/app --two\n' >"$APPS/two.desktop"
    write_service org.example.Shared org.example.Shared /opt/shared/bin/app
    cp "$SERVICES/org.example.Shared.service" "$BATS_TEST_TMPDIR/before"
    "$CHANGE" add "$APPS/one.desktop"
    "$CHANGE" add "$APPS/two.desktop"
    "$CHANGE" delete "$APPS/one.desktop"
    grep -q '^Exec=/usr/lib/vek-tessavor/warning_dialog' "$SERVICES/org.example.Shared.service"
    "$CHANGE" delete "$APPS/two.desktop"
    cmp "$BATS_TEST_TMPDIR/before" "$SERVICES/org.example.Shared.service"
}

@test "a service file that is a link is not followed: reported, the entry blocked all the same" {
    local entry="$APPS/org.example.Link.desktop"
    printf '[Desktop Entry]\nExec=/opt/link/bin/link\n' >"$entry"
    printf '[D-BUS Service]\nName=org.example.Link\nExec=/opt/link/bin/link\n' >"$BATS_TEST_TMPDIR/target"
    cp "$BATS_TEST_TMPDIR/target" "$BATS_TEST_TMPDIR/target.before"
    ln -s "$BATS_TEST_TMPDIR/target" "$SERVICES/org.example.Link.service"
    run --separate-stderr "$CHANGE" add "$entry"
    [[ $status -eq 1 && $stderr == *"symbolic link"* ]] || { echo "$status: $stderr"; return 1; }
    panel_blacklisted "$entry"
    [[ -L $SERVICES/org.example.Link.service ]]
    cmp "$BATS_TEST_TMPDIR/target.before" "$BATS_TEST_TMPDIR/target"
}

@test "delete and restore-all of an entry whose service file is a link succeed: nothing there was blocked" {
    local entry="$APPS/org.example.Link.desktop"
    printf '[Desktop Entry]\nExec=/opt/link/bin/link\n' >"$entry"
    cp "$entry" "$BATS_TEST_TMPDIR/entry.before"
    printf '[D-BUS Service]\nName=org.example.Link\nExec=/opt/link/bin/link\n' >"$BATS_TEST_TMPDIR/target"
    cp "$BATS_TEST_TMPDIR/target" "$BATS_TEST_TMPDIR/target.before"
    ln -s "$BATS_TEST_TMPDIR/target" "$SERVICES/org.example.Link.service"
    run "$CHANGE" add "$entry"
    [[ $status -eq 1 ]]
    run --separate-stderr "$CHANGE" delete "$entry"
    [[ $status -eq 0 && -z $stderr ]] || { echo "delete: $status: $stderr"; return 1; }
    cmp "$BATS_TEST_TMPDIR/entry.before" "$entry"
    # The package's prerm stops the removal when restore-all fails.
    "$CHANGE" add "$entry" || true
    run --separate-stderr as_root "$CHANGE" restore-all
    [[ $status -eq 0 && -z $stderr ]] || { echo "restore-all: $status: $stderr"; return 1; }
    cmp "$BATS_TEST_TMPDIR/entry.before" "$entry"
    [[ -L $SERVICES/org.example.Link.service ]]
    cmp "$BATS_TEST_TMPDIR/target.before" "$BATS_TEST_TMPDIR/target"
}

@test "reapply blocks a service file that an upgrade put back; restore-all restores it" {
    local entry="$APPS/org.example.Up.desktop"
    printf '[Desktop Entry]\nExec=/opt/up/bin/up\n' >"$entry"
    write_service org.example.Up org.example.Up /opt/up/bin/up up.service
    cp "$SERVICES/org.example.Up.service" "$BATS_TEST_TMPDIR/before"
    "$CHANGE" add "$entry"
    cp "$BATS_TEST_TMPDIR/before" "$SERVICES/org.example.Up.service"
    as_root "$CHANGE" reapply
    grep -q '^Exec=/usr/lib/vek-tessavor/warning_dialog' "$SERVICES/org.example.Up.service"
    as_root "$CHANGE" restore-all
    cmp "$BATS_TEST_TMPDIR/before" "$SERVICES/org.example.Up.service"
    ! panel_blacklisted "$entry"
}

@test "as root, a service folder or file that others can change is refused" {
    ((EUID == 0)) || skip "a plain user's folder is its own"
    local entry="$APPS/org.example.Sec.desktop" before
    printf '[Desktop Entry]\nExec=/opt/sec/bin/sec\n' >"$entry"
    write_service org.example.Sec org.example.Sec /opt/sec/bin/sec
    chmod 757 "$SERVICES"
    before=$(manifest "$APPS" "$SERVICES")
    run --separate-stderr "$CHANGE" add "$entry"
    [[ $status -ne 0 && $stderr == *others* ]] || { echo "$status: $stderr"; return 1; }
    [[ $(manifest "$APPS" "$SERVICES") == "$before" ]]
    chmod 755 "$SERVICES"
    chmod 646 "$SERVICES/org.example.Sec.service"
    run --separate-stderr "$CHANGE" add "$entry"
    [[ $status -ne 0 && $stderr == *"others than its owner can write"* ]] || { echo "$status: $stderr"; return 1; }
    grep -qx 'Exec=/opt/sec/bin/sec' "$SERVICES/org.example.Sec.service"
}

# Debian's update-mime and run-mailcap --------------------------------------

# The mailcap that update-mime (package mailcap) writes from the entries, as
# a user's ~/.mailcap, and what run-mailcap then starts for the entries' type.
mailcap_run() {
    local home="$BATS_TEST_TMPDIR/home" bin="$BATS_TEST_TMPDIR/bin" prog
    mkdir -p "$home" "$bin"
    for prog in warning_dialog loc-app app; do
        printf '#!/bin/sh\necho %s >>"%s/started"\n' "$prog" "$BATS_TEST_TMPDIR" >"$bin/$prog"
        chmod 755 "$bin/$prog"
    done
    rm -f "$home/.mailcap" "$BATS_TEST_TMPDIR/started"
    HOME=$home update-mime --local
    : >"$BATS_TEST_TMPDIR/file.vekpc"
    HOME=$home MAILCAPS=$home/.mailcap DISPLAY=:99 PATH="$bin:$PATH" \
        run-mailcap --action=view "application/x-vekpc-test:$BATS_TEST_TMPDIR/file.vekpc" >/dev/null 2>&1 || true
    MAILCAP_LINES=$(grep '^application/x-vekpc-test;' "$home/.mailcap" || true)
    STARTED=$(cat "$BATS_TEST_TMPDIR/started" 2>/dev/null || true)
}

@test "update-mime writes nothing from a blocked entry that starts the real program" {
    command -v update-mime >/dev/null || skip "no update-mime: tools/install-deps launchers"
    local entry="$APPS/localised-exec.desktop" old="$APPS/old-form.desktop"
    cp "$FIXTURES/entries/localised-exec.desktop" "$entry"
    mailcap_run
    # Before add the entry's program is what the mailcap runs.
    [[ $MAILCAP_LINES == *loc-app* && $STARTED == loc-app ]] || { echo "$MAILCAP_LINES / $STARTED"; return 1; }

    "$CHANGE" add "$entry"
    mailcap_run
    [[ $MAILCAP_LINES == "application/x-vekpc-test; warning_dialog "* && $MAILCAP_LINES != *loc-app* ]] ||
        { echo "mailcap: $MAILCAP_LINES"; return 1; }
    [[ $STARTED == warning_dialog ]] || { echo "started: $STARTED"; return 1; }

    # The previous build's form: update-mime matched the kept line's "Exec=",
    # and TryExec after Exec gave it the program itself; add (the package's
    # reapply) writes the current form and blocks TryExec.
    rm "$entry"
    printf '[Desktop Entry]\nName=Old\nMimeType=application/x-vekpc-test;\nExec=warning_dialog\nX-Tessavor-Saved-Exec=Exec=app %%f\nTryExec=app\n' >"$old"
    mailcap_run
    [[ $STARTED == app ]] || { echo "the old form did not show the fault: $MAILCAP_LINES / $STARTED"; return 1; }
    "$CHANGE" add "$old"
    mailcap_run
    [[ $MAILCAP_LINES == "application/x-vekpc-test; warning_dialog "* && $STARTED == warning_dialog ]] ||
        { echo "$MAILCAP_LINES / $STARTED"; return 1; }
}
