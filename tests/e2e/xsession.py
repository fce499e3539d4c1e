"""A private X session (Xvfb, openbox, trayer) and the tools to drive the
installed panel in it with the mouse, take screenshots and read their pixels.

Everything here runs inside the test sandbox, so /usr/share/applications and
the suite's folder are the sandbox's own fixture folders."""

import ctypes
import os
import re
import shlex
import signal
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

SCREEN_W, SCREEN_H = 1024, 768
WIN_W, WIN_H = 422, 592
PANEL_CLASS = "vek-programcontrol"

GREEN = (0x55, 0xAA, 0x7F)
GREY = (0xE8, 0xE8, 0xE8)
WHITE = (0xFF, 0xFF, 0xFF)

# The scroll area's frame is one pixel wide: the list's viewport starts at
# window (3, 131), its rows follow every 81 pixels.
VIEW_X, VIEW_Y = 3, 131
ROW_PITCH = 81
ALL_SWITCH_X, PART_SWITCH_X, SWITCH_Y = 305, 300, 25
SWITCH_W, SWITCH_H = 76, 20


_libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def _die_with_driver():
    # Should the driver itself be killed (a CTest timeout), nothing it
    # started outlives it.
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


class Failure(Exception):
    """A check of a scenario did not hold."""


_T0 = time.monotonic()


def log(*items):
    print("[%5.1f]" % (time.monotonic() - _T0), *items, flush=True)


def check(cond, what):
    if not cond:
        raise Failure(what)
    log("ok:", what)


def run(*cmd, check_rc=True, timeout=20):
    res = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
    if check_rc and res.returncode != 0:
        raise Failure("%s failed (%d): %s" % (" ".join(cmd), res.returncode, res.stderr.strip()))
    return res.stdout


