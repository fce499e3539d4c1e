#!/usr/bin/env python3
"""The execution guard on the real kernel, run by guard-run as root in a mount
namespace whose every local file system the script made (tmpfs, overlays with
a tmpfs on top, an ext4 image on a loop device at /home).

    guard_test.py GROUP      ways | status | log | agent | changes | load | scope

A plain user is uid 4711 (a second one 4712) through setpriv. The guard is
the staged /usr/lib/vek-tessavor/exec-guard; the test tells when it is ready
the way systemd does, through NOTIFY_SOCKET, and reads its log lines from a
socket bound at /dev/log (the namespace's own /dev).
"""
import json
import os
import platform
import re
import select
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
SHARED_SCRIPT = "/usr/share/vekscript/shared.py"
TRUE = "/usr/bin/true"
FUTEX = 202  # x86-64's system call number, as /proc/PID/syscall shows it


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


def read_until(pipe, text, timeout=10):
    """What a pipe gives until text is among it (nothing more is waited
    for with an empty text)."""
    out = b""
    deadline = time.monotonic() + timeout
    while text not in out or not text:
        ready, _, _ = select.select([pipe], [], [], max(0, deadline - time.monotonic()))
        if not ready:
            if text:
                raise AssertionError(f"never read {text!r}: {out!r}")
            return out
        chunk = os.read(pipe.fileno(), 65536)
        if not chunk:
            raise AssertionError(f"the pipe ended before {text!r}: {out!r}")
        out += chunk
    return out


def kernel_dev(dev):
    """A device number as the kernel writes it in /proc: 20 bits of minor."""
    return (os.major(dev) << 20) | os.minor(dev)


def ignore_marks(pid):
    """The (inode, device) of each inode mark with an ignore mask in the
    guard's fanotify group, from its fdinfo lines
    "fanotify ino:HEX sdev:HEX mflags:HEX mask:HEX ignored_mask:HEX ..."."""
    marks = set()
    groups = 0
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") != "anon_inode:[fanotify]":
                continue
        except FileNotFoundError:
            continue
        groups += 1
        with open(f"/proc/{pid}/fdinfo/{fd}") as f:
            for line in f:
                fields = dict(w.split(":", 1) for w in line.split()[1:] if ":" in w)
                if line.startswith("fanotify ino:") and int(fields["ignored_mask"], 16):
                    marks.add((int(fields["ino"], 16), int(fields["sdev"], 16)))
    assert groups == 1, f"the guard holds {groups} fanotify groups"
    return marks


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

    def test_ignore_marks_only_where_only_root_writes(self):
        # The kernel is told to skip a free program only when no user but
        # root can change it: any user could pin a mark on each file of his.
        write(REGISTRY, "")
        wait_status(lambda lines: lines == [])
        # Each row: the program, its owner, its mode, whether it may be skipped.
        rows = [
            ("/usr/local/bin/vekmark-root", 0, 0o755, True),
            ("/home/vekmark-root", 0, 0o755, True),
            (f"{HOME}/vekmark-own", USER, 0o755, False),
            ("/tmp/vekmark-own", USER, 0o700, False),
            ("/usr/local/bin/vekmark-group-writable", 0, 0o775, False),
            ("/usr/local/bin/vekmark-writable", 0, 0o757, False),
        ]
        for path, uid, mode, _ in rows:
            make_program(path, os.path.basename(path))
            os.chown(path, uid, uid)
            os.chmod(path, mode)
            self.assertTrue(ran(run([path], uid=USER)), path)
        ignored = ignore_marks(self.guard.proc.pid)
        for path, uid, mode, skipped in rows:
            with self.subTest(program=path):
                st = os.stat(path)
                self.assertEqual((st.st_ino, kernel_dev(st.st_dev)) in ignored, skipped,
                                 f"an ignore mark on {path} (owner {uid}, mode {mode:o})")


