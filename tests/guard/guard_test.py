#!/usr/bin/env python3
"""The execution guard on the real kernel, run by guard-run as root in a mount
namespace whose every local file system the script made (tmpfs, overlays with
a tmpfs on top, an ext4 image on a loop device at /home).

    guard_test.py GROUP      ways | status | log | agent | changes | load

A plain user is uid 4711 (a second one 4712) through setpriv. The guard is
the staged /usr/lib/vek-tessavor/exec-guard; the test tells when it is ready
the way systemd does, through NOTIFY_SOCKET, and reads its log lines from a
socket bound at /dev/log (the namespace's own /dev).
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

GUARD = "/usr/lib/vek-tessavor/exec-guard"
AGENT = "/usr/lib/vek-tessavor/guard-agent"
CHANGE = "/usr/lib/vek-tessavor/change-file"
STATUS = "/run/vek-tessavor/guard/status"
KEPT = "/var/cache/vek-tessavor/essential"
REGISTRY = "/var/lib/vek-tessavor/blacklist"
APPS = "/usr/share/applications"
LOOP = "/opt/guard-tests/exec_loop"
USER, OTHER = 4711, 4712
HOME = "/home/u"
PROGRAM = "/usr/local/bin/vekdemo"
ENTRY = "vekdemo.desktop"
SCRIPT = "/usr/share/vekscript/tool.py"
SCRIPT_ENTRY = "vekscript.desktop"
TRUE = "/usr/bin/true"


def run(args, uid=None, timeout=60, extra=None):
    """Runs args as root or, given uid, as that plain user (real and
    effective uid and gid, no groups)."""
    if uid is not None:
        args = ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", "--"] + args
    env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": HOME, "LANG": "C.UTF-8"}
    env.update(extra or {})
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout, env=env)


def refused(result):
    """The start failed with the kernel's refusal. gio launch reports a
    spawned env's failure only in env's own message."""
    text = result.stdout + result.stderr
    launcher = result.args[5:7] == ["gio", "launch"]
    return (result.returncode != 0 or launcher) and ("Operation not permitted" in text
                                                     or "Permission denied" in text)


def ran(result):
    return result.returncode == 0 and not refused(result)


def write(path, text, mode=0o644, uid=0):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w" if isinstance(text, str) else "wb") as f:
        f.write(text)
    os.chmod(path, mode)
    os.chown(path, uid, uid)


def make_program(path, tag, size=None):
    """A copy of /usr/bin/true with a tag of its own after the ELF image, so
    its bytes are its own (a plain copy of true would be an Essential file's
    copy); size pads it with a hole."""
    with open(TRUE, "rb") as f:
        body = f.read() + b"\0vek-guard-test " + tag.encode() + b"\n"
    write(path, body, 0o755)
    if size:
        os.truncate(path, size)


def entry_text(exec_line, try_exec=None, name="Demo"):
    text = f"[Desktop Entry]\nType=Application\nName={name}\nExec={exec_line}\n"
    if try_exec:
        text += f"TryExec={try_exec}\n"
    return text


def guard_rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class SystemLog:
    """A datagram socket at /dev/log, as syslogd's; keeps every line."""

    def __init__(self):
        self.lines = []
        self.lock = threading.Lock()
        if os.path.lexists("/dev/log"):
            os.unlink("/dev/log")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind("/dev/log")
        os.chmod("/dev/log", 0o666)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            data = self.sock.recv(65536)
            with self.lock:
                self.lines.append(data.decode("utf-8", "replace"))

    def matching(self, text):
        with self.lock:
            return [line for line in self.lines if text in line]


class Guard:
    """The guard started as systemd starts it: Type=notify, ready on READY=1."""

    def __init__(self):
        self.proc = None
        self.notify_path = "/run/guard-test-notify"
        self.stderr = tempfile.TemporaryFile(mode="w+")

    def start(self):
        if os.path.lexists(self.notify_path):
            os.unlink(self.notify_path)
        notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        notify.bind(self.notify_path)
        notify.settimeout(120)
        env = {"NOTIFY_SOCKET": self.notify_path, "PATH": "/usr/sbin:/usr/bin:/sbin:/bin"}
        self.proc = subprocess.Popen([GUARD], env=env, stderr=self.stderr)
        try:
            while b"READY=1" not in notify.recv(4096):
                pass
        finally:
            notify.close()

    def stop(self, sig=signal.SIGTERM):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(sig)
            self.proc.wait(timeout=30)
        code = self.proc.returncode if self.proc else None
        self.proc = None
        return code

    def log(self):
        self.stderr.seek(0)
        return self.stderr.read()


