#!/usr/bin/env bats
# The privilege path with the real pkexec and polkitd: a plain user's run of
# the installed change_file.sh goes through pkexec, and polkit's answer (the
# test rules: allow, refuse, or ask an agent that is not there) decides.
# Runs inside tests/privileged/polkit-run.

bats_require_minimum_version 1.5.0

APPS=/usr/share/applications
CHANGE=/usr/share/vek-tessavor/apps/vek-programcontrol/change_file.sh
ACTION=org.tessavor.programcontrol.change-file
AGENTS=(polkit-gnome lxpolkit polkit-kde-agent)

# printf formats of small entries, each with something a rewrite could lose:
# field codes, quotes and a second "="; CRLF, a Latin-1 byte and no final
# newline; no Exec line at all.
declare -gA ENTRIES=(
    [plain.desktop]='[Desktop Entry]\nType=Application\nName=Plain\nExec=plain --open "%%f" a=b\nIcon=plain\n'
    [crlf-latin1.desktop]='[Desktop Entry]\r\nName=Caf\351\r\nExec=wine C:\\\\x.exe %%U\r\nTerminal=false'
    [bus-no-exec.desktop]='[Desktop Entry]\nName=Bus\nDBusActivatable=true\n'
)

setup_file() {
    [[ -n ${VEKPC_POLKIT_LOG:-} ]] || {
        echo "runs inside tests/privileged/polkit-run" >&2
        return 1
    }
}

setup() {
    rm -rf "${APPS:?}"/* "$APPS"/.[!.]*
    chown root:root "$APPS"
    chmod 755 "$APPS"
}

# Root's entry in root's folder: the test users can neither write nor replace it.
write_entry() {
    # shellcheck disable=SC2059  # the table holds printf formats
    printf "${ENTRIES[$1]}" >"$APPS/$1"
    chmod 644 "$APPS/$1"
}

as_user() {
    local user=$1
    shift
    setpriv --reuid="$user" --regid="$user" --clear-groups -- \
        env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$VEKPC_HOMES/$user" LC_ALL=C "$@"
}

# The panel's reading: the first line whose key is Exec, without its line end.
first_exec() {
    awk '{ sub(/\r$/, ""); key = $0; sub(/=.*/, "", key); if (key == "Exec") { print; exit } }' "$1"
}

manifest() {
    find "$APPS" -printf '%p %y %m %U:%G\n' | sort
    find "$APPS" -type f -exec sha256sum {} + | sort
}

# Runs a command as USER: its exit status in $status, its standard error in
# $stderr, and what polkit decided for USER about the project's action
# meanwhile, one answer a line, in $answers.
run_as() {
    local user=$1 start
    shift
    start=$(stat -c %s "$VEKPC_POLKIT_LOG")
    status=0
    as_user "$user" "$@" >/dev/null 2>"$BATS_TEST_TMPDIR/stderr" || status=$?
    stderr=$(cat "$BATS_TEST_TMPDIR/stderr")
    answers=$(tail -c +$((start + 1)) "$VEKPC_POLKIT_LOG" |
        grep -F "vekpc-test: $user $ACTION " | sed 's/.*: //')
}

@test "allowed: add and delete through pkexec, the entry back byte for byte" {
    local name entry
    for name in $(printf '%s\n' "${!ENTRIES[@]}" | sort); do
        entry=$APPS/$name
        write_entry "$name"
        cp "$entry" "$BATS_TEST_TMPDIR/original"

        run_as vekpc-allow "$CHANGE" add "$entry"
        [[ $status -eq 0 ]] || { echo "$name: add failed ($status): $stderr"; return 1; }
        [[ $answers == yes ]] || { echo "$name: polkit's answers to add: '$answers'"; return 1; }
        [[ $(first_exec "$entry") == Exec=warning_dialog ]] ||
            { echo "$name: first Exec line after add: $(first_exec "$entry")"; return 1; }
        [[ $(stat -c '%U:%G %a' "$entry") == "root:root 644" ]] ||
            { echo "$name: owner and mode after add: $(stat -c '%U:%G %a' "$entry")"; return 1; }

        run_as vekpc-allow "$CHANGE" delete "$entry"
        [[ $status -eq 0 ]] || { echo "$name: delete failed ($status): $stderr"; return 1; }
        [[ $answers == yes ]] || { echo "$name: polkit's answers to delete: '$answers'"; return 1; }
        cmp "$BATS_TEST_TMPDIR/original" "$entry" || { echo "$name: not restored"; return 1; }
        [[ $(stat -c '%U:%G %a' "$entry") == "root:root 644" ]] ||
            { echo "$name: owner and mode after delete: $(stat -c '%U:%G %a' "$entry")"; return 1; }
        [[ $(ls -A "$APPS") == "$name" ]] || { echo "$name: left behind: $(ls -A "$APPS")"; return 1; }
        rm "$entry"
    done
}

# Entries as each verb finds them: "delete" needs one on the blacklist, put
# there by root directly.
entry_for_verb() {
    write_entry plain.desktop
    if [[ $1 == delete ]]; then
        "$CHANGE" add "$APPS/plain.desktop"
        [[ $(first_exec "$APPS/plain.desktop") == Exec=warning_dialog ]]
    fi
}

@test "refused: one line saying not authorized, a failing status, nothing touched" {
    local verb before line
    for verb in add delete; do
        entry_for_verb "$verb"
        before=$(manifest)
        run_as vekpc-deny "$CHANGE" "$verb" "$APPS/plain.desktop"
        [[ $status -ne 0 ]] || { echo "$verb: exit status 0 although refused"; return 1; }
        [[ $answers == no ]] || { echo "$verb: polkit's answers: '$answers'"; return 1; }
        [[ $(manifest) == "$before" ]] || { echo "$verb: the folder changed"; return 1; }
        mapfile -t lines <<<"$stderr"
        line=${lines[0]}
        [[ ${#lines[@]} -eq 1 && $line == "change_file.sh: "*"not authorized"* ]] ||
            { echo "$verb: expected one line saying not authorized, saw: $stderr"; return 1; }
        [[ $line != *"authentication agent"* ]] ||
            { echo "$verb: a refusal is no missing agent: $line"; return 1; }
    done
}

# Users and what polkit answers them: a rule's administrator authentication,
# and the action's own defaults, which must ask too.
NO_AGENT_CASES=(vekpc-noagent:auth_admin vekpc-default:defaults)

@test "no authentication agent: one line that says so and names the agents, nothing touched" {
    local case user verb before line agent
    for case in "${NO_AGENT_CASES[@]}"; do
        user=${case%%:*}
        for verb in add delete; do
            entry_for_verb "$verb"
            before=$(manifest)
            run_as "$user" "$CHANGE" "$verb" "$APPS/plain.desktop"
            [[ $status -ne 0 ]] || { echo "$user $verb: exit status 0 without an agent"; return 1; }
            [[ $answers == "${case#*:}" ]] ||
                { echo "$user $verb: polkit's answers: '$answers'"; return 1; }
            [[ $(manifest) == "$before" ]] || { echo "$user $verb: the folder changed"; return 1; }
            mapfile -t lines <<<"$stderr"
            line=${lines[0]}
            [[ ${#lines[@]} -eq 1 && $line == "change_file.sh: "*"no polkit authentication agent"* ]] ||
                { echo "$user $verb: expected one line about the missing agent, saw: $stderr"; return 1; }
            for agent in "${AGENTS[@]}"; do
                [[ $line == *"$agent"* ]] ||
                    { echo "$user $verb: the line does not name $agent: $line"; return 1; }
            done
        done
    done
}
