#!/usr/bin/env bats
# Policy files that say for whom and how (mode, users, groups, except-users,
# except-groups), as the installed change program reads them: the syntax as a
# table of good and bad files, the menu block only for "everyone, enforce",
# status in text and JSON with its exit codes, --help and --version, and
# check, which decides with the execution guard's rules. Run by CTest in a
# sandbox seeded from the install stage.

# shellcheck disable=SC2154  # bats run sets stderr
bats_require_minimum_version 1.5.0
load helpers

POLICY=/etc/vek-tessavor/blacklist.d
SITE="$POLICY/site.list"
GUARD=/run/vek-tessavor/guard

setup_file() {
    [[ -x $CHANGE_BIN ]] || { echo "no $CHANGE_BIN: run through ctest (sandbox-run --stage)" >&2; return 1; }
    if [[ -z ${VEKPC_SANDBOX:-} ]] || ! mountpoint -q /etc/vek-tessavor; then
        echo "/etc/vek-tessavor is not the sandbox's" >&2
        return 1
    fi
}

setup() {
    rm -rf "${APPS:?}"/* "$APPS"/.[!.]* "${STATE:?}"/* "$STATE"/.[!.]* "$GUARD" /etc/vek-tessavor/*
    mkdir -p "$POLICY"
    chmod 755 "$APPS" "$STATE" /etc/vek-tessavor "$POLICY"
    cp "$FIXTURES/entries/firefox-esr.desktop" "$APPS/firefox-esr.desktop"
}

reapply() {
    as_root "$CHANGE_BIN" reapply
}

# A policy file of the given lines.
policy_file() {
    local file=$1
    shift
    printf '%s\n' "$@" >"$file"
    chmod 644 "$file"
}

is_marked() {
    cmp "$FIXTURES/marked/$1.desktop" "$APPS/$1.desktop"
}

is_original() {
    cmp "$FIXTURES/entries/$1.desktop" "$APPS/$1.desktop"
}

# Good files: their lines (separated by "|"), the reason line status shows
# for firefox-esr.desktop, and whether the menu entry is rewritten (menu) or
# kept (keep).
GOOD=(
    "firefox-esr.desktop|policy $SITE:1 (everyone, enforce)|menu"
    "# comment||mode enforce|firefox-esr.desktop|policy $SITE:4 (everyone, enforce)|menu"
    "mode audit|firefox-esr.desktop|policy $SITE:2 (everyone, audit)|keep"
    "users alice 1000|users bob|firefox-esr.desktop|policy $SITE:3 (only users alice 1000 bob, enforce)|keep"
    "groups students|mode audit|firefox-esr.desktop|policy $SITE:3 (only groups students, audit)|keep"
    "users alice|groups students pupils|firefox-esr.desktop|policy $SITE:3 (only users alice, groups students pupils, enforce)|keep"
    "except-groups it-staff|firefox-esr.desktop|policy $SITE:2 (everyone except groups it-staff, enforce)|keep"
    "  except-users\tnosuchuser  |except-groups 4242|firefox-esr.desktop|policy $SITE:3 (everyone except users nosuchuser, groups 4242, enforce)|keep"
)

# Bad files: their lines and the error after "$SITE:LINE: ".
BAD=(
    "mode strict|firefox-esr.desktop|1: mode must be \"enforce\", \"audit\" or \"lockdown\""
    "mode|firefox-esr.desktop|1: mode must be \"enforce\", \"audit\" or \"lockdown\""
    "mode audit enforce|firefox-esr.desktop|1: mode must be \"enforce\", \"audit\" or \"lockdown\""
    "mode audit|mode enforce|firefox-esr.desktop|2: a second mode line (the first is line 1)"
    "users|firefox-esr.desktop|1: users names no one"
    "except-groups|firefox-esr.desktop|1: except-groups names no one"
    "users alice|except-groups staff|firefox-esr.desktop|2: users or groups and except-users or except-groups in one file"
    "except-users bob|groups staff|firefox-esr.desktop|2: users or groups and except-users or except-groups in one file"
    "firefox-esr.desktop|mode audit|2: directive after the first entry (\"mode\" must come before every desktop file name)"
    "# c|firefox-esr.desktop||groups x|4: directive after the first entry (\"groups\" must come before every desktop file name)"
)

@test "good policy files: scope and mode as status shows them, the menu entry rewritten only for everyone, enforce" {
    local row
    for row in "${GOOD[@]}"; do
        rm -rf "${STATE:?}"/* "${POLICY:?}"/*
        cp "$FIXTURES/entries/firefox-esr.desktop" "$APPS/firefox-esr.desktop"
        local -a parts
        IFS='|' read -r -a parts <<<"$row"
        local menu=${parts[-1]} reason=${parts[-2]}
        local -a lines=("${parts[@]:0:${#parts[@]}-2}")
        printf '%b\n' "${lines[@]}" >"$SITE"
        chmod 644 "$SITE"
        run --separate-stderr reapply
        [[ $status -eq 0 && -z $stderr ]] || { echo "$row: reapply $status $stderr"; return 1; }
        [[ $(cat "$STATE/blacklist") == "firefox-esr.desktop	policy $SITE" ]] || { echo "$row: registry"; return 1; }
        if [[ $menu == menu ]]; then
            is_marked firefox-esr || { echo "$row: menu entry not rewritten"; return 1; }
        else
            is_original firefox-esr || { echo "$row: menu entry rewritten"; return 1; }
        fi
        run --separate-stderr "$CHANGE" status firefox-esr.desktop
        [[ $output == *"    reason: $reason"* ]] || { echo "$row: $output"; return 1; }
    done
}

@test "a malformed policy file is refused with one line naming file and line; its earlier block stays" {
    local row
    for row in "${BAD[@]}"; do
        rm -rf "${STATE:?}"/* "${POLICY:?}"/*
        cp "$FIXTURES/entries/firefox-esr.desktop" "$APPS/firefox-esr.desktop"
        # First good, so the entry is blocked; then malformed.
        policy_file "$SITE" firefox-esr.desktop
        reapply
        local -a parts
        IFS='|' read -r -a parts <<<"$row"
        local error=${parts[-1]}
        printf '%s\n' "${parts[@]:0:${#parts[@]}-1}" >"$SITE"
        run --separate-stderr reapply
        [[ $status -eq 1 ]] || { echo "$row: status $status"; return 1; }
        [[ $(grep -c . <<<"$stderr") -eq 1 && $stderr == "change_file.sh: $SITE:$error; the file is refused, what it asked for before stays blocked" ]] ||
            { echo "$row: $stderr"; return 1; }
        is_marked firefox-esr || { echo "$row: the earlier block was lifted"; return 1; }
        run "$CHANGE" status firefox-esr.desktop
        [[ $output == *"reason: policy $SITE (refused now: what it asked for before holds)"* ]] ||
            { echo "$row: $output"; return 1; }
        # A new entry in a malformed file is not added.
        [[ $(cat "$STATE/blacklist") == "firefox-esr.desktop	policy $SITE" ]]
    done
}

@test "a file turned from everyone to some users gives the menu entry back and keeps the entry registered" {
    policy_file "$SITE" firefox-esr.desktop
    reapply
    is_marked firefox-esr
    policy_file "$SITE" "groups students" firefox-esr.desktop
    reapply
    is_original firefox-esr
    [[ $(cat "$STATE/blacklist") == "firefox-esr.desktop	policy $SITE" ]]
    # The panel's own block is for everyone, whatever the file says.
    "$CHANGE" add "$APPS/firefox-esr.desktop"
    reapply
    is_marked firefox-esr
}

# Rows: the state of firefox-esr.desktop as set up by the case, the exit code
# of status and its first line.
status_case() {
    rm -rf "${STATE:?}"/* "${POLICY:?}"/* "$GUARD"
    cp "$FIXTURES/entries/firefox-esr.desktop" "$APPS/firefox-esr.desktop"
    case $1 in
        panel) "$CHANGE" add "$APPS/firefox-esr.desktop" ;;
        "not on the blacklist") ;;
        "upgraded over") "$CHANGE" add "$APPS/firefox-esr.desktop" &&
            cp "$FIXTURES/entries/firefox-esr.desktop" "$APPS/firefox-esr.desktop" ;;
        "not installed") policy_file "$SITE" firefox-esr.desktop && reapply && rm "$APPS/firefox-esr.desktop" ;;
        audit) policy_file "$SITE" "mode audit" firefox-esr.desktop && reapply ;;
        "scoped, guard not running") policy_file "$SITE" "users alice" firefox-esr.desktop && reapply ;;
        "scoped, guarded")
            policy_file "$SITE" "users alice" firefox-esr.desktop && reapply &&
                mkdir -p "$GUARD" && printf 'firefox-esr.desktop\tguarded\t/usr/bin/firefox\n' >"$GUARD/status" ;;
        "scoped, guard status refused")
            policy_file "$SITE" "users alice" firefox-esr.desktop && reapply &&
                mkdir -p "$GUARD" && printf 'firefox-esr.desktop\tguarded\t/usr/bin/firefox\n' >"$GUARD/status" &&
                chmod 666 "$GUARD/status" ;;
        "refused file")
            policy_file "$SITE" "users alice" firefox-esr.desktop && reapply && chmod 666 "$SITE" ;;
        "policy file removed") policy_file "$SITE" firefox-esr.desktop && reapply && rm "$SITE" ;;
        "policy file removed, reapplied") policy_file "$SITE" firefox-esr.desktop && reapply && rm "$SITE" && reapply ;;
    esac
}

STATUS_ROWS=(
    "panel|0|firefox-esr.desktop: blocked|blocked|true"
    "not on the blacklist|3|firefox-esr.desktop: not on the blacklist||"
    "upgraded over|3|firefox-esr.desktop: not blocked now (reapply blocks it again)|not-blocked|false"
    "not installed|3|firefox-esr.desktop: not installed (blocked when it is)|not-blocked|false"
    "audit|3|firefox-esr.desktop: audit only (not blocked: the execution guard records the starts)|not-blocked|false"
    "scoped, guard not running|3|firefox-esr.desktop: not blocked now: the execution guard is not running|not-blocked|false"
    "scoped, guarded|0|firefox-esr.desktop: blocked for some users (by the execution guard)|blocked|false"
    "scoped, guard status refused|4|firefox-esr.desktop: blocked for some users by the execution guard, whose status is unknown|unknown|false"
    "refused file|4|firefox-esr.desktop: its policy file is refused now|unknown|false"
    "policy file removed|0|firefox-esr.desktop: blocked until reapply restores it|blocked|true"
    "policy file removed, reapplied|3|firefox-esr.desktop: not on the blacklist||"
)

@test "status of one entry exits 0 blocked, 3 not blocked, 4 unknown, and --json says the same" {
    local row
    for row in "${STATUS_ROWS[@]}"; do
        local case code first state menu
        IFS='|' read -r case code first state menu <<<"$row"
        status_case "$case"
        run --separate-stderr "$CHANGE" status firefox-esr.desktop
        [[ $status -eq $code && ${lines[0]} == "$first" ]] || { echo "$case: $status $output"; return 1; }
        run --separate-stderr "$CHANGE" status --json firefox-esr.desktop
        [[ $status -eq $code ]] || { echo "$case: json $status"; return 1; }
        python3 -c '
import json, sys
data = json.loads(sys.argv[1])
state, menu = sys.argv[2], sys.argv[3]
assert data["schema"] == 1, data
assert data["engine"] in ("fanotify", "none"), data
entries = data["entries"]
if not state:
    assert entries == [], data
    sys.exit(0)
(e,) = entries
assert e["entry"] == "firefox-esr.desktop" and e["path"] == "/usr/share/applications/firefox-esr.desktop", e
assert e["state"] == state, e
assert e["menu_blocked"] == (menu == "true"), e
' "$output" "$state" "$menu" || { echo "$case: $output"; return 1; }
    done
}

@test "status --json: every entry of the registry and the policy, with each rule's file, line, mode and scope" {
    cp "$FIXTURES/entries/env-equals.desktop" "$APPS/"
    "$CHANGE" add "$APPS/firefox-esr.desktop"
    policy_file "$SITE" "mode audit" "except-users root bob" "except-groups staff" env-equals.desktop firefox-esr.desktop
    policy_file "$POLICY/lab.list" "groups pupils" 'odd"\name.desktop'
    reapply
    mkdir -p "$GUARD"
    printf 'firefox-esr.desktop\tguarded\t/usr/bin/firefox\nfirefox-esr.desktop\tnot guarded\tshell\n' >"$GUARD/status"
    run --separate-stderr "$CHANGE" status --json
    [[ $status -eq 0 ]]
    python3 -c '
import json, sys
site, lab = sys.argv[2], sys.argv[3]
data = json.loads(sys.argv[1])
assert data["engine"] == "fanotify", data
by = {e["entry"]: e for e in data["entries"]}
assert sorted(by) == ["env-equals.desktop", "firefox-esr.desktop", "odd\"\\name.desktop"], by
audit = {"source": "policy", "file": site, "mode": "audit", "scope": "except",
         "users": ["root", "bob"], "groups": ["staff"], "refused": False, "gone": False}
fox = by["firefox-esr.desktop"]
assert fox["rules"] == [{"source": "panel"}, dict(audit, line=5)], fox
assert fox["state"] == "blocked" and fox["menu_blocked"] and fox["installed"], fox
assert fox["guard"] == "guarded /usr/bin/firefox; not guarded: shell", fox
env = by["env-equals.desktop"]
assert env["rules"] == [dict(audit, line=4)] and env["state"] == "not-blocked", env
assert not env["menu_blocked"] and env["guard"] is None, env
odd = by["odd\"\\name.desktop"]
assert odd["rules"] == [{"source": "policy", "file": lab, "line": 2, "mode": "enforce",
                         "scope": "only", "users": [], "groups": ["pupils"], "refused": False, "gone": False}], odd
assert not odd["installed"], odd
' "$output" "$SITE" "$POLICY/lab.list" || { echo "$output"; return 1; }
    # A refused file: its scope and mode cannot be read now. The entry is not
    # installed, which tells it is not blocked.
    chmod 666 "$POLICY/lab.list"
    run --separate-stderr "$CHANGE" status --json 'odd"\name.desktop'
    [[ $status -eq 3 ]] || { echo "$status $output"; return 1; }
    python3 -c '
import json, sys
(odd,) = json.loads(sys.argv[1])["entries"]
assert odd["rules"] == [{"source": "policy", "file": sys.argv[2], "line": None, "mode": None,
                         "scope": None, "users": [], "groups": [], "refused": True, "gone": False}], odd
assert odd["state"] == "not-blocked", odd
' "$output" "$POLICY/lab.list" || { echo "$output"; return 1; }
}

@test "status: a rule's mode is the same word in the text's brackets and in --json" {
    # HEADER LINES (joined by ;)|MODE: the rule of firefox-esr.desktop, the last line.
    local -a cases=(
        "groups pupils|enforce"
        "mode enforce;groups pupils|enforce"
        "mode audit;groups pupils|audit"
        "mode lockdown;groups pupils|lockdown"
        "except-users bob;mode lockdown|lockdown"
    )
    local case header mode lines line
    for case in "${cases[@]}"; do
        header=${case%|*} mode=${case##*|}
        IFS=';' read -ra lines <<<"$header"
        policy_file "$POLICY/mode.list" "${lines[@]}" firefox-esr.desktop
        line=$((${#lines[@]} + 1))
        reapply
        run --separate-stderr "$CHANGE" status firefox-esr.desktop
        grep -qE "^ *reason: policy $POLICY/mode.list:$line \(.*, $mode\)\$" <<<"$output" ||
            { echo "$case: text: $output"; return 1; }
        run --separate-stderr "$CHANGE" status --json firefox-esr.desktop
        python3 -c '
import json, sys
(fox,) = json.loads(sys.argv[1])["entries"]
(rule,) = [r for r in fox["rules"] if r["source"] == "policy"]
assert rule["mode"] == sys.argv[2] and rule["line"] == int(sys.argv[3]), rule
' "$output" "$mode" "$line" || { echo "$case: json: $output"; return 1; }
    done
}

@test "--help and --version print on standard output, exit 0 and name the program as called" {
    local stage=$BUILD_DIR/e2e-stage
    [[ $(readlink "$stage/usr/sbin/vek-blacklist") == ../lib/vek-tessavor/change-file ]]
    local program name
    for program in "$CHANGE" "$CHANGE_BIN" "$stage/usr/sbin/vek-blacklist"; do
        name=${program##*/}
        run --separate-stderr "$program" --help
        [[ $status -eq 0 && -z $stderr && ${lines[0]} == "usage: $name add|delete /usr/share/applications/NAME.desktop" ]] ||
            { echo "$program: $status $output $stderr"; return 1; }
        [[ $output == *"$name check [--user NAME] NAME.desktop|PROGRAM"* ]]
        run --separate-stderr "$program" --version
        [[ $status -eq 0 && -z $stderr && $output =~ ^"$name (Tessavor) "[0-9]+\.[0-9]+ ]] ||
            { echo "$program: $status $output $stderr"; return 1; }
    done
    # A usage error stays on standard error with exit 2.
    for program in "status a b" "check --user" "check --user x y z" "bogus"; do
        # shellcheck disable=SC2086  # the words are the arguments
        run --separate-stderr "$CHANGE" $program
        [[ $status -eq 2 && -z $output && $stderr == *usage:* ]] || { echo "$program: $status $output"; return 1; }
    done
}

