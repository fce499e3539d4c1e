# shellcheck shell=bash disable=SC2034  # sourced by the bats files, which use these
# Shared by the suite's bats files. They run inside tests/sandbox-run, so the
# fixed folders under /usr/share are fresh and empty for each file.

export LC_ALL=C
APPS=/usr/share/applications
FIXTURES="$BATS_TEST_DIRNAME/fixtures"
# As installed: the sandbox is seeded from a stage (sandbox-run --stage), a
# copy that a dropped user reaches wherever the checkout lies.
CHANGE=/usr/share/vek-tessavor/apps/vek-programcontrol/change_file.sh
# The program it links to, and its lock and registry.
CHANGE_BIN=/usr/lib/vek-tessavor/change-file
STATE=/var/lib/vek-tessavor
# The session bus's service files; sandbox-run binds a fresh folder here.
SERVICES=/usr/share/dbus-1/services
SEARCH=/usr/share/vek-tessavor/apps/vek-programcontrol/search_icon.sh

# The first line whose key (text before the first "=") is Exec, read the way
# the panel reads it: line ends, including a CR before the LF, stripped.
panel_first_exec() {
    awk '{ sub(/\r$/, ""); key = $0; sub(/=.*/, "", key); if (key == "Exec") { print; exit } }' "$1"
}

# The panel's blacklist test: the value between the first and second "=".
panel_blacklisted() {
    local line value
    line=$(panel_first_exec "$1")
    [[ $line == *=* ]] || return 1
    value=${line#*=}
    [[ ${value%%=*} == warning_dialog ]]
}

# Everything under a folder with its type, mode, owner and content checksum,
# so a rejected run can be shown to have touched nothing.
manifest() {
    local path
    find "$@" -printf '%p %y %m %U:%G %l\n' | sort
    find "$@" -type f -print0 | sort -z | while IFS= read -r -d '' path; do
        printf '%s %s\n' "$(sha256sum <"$path")" "$path"
    done
}

as_other_user_cmd() {
    if ((EUID == 0)); then
        printf '%s\n' setpriv --reuid=65534 --regid=65534 --clear-groups
    fi
}

# A folder for PATH holding every program of /usr/bin except those named,
# so a run can be shown what happens without, say, pkexec.
path_without() {
    local dir=$1 prog
    shift
    mkdir -p "$dir"
    chmod 755 "$dir"
    find /usr/bin -maxdepth 1 \( -type f -o -type l \) -exec ln -sf -t "$dir" {} +
    for prog in "$@"; do
        rm -f "$dir/$prog"
    done
}

# reapply and restore-all are root's; a plain user gets a root-looking run in
# a user namespace, where its own files are root's.
as_root() {
    if ((EUID == 0)); then
        "$@"
    else
        bwrap --dev-bind / / --unshare-user --uid 0 --gid 0 -- "$@"
    fi
}

# A scratch folder that the dropped user can reach, unlike bats' own.
make_public_dir() {
    PUBLIC=$(mktemp -d /tmp/vekpc-public.XXXXXX)
    chmod 755 "$PUBLIC"
}

# Runs a command with FILE in the place of /usr/bin/pkexec, which the program
# calls by that path whatever the caller's PATH says.
with_pkexec() {
    local file=$1
    shift
    if ((EUID == 0)); then
        bwrap --dev-bind / / --ro-bind "$file" /usr/bin/pkexec -- "$@"
    else
        bwrap --dev-bind / / --unshare-user --ro-bind "$file" /usr/bin/pkexec -- "$@"
    fi
}

# Runs COMMAND... (which prints the pid of a traced run, or nothing yet)
# until that process stays stopped, and sets STOPPED to it. strace stops a
# traced process briefly at every call, so only a stop that lasts counts.
wait_stop_held() {
    local i pid held=0
    for ((i = 0; i < 400; i++)); do
        pid=$("$@" || true)
        # A traced process shows "t" when stopped.
        if [[ -n $pid && $(ps -o stat= -p "$pid") == [tT]* ]]; then
            if ((++held == 5)); then
                STOPPED=$pid
                return 0
            fi
        else
            held=0
        fi
        sleep 0.02
    done
    return 1
}

# Continues a process stopped at an injected call until it has ended (or
# is a zombie), five seconds at most. One SIGCONT sent before the injected
# stop has taken hold would be lost, so it is sent again while it runs.
resume_until_ended() {
    local i
    for ((i = 0; i < 100; i++)); do
        kill -CONT "$1" 2>/dev/null || return 0
        [[ -e /proc/$1 && $(ps -o stat= -p "$1") != Z* ]] || return 0
        sleep 0.05
    done
    return 1
}