def status_file():
    """Every line of the status file as a tuple of its fields, or None."""
    try:
        with open(STATUS) as f:
            return [tuple(line.rstrip("\n").split("\t")) for line in f]
    except FileNotFoundError:
        return None


def status_lines():
    """The entries' lines; the engine's line has no entry."""
    lines = status_file()
    return None if lines is None else [l for l in lines if l[0] != ""]


def wait_status(predicate, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        lines = status_lines()
        if lines is not None and predicate(lines):
            return lines
        time.sleep(0.02)
    raise AssertionError(f"the guard's status never came to the expected state: {status_lines()}")


def guarded_paths(lines, entry=ENTRY):
    return {l[2] for l in lines if l[0] == entry and l[1] == "guarded"}


def change(verb, entry):
    result = run([CHANGE, verb, f"{APPS}/{entry}"])
    assert result.returncode == 0, result.stderr


def add(entry=ENTRY, path=PROGRAM):
    change("add", entry)
    wait_status(lambda lines: path in guarded_paths(lines, entry))


def delete(entry=ENTRY):
    change("delete", entry)
    wait_status(lambda lines: not any(l[0] == entry for l in lines))


def users():
    """Two plain users; /etc is an overlay of the namespace, so the lines go
    to its own copy."""
    with open("/etc/passwd", "a") as f:
        f.write(f"vekguard:x:{USER}:{USER}::{HOME}:/bin/sh\n"
                f"vekother:x:{OTHER}:{OTHER}::/home/o:/bin/sh\n")
    for uid, home in ((USER, HOME), (OTHER, "/home/o")):
        os.makedirs(home, exist_ok=True)
        os.chown(home, uid, uid)


class GuardCase(unittest.TestCase):
    """A started guard with the demo program and its entry in place."""

    @classmethod
    def setUpClass(cls):
        cls.syslog = SystemLog()
        make_program(PROGRAM, "demo")
        write(f"{APPS}/{ENTRY}", entry_text("env LANG=C vekdemo %U", "vekdemo"))
        write(REGISTRY, "")
        cls.guard = Guard()
        cls.guard.start()

    @classmethod
    def tearDownClass(cls):
        cls.guard.stop()

    def tearDown(self):
        if self.guard.proc is not None and self.guard.proc.poll() is not None:
            print(self.guard.log(), file=sys.stderr)


class Ways(GuardCase):
    """Every way a plain user starts a program, before add, after add and
    after delete; root is never refused."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        os.link(PROGRAM, "/usr/local/bin/vekdemo-hard")
        write(SCRIPT, "import sys\nsys.exit(0)\n")
        write(f"{APPS}/{SCRIPT_ENTRY}", entry_text(f"python3 {SCRIPT} %f", name="Script"))
        original = entry_text("env LANG=C vekdemo %U", "vekdemo")
        write(f"{HOME}/.local/share/applications/{ENTRY}", original, uid=USER)
        write(f"{HOME}/.config/autostart/{ENTRY}", original, uid=USER)
        write(f"/etc/xdg/autostart/{ENTRY}", original)
        write(f"{HOME}/run.sh", "#!/usr/local/bin/vekdemo\n", 0o755, uid=USER)
        # The user's own links and copies, made while the program was free.
        for copy in (f"{HOME}/copy", "/tmp/vekdemo-copy", "/dev/shm/vekdemo-copy"):
            assert run(["cp", PROGRAM, copy], uid=USER).returncode == 0
        assert run(["ln", "-s", PROGRAM, f"{HOME}/link"], uid=USER).returncode == 0
        # Root's copy: only root can change it, so the guard lets the kernel
        # skip it once it ran, until the guarded files change.
        shutil.copy(PROGRAM, "/usr/local/bin/vekdemo-root-copy")

    WAYS = {
        "by path": [PROGRAM],
        "by name through PATH": ["vekdemo"],
        "through a hard link": ["/usr/local/bin/vekdemo-hard"],
        "through a symbolic link": [f"{HOME}/link"],
        "as a #! script": [f"{HOME}/run.sh"],
        "a copy in the home folder (ext4)": [f"{HOME}/copy"],
        "a copy in /tmp (tmpfs)": ["/tmp/vekdemo-copy"],
        "a copy in /dev/shm": ["/dev/shm/vekdemo-copy"],
        "root's copy": ["/usr/local/bin/vekdemo-root-copy"],
        "through the dynamic loader": ["/lib64/ld-linux-x86-64.so.2", PROGRAM],
        "the user's own entry": ["gio", "launch", f"{HOME}/.local/share/applications/{ENTRY}"],
        "the user's autostart entry": ["gio", "launch", f"{HOME}/.config/autostart/{ENTRY}"],
        "the system's autostart entry": ["gio", "launch", f"/etc/xdg/autostart/{ENTRY}"],
        "a script the entry's interpreter reads": ["python3", SCRIPT],
    }

    def check_all(self, blocked):
        for way, args in self.WAYS.items():
            with self.subTest(way=way):
                result = run(args, uid=USER)
                if blocked:
                    self.assertTrue(refused(result), f"{way} ran: {result}")
                else:
                    self.assertTrue(ran(result), f"{way}: {result}")

    def test_every_way(self):
        self.check_all(blocked=False)
        add()
        add(SCRIPT_ENTRY, SCRIPT)
        self.check_all(blocked=True)
        # Root runs everything as before.
        for args in ([PROGRAM], [f"{HOME}/copy"], ["python3", SCRIPT]):
            self.assertEqual(run(args).returncode, 0, args)
        # Real uid of a user with effective uid 0, and the other way round.
        for ids in (["--ruid=4711", "--euid=0"], ["--ruid=0", "--euid=4711"]):
            result = run(["setpriv"] + ids + ["--", PROGRAM])
            self.assertTrue(refused(result), f"{ids}: {result}")
        delete()
        delete(SCRIPT_ENTRY)
        self.check_all(blocked=False)


class Status(GuardCase):
    """What the status file says for each kind of entry."""

    def test_lines(self):
        make_program("/usr/local/bin/vekshared", "shared")
        make_program("/usr/local/bin/vekalone", "alone")
        write(SCRIPT, "print()\n")
        entries = {
            "alone.desktop": entry_text("vekalone --new", "/usr/local/bin/vekalone"),
            "shared-a.desktop": entry_text("vekshared"),
            "shared-b.desktop": entry_text("/usr/local/bin/vekshared %u"),
            "shell.desktop": entry_text("sh -c 'vekalone'"),
            "interp.desktop": entry_text(f"env A=1 B=2 python3 -u {SCRIPT}"),
            "module.desktop": entry_text("python3 -m http.server"),
            "essential.desktop": entry_text("true"),
            "missing.desktop": entry_text("no-such-program-here"),
            "flatpak.desktop": entry_text("flatpak run org.example.App"),
        }
        # flatpak is no Essential file here; a stand-in of that name.
        make_program("/usr/local/bin/flatpak", "flatpak")
        for name, text in entries.items():
            write(f"{APPS}/{name}", text)
        registered = [n for n in entries if n != "shared-b.desktop"] + ["gone.desktop"]
        write(REGISTRY, "".join(n + "\n" for n in registered))
        lines = wait_status(lambda l: len({x[0] for x in l}) == len(registered))
        expected = {
            ("alone.desktop", "guarded", "/usr/local/bin/vekalone"),
            ("shared-a.desktop", "not guarded", "also started by shared-b.desktop"),
            ("shell.desktop", "not guarded", "shell"),
            ("interp.desktop", "not guarded", f"interpreter (the script {SCRIPT} is guarded)"),
            ("interp.desktop", "guarded", SCRIPT),
            ("module.desktop", "not guarded", "interpreter"),
            ("essential.desktop", "not guarded", "file of the Essential package coreutils"),
            ("missing.desktop", "not guarded", "program not found: no-such-program-here"),
            ("flatpak.desktop", "not guarded", "flatpak, which starts every Flatpak application"),
            ("gone.desktop", "not guarded", f"entry not found: {APPS}/gone.desktop"),
        }
        self.assertEqual(set(lines), expected)
        self.assertEqual(len(lines), len(expected), "one line each, TryExec folded in")
        self.assertEqual(os.stat(STATUS).st_mode & 0o777, 0o644)
        # A copy of a file another entry starts stays free, so does the shared one.
        self.assertEqual(run(["/usr/local/bin/vekshared"], uid=USER).returncode, 0)
        self.assertTrue(refused(run(["/usr/local/bin/vekalone"], uid=USER)))
        # An ended guard leaves no status behind.
        self.assertEqual(self.guard.stop(), 0)
        self.assertIsNone(status_lines())
        self.guard.start()

    def test_engine_line(self):
        """The first line names the engine. guard-run's namespace has no
        /sys, so the kernel program is never loaded here: fanotify holds,
        and the guard said why."""
        self.assertFalse(os.path.exists("/sys/kernel/security/lsm"))
        wait_status(lambda l: True)
        lines = status_file()
        self.assertEqual(lines[0], ("", "engine", "fanotify"))
        self.assertEqual([l for l in lines if l[0] == ""], [("", "engine", "fanotify")])
        self.assertIn("no /sys/kernel/security/lsm: fanotify alone guards executions",
                      self.guard.log())
        self.assertNotIn("kernel program (BPF LSM) guards", self.guard.log())

    def test_restart_with_kept_lists(self):
        """A restarted guard takes the Essential packages' files that an
        earlier run kept only from a file of root's that no one else can
        write; a file that names none of them must not make true blockable."""
        # The unit's cache folder, which systemd makes.
        os.makedirs(os.path.dirname(KEPT), mode=0o755, exist_ok=True)
        self.guard.stop()
        self.guard.start()
        write(f"{APPS}/essential.desktop", entry_text("true"))
        write(REGISTRY, "essential.desktop\n")
        essential = ("essential.desktop", "not guarded", "file of the Essential package coreutils")
        wait_status(lambda l: essential in l)
        self.assertEqual(self.guard.stop(signal.SIGKILL), -signal.SIGKILL)
        with open(KEPT) as f:
            stamp = f.readline()
        self.assertEqual(os.stat(KEPT).st_uid, 0)
        self.assertEqual(os.stat(KEPT).st_mode & 0o777, 0o644)
        # The same stamp and no packages' files at all.
        empty = stamp + "yes\tii \tcoreutils\t0\n\n"
        cases = [
            ("as the guard kept them", None, 0, 0o644),
            ("not root's", empty, USER, 0o644),
            ("writable by others", empty, 0, 0o666),
        ]
        for name, text, uid, mode in cases:
            with self.subTest(name):
                if text is not None:
                    os.unlink(KEPT)
                    write(KEPT, text, mode=mode, uid=uid)
                    os.chmod(KEPT, mode)
                self.guard.start()
                self.assertIn(essential, wait_status(lambda l: any(x[0] == "essential.desktop" for x in l)))
                self.assertEqual(run(["/bin/true"], uid=USER).returncode, 0)
                self.assertEqual(self.guard.stop(signal.SIGKILL), -signal.SIGKILL)
        self.guard.start()
        write(REGISTRY, "")
        wait_status(lambda l: not l)


class Log(GuardCase):
    """One authpriv line per refusal, escaped, and not one per try of a loop."""

    def test_line_fields_and_escaping(self):
        # A program of its own: the loop's refusals of the demo program leave
        # out more lines of the same user and file for a while.
        program = "/usr/local/bin/vekodd"
        make_program(program, "odd")
        write(f"{APPS}/odd.desktop", entry_text(program))
        odd = f"{HOME}/odd\nname\\x"
        assert run(["cp", program, odd], uid=USER).returncode == 0
        add("odd.desktop", program)
        result = run(["sh", "-c", '"$0"; exit $?', odd], uid=USER)
        self.assertTrue(refused(result))
        deadline = time.monotonic() + 5
        while not self.syslog.matching("odd") and time.monotonic() < deadline:
            time.sleep(0.05)
        lines = self.syslog.matching("odd")
        self.assertEqual(len(lines), 1, self.syslog.lines)
        line = lines[0]
        # <facility authpriv (10) * 8 + notice (5)>
        self.assertTrue(line.startswith("<85>"), line)
        self.assertIn("exec-guard[", line)
        self.assertIn(f"blocked execution: user vekguard (uid {USER}), pid ", line)
        self.assertIn(f"program {HOME}/odd\\x0aname\\x5cx (a copy of {program})", line)
        self.assertIn(f"parent sh -c \"$0\"; exit $? {HOME}/odd\\x0aname\\x5cx", line)
        self.assertIn("entry odd.desktop", line)
        self.assertNotIn("\n", line.rstrip("\n"))
        delete("odd.desktop")

    def test_a_loop_gives_one_line(self):
        add()
        before = len(self.syslog.matching(f"program {PROGRAM},"))
        out = run([LOOP, "1000", PROGRAM], uid=USER).stdout
        self.assertIn("refused 1000", out)
        run([LOOP, "10", PROGRAM], uid=OTHER)
        time.sleep(0.5)
        lines = self.syslog.matching(f"program {PROGRAM},")
        mine = [l for l in lines[before:] if f"(uid {USER})" in l]
        other = [l for l in lines[before:] if f"(uid {OTHER})" in l]
        self.assertEqual((len(mine), len(other)), (1, 1), lines)
        delete()


class Agent(GuardCase):
    """The session agent: one warning window for a loop, naming the entry,
    for its own user's refusals only."""

    def test_one_window_for_a_loop(self):
        write("/usr/bin/warning_dialog",
              '#!/bin/sh\necho "$(id -u) $GIO_LAUNCHED_DESKTOP_FILE" >> /run/guard-windows.log\n'
              "sleep 1\n", 0o755)
        write("/run/guard-windows.log", "", 0o666)
        agents = [subprocess.Popen(["setpriv", f"--reuid={uid}", f"--regid={uid}",
                                    "--clear-groups", AGENT]) for uid in (USER, OTHER)]
        try:
            time.sleep(0.5)
            add()
            out = run([LOOP, "1000", PROGRAM], uid=USER).stdout
            self.assertIn("refused 1000", out)
            # The guard tells of the same user's refusals of one file once in
            # 10 s; a loop that goes on past that gets no second window from
            # the agent either.
            time.sleep(10.5)
            out = run([LOOP, "1000", PROGRAM], uid=USER).stdout
            self.assertIn("refused 1000", out)
            time.sleep(1.5)
            with open("/run/guard-windows.log") as f:
                windows = f.read().splitlines()
            self.assertEqual(windows, [f"{USER} {APPS}/{ENTRY}"])
            # The agent outlives a guard restart and hears it again.
            self.guard.stop()
            self.guard.start()
            time.sleep(3)
            write(f"{APPS}/second.desktop", entry_text("/usr/local/bin/veksecond"))
            make_program("/usr/local/bin/veksecond", "second")
            add("second.desktop", "/usr/local/bin/veksecond")
            self.assertTrue(refused(run(["/usr/local/bin/veksecond"], uid=USER)))
            time.sleep(1.5)
            with open("/run/guard-windows.log") as f:
                windows = f.read().splitlines()
            self.assertEqual(windows[1:], [f"{USER} {APPS}/second.desktop"])
            delete("second.desktop")
            delete()
        finally:
            for a in agents:
                a.kill()
                a.wait()


class Changes(GuardCase):
    """The guard follows the registry, package upgrades and its own restart."""

    def test_registry_change_during_a_loop(self):
        results = []
        stop = threading.Event()

        def loop():
            while not stop.is_set():
                started = time.monotonic()
                results.append((started, run([PROGRAM], uid=USER).returncode == 0))

        thread = threading.Thread(target=loop)
        thread.start()
        time.sleep(0.3)
        add()
        added = time.monotonic()
        time.sleep(0.5)
        deleting = time.monotonic()
        delete()
        deleted = time.monotonic()
        time.sleep(0.3)
        stop.set()
        thread.join()
        # Every start after the block took hold and before its removal began.
        during = [ran for t, ran in results if added < t < deleting]
        self.assertTrue(during and not any(during), results)
        self.assertTrue(any(ran for t, ran in results if t < added - 0.05))
        self.assertTrue(any(ran for t, ran in results if t > deleted))

    def test_upgrade_renames_over_the_program(self):
        add()
        old = os.stat(PROGRAM).st_ino
        make_program("/usr/local/bin/.vekdemo.dpkg-new", "demo version 2")
        os.rename("/usr/local/bin/.vekdemo.dpkg-new", PROGRAM)
        self.assertNotEqual(os.stat(PROGRAM).st_ino, old)
        wait_status(lambda lines: True)
        deadline = time.monotonic() + 5
        while run([PROGRAM], uid=USER).returncode == 0:
            self.assertLess(time.monotonic(), deadline, "the new program is not guarded")
            time.sleep(0.05)
        self.assertTrue(refused(run([PROGRAM], uid=USER)))
        delete()
        self.assertEqual(run([PROGRAM], uid=USER).returncode, 0)

    def test_file_system_mounted_later(self):
        add()
        os.makedirs("/mnt/later", exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "guard-later", "/mnt/later"],
                       check=True)
        try:
            shutil.copy(PROGRAM, "/mnt/later/copy")
            os.chmod("/mnt/later/copy", 0o755)
            deadline = time.monotonic() + 5
            while run(["/mnt/later/copy"], uid=USER).returncode == 0:
                self.assertLess(time.monotonic(), deadline, "the new tmpfs is not watched")
                time.sleep(0.05)
            self.assertTrue(refused(run(["/mnt/later/copy"], uid=USER)))
        finally:
            subprocess.run(["umount", "/mnt/later"], check=True)
        delete()

    def test_no_permission_events(self):
        # As root of a user namespace, as in a container: fanotify refuses
        # permission events there. One line, exit 0, nothing left behind.
        result = subprocess.run(["unshare", "--user", "--map-root-user", GUARD],
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertIn("fanotify permission events are not available here", result.stderr)
        self.assertIn("the menu block stays", result.stderr)

    def test_killed_guard(self):
        add()
        self.assertTrue(refused(run([PROGRAM], uid=USER)))
        pid = self.guard.proc.pid
        self.assertEqual(self.guard.stop(signal.SIGKILL), -signal.SIGKILL)
        self.assertFalse(os.path.exists(f"/proc/{pid}"))
        # Fail open: with the guard gone the kernel lets executions through.
        self.assertEqual(run([PROGRAM], uid=USER).returncode, 0)
        # systemd starts it again (Restart=always); here the test does.
        self.guard.start()
        self.assertTrue(refused(run([PROGRAM], uid=USER)))
        delete()


class Load(GuardCase):
    """Costly files of a hostile user, and many executions at once."""

    def timed_free_runs(self, seconds):
        """Starts /usr/bin/true and the other user's own copy of it (a file
        its owner can change, so the guard decides every start of it) for a
        while; the longest wait."""
        own = "/home/o/true"
        shutil.copy(TRUE, own)
        os.chown(own, OTHER, OTHER)
        worst = 0.0
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            for line in run([LOOP, "20", TRUE, own], uid=OTHER).stdout.splitlines():
                out = line.split()
                self.assertEqual(out[2], "10", out)
                worst = max(worst, float(out[8]))
        return worst

    def test_hostile_files(self):
        big = 2 << 30
        make_program("/usr/local/bin/vekbig", "big", size=big)
        write(f"{APPS}/big.desktop", entry_text("vekbig"))
        add("big.desktop", "/usr/local/bin/vekbig")
        add()
        rss = guard_rss_kb(self.guard.proc.pid)
        # A 2 GB file of the big program's size that differs only where the
        # guard looks last: every chunk but one has to be read.
        # The user cannot read the big program now; root makes the copy as
        # the user could have made it before.
        hostile = f"{HOME}/hostile"
        assert run(["cp", "--sparse=always", "/usr/local/bin/vekbig", hostile]).returncode == 0
        os.chown(hostile, USER, USER)
        with open(hostile, "r+b") as f:
            # In the last chunk but one, the guard's last to read.
            f.seek(big - (3 << 20) // 2)
            f.write(b"x")
        # And 2,000 files of the small program's size, each differing in its
        # last byte, started at once.
        size = os.stat(PROGRAM).st_size
        with open(PROGRAM, "rb") as f:
            body = f.read()
        os.makedirs(f"{HOME}/many", exist_ok=True)
        for i in range(2000):
            path = f"{HOME}/many/{i}"
            write(path, body[:-1] + b"!", 0o755, uid=USER)
        self.assertEqual(os.stat(f"{HOME}/many/7").st_size, size)
        start = time.monotonic()
        hostile_runs = [subprocess.Popen(
            ["setpriv", f"--reuid={USER}", f"--regid={USER}", "--clear-groups", hostile])
            for _ in range(4)]
        many = subprocess.Popen(
            ["setpriv", f"--reuid={USER}", f"--regid={USER}", "--clear-groups", "sh", "-c",
             f'for f in {HOME}/many/*; do "$f" & done; wait'])
        worst = self.timed_free_runs(4)
        self.assertLess(worst, 500, "an execution waited behind the hostile files' hashing")
        for p in hostile_runs:
            p.wait(timeout=60)
        many.wait(timeout=120)
        print(f"hostile files: answered in {time.monotonic() - start:.1f} s, "
              f"other executions waited at most {worst:.1f} ms", file=sys.stderr)
        # The cache was not misled: true copies are still refused, and the
        # guard's memory did not grow with the files.
        assert run(["cp", PROGRAM, f"{HOME}/copy2"], uid=0).returncode == 0
        os.chown(f"{HOME}/copy2", USER, USER)
        self.assertTrue(refused(run([f"{HOME}/copy2"], uid=USER)))
        self.assertLess(guard_rss_kb(self.guard.proc.pid) - rss, 20 * 1024)
        shutil.rmtree(f"{HOME}/many")
        os.unlink(hostile)
        delete("big.desktop")
        delete()

    def test_parallel_loops_with_reloads(self):
        add()
        make_program(f"{HOME}/copy3", "dem0")  # the same size, other bytes
        assert run(["cp", PROGRAM, f"{HOME}/blocked-copy"]).returncode == 0
        os.chown(f"{HOME}/blocked-copy", USER, USER)
        stop = threading.Event()
        reloads = [0]

        def reload():
            # The same registry written anew every 100 ms, alternately with
            # an extra entry, so the guard computes its policy each time.
            extra = True
            while not stop.is_set():
                text = ENTRY + "\n" + ("missing.desktop\n" if extra else "")
                tmp = REGISTRY + ".tmp"
                with open(tmp, "w") as f:
                    f.write(text)
                os.rename(tmp, REGISTRY)
                extra = not extra
                reloads[0] += 1
                time.sleep(0.1)

        reloader = threading.Thread(target=reload)
        reloader.start()
        pid = self.guard.proc.pid
        time.sleep(1)
        rss_start = guard_rss_kb(pid)
        start = time.monotonic()
        loops = [subprocess.Popen(
            ["setpriv", f"--reuid={USER}", f"--regid={USER}", "--clear-groups",
             LOOP, "10000", TRUE, PROGRAM, f"{HOME}/blocked-copy", f"{HOME}/copy3"],
            stdout=subprocess.PIPE, text=True) for _ in range(8)]
        outputs = [p.communicate(timeout=240)[0] for p in loops]
        elapsed = time.monotonic() - start
        stop.set()
        reloader.join()
        rss_end = guard_rss_kb(pid)
        worst = 0.0
        for out in outputs:
            rows = {line.split()[0]: line.split() for line in out.splitlines()}
            self.assertEqual(rows[TRUE][2], "2500", out)
            self.assertEqual(rows[PROGRAM][4], "2500", out)
            self.assertEqual(rows[f"{HOME}/blocked-copy"][4], "2500", out)
            self.assertEqual(rows[f"{HOME}/copy3"][2], "2500", out)
            worst = max(worst, *(float(r[8]) for r in rows.values()))
        print(f"8 loops of 10,000 in {elapsed:.1f} s with {reloads[0]} registry writes; "
              f"longest start {worst:.1f} ms; guard RSS {rss_start} -> {rss_end} kB",
              file=sys.stderr)
        self.assertLess(worst, 1000)
        self.assertLess(rss_end - rss_start, 8 * 1024)
        delete()


GROUPS = {"ways": Ways, "status": Status, "log": Log, "agent": Agent, "changes": Changes,
          "load": Load}

if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] not in GROUPS:
        sys.exit(f"usage: guard_test.py {'|'.join(GROUPS)}")
    users()
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(GROUPS[sys.argv[1]])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