# A program of its own (a copy of true with a tag, so no Essential file's
# copy) and an entry that starts it.
scoped_program() {
    PROGRAM=$BATS_TEST_TMPDIR/scoped-tool
    { cat /usr/bin/true; printf '\0scoped %s\n' "$BATS_TEST_NAME"; } >"$PROGRAM"
    chmod 755 "$PROGRAM"
    printf '[Desktop Entry]\nType=Application\nName=Tool\nExec=%s %%U\n' "$PROGRAM" >"$APPS/tool.desktop"
}

# Rows: the policy file's directives (";" between lines), the check's
# arguments, its exit code and a piece of its output (after "=", the whole
# output).
CHECK_ROWS=(
    "users nobody|--user nobody tool.desktop|0|refused to user nobody (uid 65534): tool.desktop, enforce, set by $SITE:2"
    "users nobody|--user daemon tool.desktop|3|not refused to user daemon (uid 1): tool.desktop, enforce, set by $SITE:2 holds only for users nobody"
    "users nobody|--user root tool.desktop|3|root is never in scope"
    "users 0|--user root tool.desktop|3|root is never in scope"
    "groups nogroup|--user nobody tool.desktop|0|refused to user nobody"
    "except-users nobody|--user nobody tool.desktop|3|holds for everyone except users nobody"
    "except-users nobody|--user daemon tool.desktop|0|refused to user daemon"
    "mode audit|--user nobody tool.desktop|5|let through and recorded for user nobody (uid 65534) (audit): tool.desktop, audit, set by $SITE:2"
    "mode audit;users nobody|--user nobody PROGRAM|5|(audit)"
    "users nobody|--user nobody PROGRAM|0|refused to user nobody"
    "users nobody|--user nobody COPY|0|(a copy of PROGRAM): refused to user nobody"
    "users nobody|--user nosuchuser-x tool.desktop|4|"
    "users nobody|--user nobody other.desktop|3|other.desktop: not on the blacklist"
    "users nobody|--user nobody /bin/sh|3|not refused: shell"
    "users nobody|--user nobody /nonexistent/tool|4|"
    "except-users nosuchuser-x|--user nobody tool.desktop|0|tool.desktop, enforce, set by $SITE:2 (not known now, so matching no one: user nosuchuser-x)"
    "users nosuchuser-x nobody|--user daemon tool.desktop|3|holds only for users nosuchuser-x nobody (not known now, so matching no one: user nosuchuser-x)"
    "groups nosuchgroup-x|--user nobody tool.desktop|3|holds only for groups nosuchgroup-x (not known now, so matching no one: group nosuchgroup-x)"
    "mode lockdown;users nobody|--user nobody OWN|0|OWN: refused to user nobody (uid 65534) by lockdown (not a file only root can change): set by $SITE:1"
    "mode lockdown;users nobody|--user nobody OWN|0|user nobody (uid 65534) is in lockdown, set by $SITE:1: only files that root owns and no one else can write run"
    "mode lockdown;groups nogroup|--user nobody OWN|0|by lockdown (not a file only root can change): set by $SITE:1"
    "mode lockdown;users nobody|--user daemon OWN|3|=OWN: not refused (no blacklisted entry starts it)"
    "mode lockdown;except-users nobody|--user nobody OWN|3|=OWN: not refused (no blacklisted entry starts it)"
    "mode lockdown;users nobody|--user root OWN|3|=OWN: not refused (no blacklisted entry starts it)"
    "mode lockdown;users nobody|--user nobody /usr/bin/cat|3|/usr/bin/cat: not refused"
    "mode lockdown;users nobody|--user nobody /bin/sh|3|: not refused: shell"
    "mode lockdown;users nobody|--user nobody tool.desktop|0|refused to user nobody (uid 65534)"
    "mode lockdown;users nobody nosuchuser-x|--user nobody OWN|0|is in lockdown, set by $SITE:1 (not known now, so matching no one: user nosuchuser-x)"
)