def wait_until(pred, timeout, what, interval=0.1):
    """Polls pred until it returns something true; raises after timeout."""
    end = time.monotonic() + timeout
    while True:
        value = pred()
        if value:
            return value
        if time.monotonic() > end:
            raise Failure("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


# --- images -----------------------------------------------------------------

class Image:
    """RGB pixels of an image file, read through ImageMagick as a PPM."""

    def __init__(self, path, background=None):
        cmd = ["convert", path]
        if background:
            # Bundle images have alpha; the panel paints them over white rows.
            cmd += ["-background", background, "-flatten"]
        data = subprocess.run(cmd + ["-depth", "8", "ppm:-"], capture_output=True,
                              check=True).stdout
        m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
        if not m:
            raise Failure("cannot read %s" % path)
        self.w, self.h = int(m.group(1)), int(m.group(2))
        self.data = data[m.end():]
        self.path = path

    def px(self, x, y):
        i = 3 * (y * self.w + x)
        return tuple(self.data[i:i + 3])

    def region(self, x, y, w, h):
        return [self.px(x + i, y + j) for j in range(h) for i in range(w)]


def close_to(a, b, tol=6):
    return all(abs(p - q) <= tol for p, q in zip(a, b))


def hexcol(c):
    return "#%02X%02X%02X" % tuple(c)


def mean_diff(pixels, ref):
    """Mean absolute channel difference of two equal-sized pixel lists."""
    total = sum(abs(p - q) for a, b in zip(pixels, ref) for p, q in zip(a, b))
    return total / (3.0 * len(ref))


def count_close(pixels, colour, tol=12):
    return sum(1 for p in pixels if close_to(p, colour, tol))


# --- the X session ----------------------------------------------------------

class Session:
    """Xvfb on a display it picks itself, openbox and trayer; stopped on exit
    whatever happens, together with every panel started through it."""

    def __init__(self, shots, name):
        self.shots = shots
        self.name = name
        self.procs = []
        self.step = 0
        os.makedirs(shots, exist_ok=True)
        self.logdir = os.path.join(shots, "logs")
        os.makedirs(self.logdir, exist_ok=True)

    def _spawn(self, cmd, logname, **kw):
        out = open(os.path.join(self.logdir, "%s-%s.log" % (self.name, logname)), "w")
        proc = subprocess.Popen(cmd, stdout=out, stderr=subprocess.STDOUT,
                                start_new_session=True, preexec_fn=_die_with_driver, **kw)
        self.procs.append(proc)
        return proc

    def start(self):
        # -displayfd: the server takes the first free display and reports it,
        # so parallel tests never share one.
        rfd, wfd = os.pipe()
        # -noreset: otherwise the server resets when its last client leaves,
        # and a client connecting meanwhile (openbox right after the
        # xdpyinfo probe) is refused.
        self._spawn(["Xvfb", "-displayfd", str(wfd), "-noreset", "-screen", "0",
                     "%dx%dx24" % (SCREEN_W, SCREEN_H), "-nolisten", "tcp"],
                    "xvfb", pass_fds=(wfd,))
        os.close(wfd)
        with os.fdopen(rfd) as r:
            number = r.readline().strip()
        if not number:
            raise Failure("Xvfb did not start")
        os.environ["DISPLAY"] = ":" + number
        log("X display", os.environ["DISPLAY"])
        wait_until(lambda: subprocess.run(["xdpyinfo"], capture_output=True).returncode == 0,
                   10, "the X server")
        # Openbox announces itself on the root window before it handles map
        # requests; a window mapped in between is never managed and stays
        # unmapped (trayer's panel, now and then). It runs its --startup
        # command only once it is fully up.
        ready = os.path.join(self.logdir, "%s-openbox.ready" % self.name)
        if os.path.exists(ready):
            os.remove(ready)
        self._spawn(["openbox", "--startup", "touch " + shlex.quote(ready)], "openbox")
        wait_until(lambda: os.path.exists(ready), 10, "openbox")
        self._spawn(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                     "--width", "120", "--heighttype", "pixel", "--height", "24"], "trayer")
        self.tray = wait_until(self._tray_panel, 10, "the trayer panel")
        log("tray panel", self.tray)

    def _tray_panel(self):
        out = run("xdotool", "search", "--onlyvisible", "--name", "^panel$", check_rc=False)
        ids = out.split()
        if not ids:
            return None
        geo = geometry(ids[0])
        return geo if geo["mapped"] else None

    def stop(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for proc in reversed(self.procs):
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()

    def shot(self, label):
        """Screenshot of the whole screen, kept under the screenshots folder."""
        self.step += 1
        path = os.path.join(self.shots, "%s-%02d-%s.png" % (self.name, self.step, label))
        run("import", "-window", "root", path)
        return Image(path)

    def tmp_shot(self):
        path = os.path.join(self.logdir, "%s-poll.png" % self.name)
        run("import", "-window", "root", path)
        return Image(path)

    def wait_shot(self, label, pred, timeout, what):
        """Polls screenshots until pred(image) holds, then keeps that one."""
        wait_until(lambda: pred(self.tmp_shot()), timeout, what, interval=0.2)
        img = self.shot(label)
        check(pred(img), what)
        return img


def geometry(wid):
    out = run("xwininfo", "-id", str(wid), check_rc=False)

    def num(key):
        m = re.search(key + r":\s+(-?\d+)", out)
        return int(m.group(1)) if m else None

    return {"id": wid, "x": num("Absolute upper-left X"), "y": num("Absolute upper-left Y"),
            "w": num("Width"), "h": num("Height"), "mapped": "IsViewable" in out,
            "state": (re.search(r"Map State:\s+(\w+)", out) or [None, None])[1]}


# --- mouse and keyboard -----------------------------------------------------

def pointer():
    out = run("xdotool", "getmouselocation", "--shell")
    loc = dict(line.split("=", 1) for line in out.split())
    return int(loc["X"]), int(loc["Y"])


def move(x, y):
    # --sync waits for a motion, which never comes when the pointer is there.
    if pointer() != (x, y):
        run("xdotool", "mousemove", "--sync", str(x), str(y))


def press(button=1):
    run("xdotool", "mousedown", str(button))


def release(button=1):
    run("xdotool", "mouseup", str(button))


def click(x, y, button=1):
    move(x, y)
    run("xdotool", "click", str(button))


def drag(x0, y0, dx, dy, steps=5):
    """A person's drag: press, move in a few steps, release."""
    move(x0, y0)
    press()
    for i in range(1, steps + 1):
        move(x0 + dx * i // steps, y0 + dy * i // steps)
        time.sleep(0.03)
    release()


# --- the panel --------------------------------------------------------------

class Panel:
    """The installed panel, started in the session; stdout and stderr go to
    files of the screenshots folder."""

    def __init__(self, session, binary, label="panel", user=None, env=None):
        self.session = session
        self.out_path = os.path.join(session.logdir, "%s-%s.out" % (session.name, label))
        self.err_path = os.path.join(session.logdir, "%s-%s.err" % (session.name, label))
        cmd = [binary]
        if user is not None:
            cmd = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups",
                   "--"] + cmd
        full_env = dict(os.environ)
        full_env.update(env or {})
        self.out = open(self.out_path, "w")
        self.err = open(self.err_path, "w")
        self.proc = subprocess.Popen(cmd, stdout=self.out, stderr=self.err, env=full_env,
                                     start_new_session=True, preexec_fn=_die_with_driver)
        session.procs.append(self.proc)
        self.wid = None

    def window(self, timeout=20):
        """Waits for the main window to be mapped; returns its geometry."""
        def find():
            if self.proc.poll() is not None:
                raise Failure("the panel ended early with status %d" % self.proc.returncode)
            out = run("xdotool", "search", "--onlyvisible", "--class", PANEL_CLASS,
                      check_rc=False)
            for wid in out.split():
                geo = geometry(wid)
                if geo["w"] == WIN_W and geo["h"] == WIN_H and geo["mapped"]:
                    return geo
            return None
        geo = wait_until(find, timeout, "the panel's window")
        self.wid = geo["id"]
        return geo

    def geo(self):
        return geometry(self.wid)

    def tray_icon(self, timeout=10):
        """The panel's embedded tray icon window, a child of trayer's panel."""
        tray = self.session.tray

        def find():
            out = run("xdotool", "search", "--class", PANEL_CLASS, check_rc=False)
            for wid in out.split():
                geo = geometry(wid)
                if (geo["mapped"] and geo["w"] < 64 and geo["h"] < 64
                        and tray["x"] <= geo["x"] < tray["x"] + tray["w"]
                        and tray["y"] <= geo["y"] < tray["y"] + tray["h"]):
                    return geo
            return None
        return wait_until(find, timeout, "the tray icon in the tray")

    def stderr(self):
        self.err.flush()
        with open(self.err_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_exit(self, timeout=10):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the panel did not end within %d s" % timeout)


# --- where things are on screen ---------------------------------------------

def switch_origin(geo, row, part=False, scroll=0):
    """Screen position of the top-left corner of a row's switch picture."""
    x = geo["x"] + VIEW_X + (PART_SWITCH_X if part else ALL_SWITCH_X)
    y = geo["y"] + VIEW_Y + ROW_PITCH * row + SWITCH_Y - scroll
    return x, y


# --- what the scenarios read ------------------------------------------------

def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def first_exec(path):
    """The entry's first line whose key is Exec, without its line end; None
    when there is none."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.split("=", 1)[0] == "Exec":
                return line.rstrip("\n")
    return None


def ts_translation(source_dir, source, context=None):
    """The catalogue's translation of a source text, from the project's .ts;
    with context, the one of that translation context."""
    root = ET.parse(os.path.join(source_dir, "translations/zh_CN.ts")).getroot()
    for ctx in root.iter("context"):
        if context is not None and ctx.findtext("name") != context:
            continue
        for msg in ctx.iter("message"):
            if msg.findtext("source") == source:
                return msg.findtext("translation")
    raise Failure("no translation of %r in %szh_CN.ts"
                  % (source, "" if context is None else "context %s of " % context))


def gl_drivers(pid):
    """The X server's GL driver libraries (Mesa's, with LLVM) that a process
    has loaded."""
    with open("/proc/%d/maps" % pid) as maps:
        return sorted({line.split()[-1] for line in maps
                       if "_dri.so" in line or "libLLVM" in line})


def main_guard(fn):
    """Runs a scenario; turns a failed check into exit status 1 and makes a
    SIGTERM from CTest's timeout unwind through the session's clean-up."""
    def on_term(signum, frame):
        raise SystemExit(128 + signum)
    signal.signal(signal.SIGTERM, on_term)
    try:
        fn()
    except Failure as e:
        log("FAILED:", e)
        sys.exit(1)