class Status(GuardCase):
    """What the status file says for each kind of entry."""

    def test_exempt_file_identical_to_a_guarded_one(self):
        # A file the guard never blocks stays free though a guarded program
        # holds the same bytes; a user's copy of those bytes is refused.
        make_program("/usr/local/bin/vekshell", "a shell")
        make_program("/usr/local/bin/vekfree", "free")
        # Each row: the exempt file, why, and a guarded program of its bytes.
        rows = [
            (TRUE, "a file of an Essential package", "/usr/local/bin/vektwin-true"),
            ("/usr/local/bin/vekshell", "a shell of /etc/shells", "/usr/local/bin/vektwin-shell"),
            ("/usr/local/bin/vekfree", "a program an entry off the registry starts",
             "/usr/local/bin/vektwin-free"),
        ]
        with open("/etc/shells") as f:
            shells = f.read()
        write("/etc/shells", shells + "/usr/local/bin/vekshell\n")
        write(f"{APPS}/free.desktop", entry_text("vekfree"))
        names = []
        for exempt, _, twin in rows:
            shutil.copy(exempt, twin)
            os.chmod(twin, 0o755)
            names.append(f"{os.path.basename(twin)}.desktop")
            write(f"{APPS}/{names[-1]}", entry_text(twin))
        try:
            write(REGISTRY, "".join(n + "\n" for n in names))
            wait_status(lambda lines: all(twin in guarded_paths(lines, name)
                                          for (_, _, twin), name in zip(rows, names)))
            for exempt, why, twin in rows:
                with self.subTest(exempt=why):
                    copy = f"{HOME}/copy-of-{os.path.basename(exempt)}"
                    self.assertEqual(run(["cp", exempt, copy], uid=USER).returncode, 0)
                    self.assertTrue(ran(run([exempt], uid=USER)), f"{exempt} was refused")
                    self.assertTrue(refused(run([twin], uid=USER)), f"{twin} ran")
                    self.assertTrue(refused(run([copy], uid=USER)), f"{copy} ran")
        finally:
            write(REGISTRY, "")
            write("/etc/shells", shells)
            for name in names + ["free.desktop"]:
                os.unlink(f"{APPS}/{name}")
            wait_status(lambda lines: lines == [])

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
            "interp-shared.desktop": entry_text(f"python3 {SHARED_SCRIPT}"),
            "interp-free.desktop": entry_text(f"python3 {SHARED_SCRIPT} %f"),
            "path.desktop": entry_text("vekpath"),
            "no-exec-bit.desktop": entry_text("/usr/local/sbin/vekpath"),
            "controls.desktop": entry_text('"/opt/vek\\nno\\tsuch"'),
        }
        # flatpak is no Essential file here; a stand-in of that name.
        make_program("/usr/local/bin/flatpak", "flatpak")
        write(SHARED_SCRIPT, "print()\n")
        # First on the PATH, but no program: the search goes on past it.
        make_program("/usr/local/sbin/vekpath", "path, not executable")
        os.chmod("/usr/local/sbin/vekpath", 0o644)
        make_program("/usr/local/bin/vekpath", "path")
        for name, text in entries.items():
            write(f"{APPS}/{name}", text)
        free = ("shared-b.desktop", "interp-free.desktop")
        registered = [n for n in entries if n not in free] + ["gone.desktop"]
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
            ("interp-shared.desktop", "not guarded",
             f"interpreter (the script {SHARED_SCRIPT} is also started by interp-free.desktop)"),
            ("path.desktop", "guarded", "/usr/local/bin/vekpath"),
            ("no-exec-bit.desktop", "not guarded", "program not found: /usr/local/sbin/vekpath"),
            # A line each: the newline and tab of the program's name are blanks.
            ("controls.desktop", "not guarded", "program not found: /opt/vek no such"),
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

    def test_ready_line(self):
        """Both of the ready line's figures count to the same moment: the one
        from the process's start is the larger."""
        found = re.search(r"ready (\d+) ms after main began, (\d+) ms after the process did",
                          self.guard.log())
        self.assertIsNotNone(found, self.guard.log())
        self.assertGreaterEqual(int(found.group(2)), int(found.group(1)))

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

    def test_kept_figures_only_point(self):
        """What the kept lists say each file was only points at the files to
        look at again: a line with a guarded program's device and inode makes
        it no Essential file, and true, kept with figures it no longer has, is
        still one."""
        os.makedirs(os.path.dirname(KEPT), mode=0o755, exist_ok=True)
        program = "/usr/local/bin/vekkept"
        make_program(program, "kept")
        write(f"{APPS}/kept.desktop", entry_text(program))
        write(f"{APPS}/essential.desktop", entry_text("true"))
        essential = ("essential.desktop", "not guarded", "file of the Essential package coreutils")
        self.guard.stop()
        self.guard.start()
        write(REGISTRY, "kept.desktop\nessential.desktop\n")
        wait_status(lambda l: essential in l and program in guarded_paths(l, "kept.desktop"))
        self.assertEqual(self.guard.stop(signal.SIGKILL), -signal.SIGKILL)
        with open(KEPT) as f:
            kept = f.read()
        head, _, files = kept.partition("\n\n")
        true_lines = [l for l in files.splitlines() if l.split("\t")[1:2] in (["/bin/true"], [TRUE])]
        self.assertTrue(true_lines and all(len(l.split("\t")) == 5 for l in true_lines), true_lines)
        st = os.stat(program)
        figures = f"{st.st_dev}\t{st.st_ino}\t{st.st_size}"
        # Each row: what is done to the kept file lines.
        rows = [
            ("a missing file with the program's figures",
             lambda lines: lines + [f"coreutils\t/usr/bin/vek-gone\t{figures}"]),
            ("true with the program's figures",
             lambda lines: [("\t".join(l.split("\t")[:2]) + "\t" + figures) if l in true_lines else l
                            for l in lines]),
        ]
        try:
            for name, change_lines in rows:
                with self.subTest(name):
                    write(KEPT, head + "\n\n" + "\n".join(change_lines(files.splitlines())) + "\n")
                    self.guard.start()
                    lines = wait_status(lambda l: any(x[0] == "kept.desktop" for x in l)
                                        and any(x[0] == "essential.desktop" for x in l))
                    self.assertIn(essential, lines)
                    self.assertIn(program, guarded_paths(lines, "kept.desktop"), lines)
                    self.assertTrue(refused(run([program], uid=USER)), f"{program} ran")
                    self.assertTrue(ran(run(["/bin/true"], uid=USER)), "/bin/true was refused")
                    self.assertEqual(self.guard.stop(signal.SIGKILL), -signal.SIGKILL)
        finally:
            write(KEPT, kept)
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

    def test_only_a_listener_of_root_is_the_guard(self):
        # A socket of root's at the guard's path is not enough: a process of a
        # user that had it bound there must not start windows in a session.
        write("/usr/bin/warning_dialog",
              '#!/bin/sh\necho "$(id -u) $GIO_LAUNCHED_DESKTOP_FILE" >> /run/guard-windows.log\n',
              0o755)
        self.guard.stop()
        try:
            # Each row: the listener's uid, whether the agent heard it.
            for uid, heard in ((0, True), (OTHER, False), (USER, False)):
                with self.subTest(listener=uid):
                    write("/run/guard-windows.log", "", 0o666)
                    listener = subprocess.Popen(["python3", "-c", FAKE_GUARD, str(uid)],
                                                stdout=subprocess.PIPE, text=True)
                    self.assertEqual(listener.stdout.readline(), "listening\n")
                    agent = subprocess.Popen(["setpriv", f"--reuid={USER}", f"--regid={USER}",
                                              "--clear-groups", AGENT])
                    try:
                        self.assertEqual(listener.stdout.readline(), "accepted\n")
                        self.assertEqual(os.stat("/run/vek-tessavor/guard/denials").st_uid, 0)
                        time.sleep(1.5)
                    finally:
                        for p in (agent, listener):
                            p.kill()
                            p.wait()
                    with open("/run/guard-windows.log") as f:
                        windows = f.read().splitlines()
                    self.assertEqual(windows, [f"{USER} {APPS}/{ENTRY}"] if heard else [])
        finally:
            self.guard.start()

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