@test "check answers whether a user would be refused a program, in which mode, by which file and line, or why not" {
    scoped_program
    local copy=$BATS_TEST_TMPDIR/copy-of-tool row
    # A program of a user's own, as lockdown sees one whatever the caller:
    # its group may write it.
    local own=$BATS_TEST_TMPDIR/own-tool
    { cat /usr/bin/true; printf '\0own %s\n' "$BATS_TEST_NAME"; } >"$own"
    chmod 775 "$own"
    for row in "${CHECK_ROWS[@]}"; do
        local directives arguments code want
        IFS='|' read -r directives arguments code want <<<"$row"
        local -a lines
        IFS=';' read -r -a lines <<<"$directives"
        policy_file "$SITE" "${lines[@]}" tool.desktop
        cp "$PROGRAM" "$copy"
        arguments=${arguments//COPY/$copy}
        arguments=${arguments//PROGRAM/$PROGRAM}
        arguments=${arguments//OWN/$own}
        want=${want//PROGRAM/$PROGRAM}
        want=${want//OWN/$own}
        # The policy folder holds before reapply ran, as it does for the guard.
        # shellcheck disable=SC2086  # the words are the arguments
        run --separate-stderr "$CHANGE" check $arguments
        if [[ $want == =* ]]; then
            [[ $status -eq $code && $output == "${want#=}" ]] || { echo "$row: $status $output $stderr"; return 1; }
        else
            [[ $status -eq $code && $output == *"$want"* ]] || { echo "$row: $status $output $stderr"; return 1; }
        fi
    done
}

@test "check tells an entry shared with another entry, and an entry's shell, as never blocked" {
    scoped_program
    printf '[Desktop Entry]\nType=Application\nName=Other\nExec=%s --other\n' "$PROGRAM" >"$APPS/other.desktop"
    printf '[Desktop Entry]\nType=Application\nName=Shell\nExec=sh -c true\n' >"$APPS/shell.desktop"
    policy_file "$SITE" tool.desktop shell.desktop
    run --separate-stderr "$CHANGE" check --user nobody tool.desktop
    [[ $status -eq 3 && $output == "tool.desktop: not refused: also started by other.desktop" ]] || { echo "$output"; return 1; }
    run --separate-stderr "$CHANGE" check --user nobody shell.desktop
    [[ $status -eq 3 && $output == "shell.desktop: not refused: shell" ]] || { echo "$output"; return 1; }
    rm "$APPS/other.desktop"
    run --separate-stderr "$CHANGE" check --user nobody tool.desktop
    [[ $status -eq 0 ]] || { echo "$output"; return 1; }
}

# Rows: the guard's status (none, or the engine it names), check's exit code
# and a piece of its output. Only the kernel program holds a lockdown.
LOCKDOWN_ENGINE_ROWS=(
    "none|0|OWN: refused to user nobody (uid 65534) by lockdown"
    "bpf|0|OWN: refused to user nobody (uid 65534) by lockdown"
    "fanotify|3|is in lockdown, set by $SITE:1: not held here (it needs the kernel program, the BPF LSM)"
    "fanotify|3|OWN: not refused (no blacklisted entry starts it)"
)

@test "check tells a lockdown as held only where the guard runs the kernel program" {
    local own=$BATS_TEST_TMPDIR/own-tool row
    { cat /usr/bin/true; printf '\0own %s\n' "$BATS_TEST_NAME"; } >"$own"
    chmod 775 "$own"
    policy_file "$SITE" "mode lockdown" "users nobody" tool.desktop
    for row in "${LOCKDOWN_ENGINE_ROWS[@]}"; do
        local engine code want
        IFS='|' read -r engine code want <<<"$row"
        rm -rf "$GUARD"
        if [[ $engine != none ]]; then
            mkdir -p "$GUARD"
            printf '\tengine\t%s\n' "$engine" >"$GUARD/status"
        fi
        want=${want//OWN/$own}
        run --separate-stderr "$CHANGE" check --user nobody "$own"
        [[ $status -eq $code && $output == *"$want"* ]] || { echo "$row: $status $output $stderr"; return 1; }
        if [[ $engine == fanotify && $output == *"by lockdown"* ]]; then
            echo "$row: a lockdown refusal where none holds: $output"
            return 1
        fi
    done
}