# A listener at the guard's socket path, bound by root so the socket is
# root's, listening as the uid given: it tells every agent that connects of a
# refusal of the demo entry; it says "listening", then "accepted" for each.
FAKE_GUARD = f"""
import os, socket, sys
path = "/run/vek-tessavor/guard/denials"
if os.path.lexists(path):
    os.unlink(path)
sock = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
sock.bind(path)
os.chmod(path, 0o666)
uid = int(sys.argv[1])
os.setresgid(uid, uid, uid)
os.setresuid(uid, uid, uid)
sock.listen(8)
print("listening", flush=True)
while True:
    conn, _ = sock.accept()
    try:
        conn.send(b"{APPS}/{ENTRY}\\n{PROGRAM}\\n")
    except OSError:
        pass
    print("accepted", flush=True)
"""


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

    def test_decisions_follow_the_guarded_files(self):
        # A copy let through while its program was free is refused once the
        # program is blocked, however the first answer was kept.
        add()
        size = os.stat(PROGRAM).st_size
        # Each row: the program to block later, its copy, the copy's owner.
        rows = {
            # Hashed against the guarded program of its size, found different
            # and kept in the decision cache.
            "a user's copy, the guarded program's size":
                ("/usr/local/bin/vekdem2", f"{HOME}/copy-of-vekdem2", USER),
            # Let through once and skipped by the kernel from then on.
            "root's copy, another size":
                ("/usr/local/bin/veklater", "/usr/local/bin/veklater-root-copy", 0),
        }
        make_program("/usr/local/bin/vekdem2", "dem2")
        self.assertEqual(os.stat("/usr/local/bin/vekdem2").st_size, size)
        make_program("/usr/local/bin/veklater", "later, of another size")
        self.assertNotEqual(os.stat("/usr/local/bin/veklater").st_size, size)
        for program, copy, uid in rows.values():
            shutil.copy(program, copy)
            os.chown(copy, uid, uid)
            write(f"{APPS}/{os.path.basename(program)}.desktop", entry_text(program))
        for way, (_, copy, _) in rows.items():
            for _ in range(2):
                self.assertTrue(ran(run([copy], uid=USER)), f"{way}: refused while free")
        for program, _, _ in rows.values():
            add(f"{os.path.basename(program)}.desktop", program)
        for way, (_, copy, _) in rows.items():
            with self.subTest(way=way):
                self.assertTrue(refused(run([copy], uid=USER)), f"{way}: ran once blocked")
        for program, _, _ in rows.values():
            delete(f"{os.path.basename(program)}.desktop")
        delete()

    def test_ignore_mark_that_comes_after_a_change(self):
        # The decision thread decides to skip root's copy of a free program,
        # and its mark reaches the kernel only after the program is blocked
        # and the old marks are dropped: strace holds the decision thread's
        # first fanotify_mark call that long. The late mark must not stay.
        if shutil.which("strace") is None:
            self.skipTest("strace is missing")
        program, copy = "/usr/local/bin/vekrace", "/usr/local/bin/vekrace-root-copy"
        make_program(program, "racing")
        self.assertNotEqual(os.stat(program).st_size, os.stat(PROGRAM).st_size)
        shutil.copy(program, copy)
        # A new entry, the same guarded files: the guard computes its policy
        # again and keeps its marks, dpkg-query's too, which it runs for that.
        status = os.stat(STATUS).st_ino
        write(f"{APPS}/race.desktop", entry_text(program))
        deadline = time.monotonic() + 10
        while os.stat(STATUS).st_ino == status:
            self.assertLess(time.monotonic(), deadline, "the guard did not follow the entry")
            time.sleep(0.02)
        # setpriv and the loader skipped as well, so the copy's is the first
        # mark the decision thread sets.
        self.assertTrue(ran(run([TRUE], uid=USER)))
        pid = self.guard.proc.pid
        tracer = subprocess.Popen(
            ["strace", "-p", str(pid), "-e", "trace=fanotify_mark",
             "-e", "inject=fanotify_mark:delay_enter=3000000:when=1"], stderr=subprocess.PIPE)
        try:
            traced = read_until(tracer.stderr, b"attached")
            started = subprocess.Popen(["setpriv", f"--reuid={USER}", f"--regid={USER}",
                                        "--clear-groups", copy])
            traced += read_until(tracer.stderr, b"FAN_MARK_IGNORED_MASK")
            write(REGISTRY, "race.desktop\n")
            wait_status(lambda lines: program in guarded_paths(lines, "race.desktop"))
            traced += read_until(tracer.stderr, b"", timeout=0)
            self.assertNotIn(b"= ", traced.split(b"FAN_MARK_IGNORED_MASK", 1)[1],
                             "the mark was set before the policy changed")
            # Decided while the program was free: it runs.
            self.assertEqual(started.wait(timeout=30), 0)
        finally:
            tracer.terminate()
            tracer.wait()
        st = os.stat(copy)
        self.assertNotIn((st.st_ino, kernel_dev(st.st_dev)), ignore_marks(pid),
                         "the late ignore mark stayed on the copy")
        self.assertTrue(refused(run([copy], uid=USER)), "the copy ran once blocked")
        delete("race.desktop")

    def test_hashing_started_before_a_change(self):
        # A user's copy of a free program of the guarded one's size is being
        # hashed against the old guarded files (strace holds the hashing
        # threads' first read) when the program is blocked: a start of the
        # copy after that must wait for a hash against the new ones, not
        # take the answer of the one under way.
        if shutil.which("strace") is None:
            self.skipTest("strace is missing")
        if platform.machine() != "x86_64":
            self.skipTest("the hashing threads are known by x86-64's futex number")
        add()
        program, copy = "/usr/local/bin/vekdem3", f"{HOME}/copy-of-vekdem3"
        make_program(program, "dem3")
        self.assertEqual(os.stat(program).st_size, os.stat(PROGRAM).st_size)
        shutil.copy(program, copy)
        os.chown(copy, USER, USER)
        write(f"{APPS}/dem3.desktop", entry_text(program))
        self.assertTrue(ran(run([TRUE], uid=USER)))
        pid = self.guard.proc.pid
        # The hashing threads wait on their queue; the decision loop and the
        # policy thread are in poll.
        waiting = []
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/syscall") as f:
                if f.read().split()[0] == str(FUTEX):
                    waiting.append(tid)
        args = ["strace", "-e", "trace=pread64", "-e", "inject=pread64:delay_enter=2000000:when=1"]
        for tid in waiting:
            args += ["-p", tid]
        tracer = subprocess.Popen(args, stderr=subprocess.PIPE)
        try:
            traced = b""
            while traced.count(b"attached") < len(waiting):
                traced += read_until(tracer.stderr, b"attached")
            first = subprocess.Popen(["setpriv", f"--reuid={USER}", f"--regid={USER}",
                                      "--clear-groups", copy])
            read_until(tracer.stderr, b"pread64(")
            write(REGISTRY, f"{ENTRY}\ndem3.desktop\n")
            wait_status(lambda lines: program in guarded_paths(lines, "dem3.desktop"))
            self.assertIsNone(first.poll(), "the first start was answered before the change")
            second = run([copy], uid=USER)
            # Hashed against the old guarded files only: let through.
            self.assertEqual(first.wait(timeout=30), 0)
        finally:
            tracer.terminate()
            tracer.wait()
        self.assertTrue(refused(second), f"the start after the change ran: {second}")
        self.assertTrue(refused(run([copy], uid=USER)))
        delete("dem3.desktop")
        delete()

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

class Journal:
    """A datagram socket at journald's native socket; keeps every entry as a
    dict of its fields (the plain KEY=VALUE form and the sized binary one)."""

    PATH = "/run/systemd/journal/socket"

    def __init__(self):
        self.entries = []
        self.lock = threading.Lock()
        os.makedirs(os.path.dirname(self.PATH), exist_ok=True)
        if os.path.lexists(self.PATH):
            os.unlink(self.PATH)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.PATH)
        threading.Thread(target=self._read, daemon=True).start()

    @staticmethod
    def parse(data):
        fields = {}
        while data:
            line, sep, rest = data.partition(b"\n")
            if b"=" in line:
                key, _, value = line.partition(b"=")
                data = rest
            else:
                size = int.from_bytes(rest[:8], "little")
                key, value, data = line, rest[8:8 + size], rest[8 + size + 1:]
            fields[key.decode()] = value.decode("utf-8", "replace")
        return fields

    def _read(self):
        while True:
            data = self.sock.recv(1 << 20)
            with self.lock:
                self.entries.append(self.parse(data))

    def with_id(self, message_id):
        with self.lock:
            return [e for e in self.entries if e.get("MESSAGE_ID") == message_id]


class Scope(GuardCase):
    """Policy files that name for whom and how: users in and out of scope, a
    group only as a supplementary group, audit lets through and records, root
    never in scope, and no decision for one user reaches another through the
    cache or an ignore mark."""

    SCOPED = "/usr/local/bin/vekscope"
    POLICY = "/etc/vek-tessavor/blacklist.d/scope.list"
    STUDENTS, STAFF = 4800, 4801
    REFUSAL_ID = "e16c113070494519bd91fff671c076d5"
    AUDIT_ID = "4edaccaa6d164cb4b0c66021e3a31cd3"

    @classmethod
    def setUpClass(cls):
        with open("/etc/group", "a") as f:
            f.write(f"vekstudents:x:{cls.STUDENTS}:\nvekstaff:x:{cls.STAFF}:\n")
        cls.journal = Journal()
        super().setUpClass()
        make_program(cls.SCOPED, "scope")
        cls.case = 0

    def apply(self, *lines):
        """The policy file of lines for a fresh entry of the scoped program,
        once the guard holds it; the entry before is gone."""
        for name in os.listdir(APPS):
            if name.startswith("scope"):
                os.unlink(f"{APPS}/{name}")
        Scope.case += 1
        entry = f"scope{self.case}.desktop"
        write(f"{APPS}/{entry}", entry_text("vekscope %U"))
        write(self.POLICY, "".join(line + "\n" for line in lines + (entry,)))
        wait_status(lambda status: self.SCOPED in guarded_paths(status, entry)
                    and not any(l[0].startswith("scope") and l[0] != entry for l in status))
        return entry

    @staticmethod
    def as_ids(args, ruid, euid=None, groups=None):
        ids = [f"--ruid={ruid}", f"--euid={euid if euid is not None else ruid}",
               f"--regid={ruid}"]
        ids += [f"--groups={','.join(map(str, groups))}"] if groups else ["--clear-groups"]
        return run(["setpriv"] + ids + ["--"] + args)

    def test_who_is_in_scope(self):
        students, staff = (self.STUDENTS,), (self.STAFF,)
        # (lines, {who: refused}); who is (ruid, euid, supplementary groups).
        alone, other = (USER, USER, None), (OTHER, OTHER, None)
        student, staffer = (USER, USER, students), (OTHER, OTHER, staff)
        mixed = (USER, OTHER, None)
        root, root_student = (0, 0, None), (0, 0, students)
        cases = [
            ((), {alone: True, other: True, student: True, root: False}),
            (("mode enforce",), {alone: True, other: True, root: False}),
            (("users vekguard",), {alone: True, other: False, mixed: True, root: False}),
            ((f"users {OTHER}",), {alone: False, other: True, mixed: True}),
            (("users root",), {root: False, alone: False}),
            (("groups vekstudents",), {student: True, alone: False, other: False,
                                       root_student: False}),
            (("groups vekstudents", "users vekother"), {student: True, other: True,
                                                         alone: False}),
            (("except-users vekguard",), {alone: False, other: True, mixed: True,
                                          root: False}),
            (("except-groups vekstaff",), {staffer: False, other: True, alone: True,
                                           root: False}),
            (("groups nosuchgroup",), {alone: False, other: False}),
        ]
        for lines, expected in cases:
            entry = self.apply(*lines)
            for (ruid, euid, groups), blocked in expected.items():
                with self.subTest(lines=lines, ruid=ruid, euid=euid, groups=groups):
                    result = self.as_ids([self.SCOPED], ruid, euid, groups)
                    if blocked:
                        self.assertTrue(refused(result), f"{entry} ran: {result}")
                    else:
                        self.assertTrue(ran(result), f"{entry}: {result}")

    def test_an_unknown_name_is_logged_once_with_file_and_line(self):
        self.apply("users nosuchuser-x", "groups nosuchgroup-x")
        # Two more computations of the policy, each a new status file.
        for text in ("", "\n"):
            before = os.stat(STATUS).st_ino
            write(REGISTRY, text)
            deadline = time.monotonic() + 10
            while os.stat(STATUS).st_ino == before and time.monotonic() < deadline:
                time.sleep(0.02)
            self.assertNotEqual(os.stat(STATUS).st_ino, before)
        log = self.guard.log()
        self.assertEqual(log.count(f"{self.POLICY}:1: no user nosuchuser-x "), 1, log)
        self.assertEqual(log.count(f"{self.POLICY}:2: no group nosuchgroup-x "), 1, log)

    def test_no_decision_leaks_to_another_user(self):
        self.apply("users vekguard")
        user_copy, root_copy = f"{HOME}/scoped-copy", "/usr/local/bin/vekscope-root-copy"
        shutil.copy(self.SCOPED, root_copy)
        shutil.copy(self.SCOPED, user_copy)
        os.chown(user_copy, OTHER, OTHER)
        for program in (self.SCOPED, user_copy, root_copy):
            with self.subTest(program=program):
                # Let through for one user, several times, then refused for
                # the one in scope; and let through again for the first.
                for _ in range(3):
                    self.assertTrue(ran(run([program], uid=OTHER)))
                self.assertTrue(refused(run([program], uid=USER)))
                self.assertTrue(ran(run([program], uid=OTHER)))
                self.assertTrue(refused(run([program], uid=USER)))

    def test_audit_lets_through_and_records(self):
        entry = self.apply("mode audit", "groups vekstudents")
        before_log = len(self.syslog.matching("would have blocked"))
        before_journal = len(self.journal.with_id(self.AUDIT_ID))
        refusals = len(self.journal.with_id(self.REFUSAL_ID))
        result = self.as_ids([self.SCOPED], USER, USER, [self.STUDENTS])
        self.assertTrue(ran(result), result)
        # Out of scope: neither refused nor recorded.
        self.assertTrue(ran(self.as_ids([self.SCOPED], OTHER)))
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and (
                len(self.journal.with_id(self.AUDIT_ID)) == before_journal
                or len(self.syslog.matching("would have blocked")) == before_log):
            time.sleep(0.05)
        lines = self.syslog.matching("would have blocked")[before_log:]
        self.assertEqual(len(lines), 1, lines)
        self.assertIn(f"audit: would have blocked execution: user vekguard (uid {USER})", lines[0])
        self.assertIn(f"entry {entry}, rule {self.POLICY}:3", lines[0])
        records = self.journal.with_id(self.AUDIT_ID)[before_journal:]
        self.assertEqual(len(records), 1, records)
        want = {"TESSAVOR_ENTRY": entry, "TESSAVOR_PROGRAM": self.SCOPED,
                "TESSAVOR_USER": "vekguard", "TESSAVOR_UID": str(USER), "TESSAVOR_MODE": "audit",
                "TESSAVOR_POLICY_FILE": self.POLICY, "TESSAVOR_POLICY_LINE": "3"}
        self.assertEqual({k: records[0].get(k) for k in want}, want)
        self.assertEqual(len(self.journal.with_id(self.REFUSAL_ID)), refusals)

    def test_a_refusal_is_a_journal_entry_beside_its_line(self):
        entry = self.apply("except-users vekother")
        before = len(self.journal.with_id(self.REFUSAL_ID))
        line = f"blocked execution: user vekguard (uid {USER}), pid "
        before_log = len(self.syslog.matching(line))
        self.assertTrue(refused(run([self.SCOPED], uid=USER)))
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and (
                len(self.journal.with_id(self.REFUSAL_ID)) == before
                or len(self.syslog.matching(line)) == before_log):
            time.sleep(0.05)
        records = self.journal.with_id(self.REFUSAL_ID)[before:]
        self.assertEqual(len(records), 1, records)
        want = {"TESSAVOR_ENTRY": entry, "TESSAVOR_PROGRAM": self.SCOPED,
                "TESSAVOR_USER": "vekguard", "TESSAVOR_UID": str(USER),
                "TESSAVOR_MODE": "enforce", "TESSAVOR_POLICY_FILE": self.POLICY,
                "TESSAVOR_POLICY_LINE": "2", "SYSLOG_IDENTIFIER": "exec-guard"}
        self.assertEqual({k: records[0].get(k) for k in want}, want)
        lines = self.syslog.matching(line)[before_log:]
        self.assertEqual(len(lines), 1, lines)
        self.assertIn(f"entry {entry}, rule {self.POLICY}:2", lines[0])


    def test_lockdown_without_the_kernel_program(self):
        """Only the kernel program holds a lockdown; here (no /sys) it is not
        loaded: the guard says so once, the status file and change-file
        status say it is not held, a member's own program still runs, and
        the file's entry is refused to its scope as under enforce."""
        policy = "/etc/vek-tessavor/blacklist.d/lockdown.list"
        own = f"{HOME}/own-lockdown"
        make_program(own, "own")
        os.chown(own, USER, USER)
        try:
            entry = self.apply()
            write(policy, f"# site\nusers {USER}\nmode lockdown\n{entry}\n")
            os.unlink(self.POLICY)
            want = ("", "lockdown", f"{policy}:3: not held (it needs the kernel program, the BPF LSM)")
            deadline = time.monotonic() + 10
            while want not in (status_file() or []) and time.monotonic() < deadline:
                time.sleep(0.02)
            self.assertIn(want, status_file())
            wait_status(lambda lines: self.SCOPED in guarded_paths(lines, entry))
            self.assertTrue(refused(run([self.SCOPED], uid=USER)))
            self.assertTrue(ran(run([self.SCOPED], uid=OTHER)))
            self.assertTrue(ran(run([own], uid=USER)))
            # Computed again (a registry write): the line is not repeated.
            before = os.stat(STATUS).st_ino
            write(REGISTRY, "\n")
            deadline = time.monotonic() + 10
            while os.stat(STATUS).st_ino == before and time.monotonic() < deadline:
                time.sleep(0.02)
            log = self.guard.log()
            self.assertEqual(log.count(f"{policy}:3: lockdown is not held: it needs the kernel "
                                       "program (BPF LSM), which is not running"), 1, log)
            shown = run([CHANGE, "status"])
            self.assertIn(f"guard lockdown: {want[2]}\n", shown.stdout)
            self.assertTrue(shown.stdout.endswith("guard engine: fanotify\n"), shown.stdout)
            facts = json.loads(run([CHANGE, "status", "--json"]).stdout)
            self.assertEqual(facts["lockdown"], [want[2]])
            self.assertEqual(facts["engine"], "fanotify")
        finally:
            for path in (policy, own):
                if os.path.exists(path):
                    os.unlink(path)

    # Each row: the directive (NAME for a name no source knows yet), whether
    # it names a user or a group, and whether the process of that user (or
    # of a user in that group) is refused before and after it is known.
    LATER = [
        ("users NAME", "user", False, True),
        ("except-users NAME", "user", True, False),
        ("groups NAME", "group", False, True),
        ("except-groups NAME", "group", True, False),
    ]
    # The guard looks a name up again 2 s after it computed the policy, then
    # after twice as long each time, at most a minute.
    FIRST_RETRY, RETRY_BOUND = 2, 65

    def unwatched_names(self):
        """/etc/passwd and /etc/group bound from copies outside every folder
        the guard watches: a line added to a copy changes what NSS answers
        and no inotify event tells the guard, as when a directory service
        starts answering after the guard's start."""
        os.makedirs("/opt/names", exist_ok=True)
        for name in ("passwd", "group"):
            shutil.copy(f"/etc/{name}", f"/opt/names/{name}")
            subprocess.run(["mount", "--bind", f"/opt/names/{name}", f"/etc/{name}"], check=True)
            self.addCleanup(subprocess.run, ["umount", f"/etc/{name}"], check=True)

    def test_a_name_known_later_holds_within_the_retry_bound(self):
        self.unwatched_names()
        for row, (directive, kind, before, after) in enumerate(self.LATER):
            name, number = f"vekldap{row}", 4900 + row
            missing = f"{self.POLICY}:1: no {kind} {name} (it matches no one until it is known)"
            with self.subTest(directive=directive):
                entry = self.apply(directive.replace("NAME", name))
                # Ids of their own: a refusal of vekguard here would hold
                # back the report of the next test's (one a user a program
                # every 10 s).
                if kind == "user":
                    who = (number, number, None)
                else:
                    who = (number + 50, number + 50, (number,))

                def is_refused():
                    result = self.as_ids([self.SCOPED], *who)
                    self.assertTrue(refused(result) or ran(result), result)
                    return refused(result)

                self.assertIn(("", "unresolved", missing), status_file())
                shown = run([CHANGE, "status"]).stdout
                self.assertIn(f"guard unresolved: {missing}\n", shown)
                facts = json.loads(run([CHANGE, "status", "--json"]).stdout)
                self.assertEqual(facts["unresolved"], [missing])
                self.assertEqual(is_refused(), before, entry)
                # A look again that finds the same answers computes nothing.
                written = os.stat(STATUS).st_ino
                time.sleep(self.FIRST_RETRY + 0.5)
                self.assertEqual(os.stat(STATUS).st_ino, written)
                self.assertEqual(is_refused(), before, entry)

                with open(f"/opt/names/{kind if kind == 'group' else 'passwd'}", "a") as f:
                    f.write(f"{name}:x:{number}:{number}::/home/{name}:/bin/sh\n"
                            if kind == "user" else f"{name}:x:{number}:\n")
                start = time.monotonic()
                while is_refused() != after and time.monotonic() - start < self.RETRY_BOUND:
                    time.sleep(0.2)
                took = time.monotonic() - start
                self.assertEqual(is_refused(), after, f"{entry}: not so after {took:.1f} s")
                print(f"{directive}: {name} held after {took:.1f} s", file=sys.stderr)
                deadline = time.monotonic() + 10
                while any(l[1] == "unresolved" for l in status_file()) \
                        and time.monotonic() < deadline:
                    time.sleep(0.02)
                self.assertNotIn("unresolved", [l[1] for l in status_file()])
                self.assertNotIn("unresolved", json.loads(run([CHANGE, "status", "--json"]).stdout))
                log = self.guard.log()
                self.assertEqual(log.count(missing), 1, log)
                known = f"{self.POLICY}:1: {kind} {name} is known now " \
                        f"({'uid' if kind == 'user' else 'gid'} {number})"
                self.assertEqual(log.count(known), 1, log)

    def test_sigusr1_computes_the_policy_again(self):
        self.apply("users nosuchuser-usr1")
        before = os.stat(STATUS).st_ino
        self.guard.proc.send_signal(signal.SIGUSR1)
        deadline = time.monotonic() + 10
        while os.stat(STATUS).st_ino == before and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertIsNone(self.guard.proc.poll(), "the guard ended at SIGUSR1")
        self.assertNotEqual(os.stat(STATUS).st_ino, before)
        self.assertEqual(self.guard.log().count("computing the policy again (SIGUSR1)"), 1)



GROUPS = {"ways": Ways, "status": Status, "log": Log, "agent": Agent, "changes": Changes,
          "load": Load, "scope": Scope}

if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] not in GROUPS:
        sys.exit(f"usage: guard_test.py {'|'.join(GROUPS)}")
    users()
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(GROUPS[sys.argv[1]])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
