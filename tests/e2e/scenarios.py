#!/usr/bin/env python3
"""End-to-end scenarios: the installed panel in a real X session, driven with
the mouse.  Run inside tests/sandbox-run with the install stage seeded:

    sandbox-run --stage STAGE -- scenarios.py NAME --stage STAGE --shots DIR \
        --source SOURCE_DIR
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xsession as xs  # noqa: E402
from xsession import check, log, Failure  # noqa: E402

APPS = "/usr/share/applications"
PIXMAPS = "/usr/share/pixmaps"
ICONS = "/usr/share/icons"
SUITE = "/usr/share/vek-tessavor"
APP_DIR = SUITE + "/apps/vek-programcontrol"
CATALOGUE = APP_DIR + "/locale/zh_CN.qm"
CHANGE_SCRIPT = APP_DIR + "/change_file.sh"
SEARCH_SCRIPT = APP_DIR + "/search_icon.sh"
ABOUT = SUITE + "/bin/about-dialog"
MARKER = "Exec=warning_dialog"

# Solid icons, so the middle of a row's 30x30 icon label shows their colour.
RED, BLUE, MAGENTA = (0xD0, 0x20, 0x20), (0x20, 0x40, 0xD0), (0xC0, 0x00, 0xC0)

args = None


# --- fixtures ---------------------------------------------------------------

def solid_png(path, colour):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    xs.run("convert", "-size", "32x32", "xc:" + xs.hexcol(colour), path)


def write_entry(name, title, comment, icon, exec_line, extra=""):
    path = os.path.join(APPS, name)
    with open(path, "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=%s\nComment=%s\n%s\nIcon=%s\n%s"
                % (title, comment, exec_line, icon, extra))
    return path


def base_fixtures():
    """Three applications in name order, each with an icon found another way:
    a pixmap by name, an absolute path, and a themed icon that only the
    suite's icon search script finds.  Plus entries the list must leave out."""
    solid_png(PIXMAPS + "/alpha.png", RED)
    solid_png(PIXMAPS + "/beta-by-path.png", BLUE)
    solid_png(ICONS + "/hicolor/32x32/apps/gamma.png", MAGENTA)
    shutil.copy(os.path.join(args.source, "resources/images/tessavor.png"),
                PIXMAPS + "/tessavor.png")
    entries = {
        "alpha.desktop": write_entry("alpha.desktop", "Alpha Editor", "Edits alpha files",
                                     "alpha", "Exec=alpha-editor %F"),
        "beta.desktop": write_entry("beta.desktop", "Beta Browser", "Browses the beta web",
                                    PIXMAPS + "/beta-by-path.png", "Exec=beta --new-window",
                                    "TryExec=beta\nExec=beta --second-exec-line\n"),
        "gamma.desktop": write_entry("gamma.desktop", "Gamma Player", "Plays gamma music",
                                     "gamma", "Exec=gamma-player"),
    }
    write_entry("hidden.desktop", "Hidden Tool", "never listed", "alpha", "Exec=hidden",
                "NoDisplay=true\n")
    write_entry("tessavor.desktop", "Tessavor", "the suite itself", "tessavor", "Exec=tessavor")
    return entries


# --- screen checks ----------------------------------------------------------

def bundle(name, background="white", size=None):
    path = os.path.join(args.source, "resources/images", name)
    if size:
        out = os.path.join(args.shots, "logs", "ref-%dx%d-%s-%s" % (size[0], size[1],
                                                                   background.strip("#"), name))
        xs.run("convert", path, "-resize", "%dx%d!" % size, "-background", background,
               "-flatten", out)
        return xs.Image(out)
    return xs.Image(path, background=background)


def switch_state(img, geo, row, part=False, scroll=0):
    """'on' or 'off' by which bundle picture the switch area is closer to, or
    None when it looks like neither."""
    x, y = xs.switch_origin(geo, row, part, scroll)
    seen = img.region(x, y, xs.SWITCH_W, xs.SWITCH_H)
    d_on = xs.mean_diff(seen, bundle("btn_on.png").region(0, 0, xs.SWITCH_W, xs.SWITCH_H))
    d_off = xs.mean_diff(seen, bundle("btn_off.png").region(0, 0, xs.SWITCH_W, xs.SWITCH_H))
    if min(d_on, d_off) > 6:
        return None
    return "on" if d_on < d_off else "off"


def switch_centre(geo, row, part=False, scroll=0):
    x, y = xs.switch_origin(geo, row, part, scroll)
    return x + xs.SWITCH_W // 2, y + xs.SWITCH_H // 2


def icon_colour(img, geo, row, scroll=0):
    # The icon label: 30x30 at (5, 10) in the row.
    return img.px(geo["x"] + xs.VIEW_X + 20,
                  geo["y"] + xs.VIEW_Y + xs.ROW_PITCH * row + 25 - scroll)


def name_ink(img, geo, row, scroll=0):
    """Dark text pixels in a row's bold name label (60, 2, 300 x 18)."""
    x = geo["x"] + xs.VIEW_X + 60
    y = geo["y"] + xs.VIEW_Y + xs.ROW_PITCH * row + 2 - scroll
    return sum(1 for p in img.region(x, y, 300, 18) if max(p) < 110)


def list_area(img, geo):
    """The list viewport, inside the scroll area's one-pixel frame."""
    return img.region(geo["x"] + xs.VIEW_X, geo["y"] + xs.VIEW_Y, 416, 420)


def at(img, geo, x, y):
    return img.px(geo["x"] + x, geo["y"] + y)


def start_session(name):
    session = xs.Session(args.shots, name)
    session.start()
    return session


def start_panel(session, label="panel", **kw):
    panel = xs.Panel(session, os.path.join(args.stage, "usr/bin/vek-programcontrol"), label, **kw)
    geo = panel.window()
    # The first frame is painted a moment after mapping.
    session.wait_shot(label + "-mapped", lambda img: xs.close_to(at(img, geo, 200, 80), xs.GREEN),
                      10, "the panel's green strip is painted")
    return panel, geo


def check_all_list(img, geo, colours, states):
    for row, colour in enumerate(colours):
        got = icon_colour(img, geo, row)
        check(xs.close_to(got, colour, 10),
              "row %d shows its icon %s (saw %s)" % (row, xs.hexcol(colour), xs.hexcol(got)))
        check(name_ink(img, geo, row) > 30, "row %d shows its name" % row)
        check(switch_state(img, geo, row) == states[row],
              "row %d's switch shows %s" % (row, states[row]))
    below = len(colours)
    if xs.VIEW_Y + xs.ROW_PITCH * below + 40 < 550:
        check(at(img, geo, xs.VIEW_X + 200, xs.VIEW_Y + xs.ROW_PITCH * below + 40) == xs.WHITE,
              "no row below the last one")


def need_suite_program(path):
    if not os.access(path, os.X_OK):
        raise Failure("the stage has no %s: the suite's program must be installed" % path)


# --- scenarios --------------------------------------------------------------

def scenario_start():
    base_fixtures()
    need_suite_program(SEARCH_SCRIPT)
    session = start_session("start")
    try:
        before = session.shot("tray-before")
        tray = session.tray
        tray_px = before.region(tray["x"], tray["y"], tray["w"], tray["h"])
        green_before = xs.count_close(tray_px, xs.GREEN, 20)

        panel, geo = start_panel(session)
        # Widgets are drawn in software: the X server's GL driver (Mesa's, with
        # LLVM) would only add some 10 MB and its loading time.
        drivers = xs.gl_drivers(panel.proc.pid)
        check(not drivers, "the panel loads no GL driver (saw %s)" % ", ".join(drivers))
        check((geo["x"], geo["y"], geo["w"], geo["h"]) == (301, 88, 422, 592),
              "window maps at 422x592+301+88 (saw %(w)dx%(h)d+%(x)d+%(y)d)" % geo)
        extents = xs.run("xprop", "-id", geo["id"], "_NET_FRAME_EXTENTS", check_rc=False)
        m = re.search(r"=\s*(\d+), (\d+), (\d+), (\d+)", extents)
        check(m is None or all(int(v) == 0 for v in m.groups()),
              "no window-manager frame (%s)" % extents.strip())
        tree = xs.run("xwininfo", "-tree", "-id", geo["id"])
        parent = re.search(r"Parent window id: (0x[0-9a-f]+)", tree).group(1)
        pgeo = xs.geometry(parent)
        check((pgeo["w"], pgeo["h"]) == (422, 592),
              "the window manager's frame is no bigger than the window (%(w)dx%(h)d)" % pgeo)

        icon = panel.tray_icon()
        log("tray icon", icon)
        img = session.wait_shot(
            "started",
            lambda im: xs.count_close(im.region(icon["x"], icon["y"], icon["w"], icon["h"]),
                                      xs.GREEN, 20) > 40,
            10, "the tray icon shows the green of tessavor.png")
        check(green_before == 0, "the tray showed no such green before the panel started")

        for x, y, colour, what in [
                (200, 80, xs.GREEN, "title strip"), (5, 5, xs.GREEN, "title strip corner"),
                (200, 115, xs.GREY, "heading bar"), (5, 101, xs.GREY, "heading bar left"),
                (150, 545, xs.WHITE, "list area"), (200, 570, xs.GREEN, "bottom bar"),
                (420, 591, xs.GREEN, "bottom bar corner")]:
            got = at(img, geo, x, y)
            check(xs.close_to(got, colour, 2),
                  "%s at window (%d, %d) is %s (saw %s)" % (what, x, y, xs.hexcol(colour),
                                                            xs.hexcol(got)))
        check(xs.close_to(at(img, geo, 200, 129), xs.GREY, 2) and
              at(img, geo, 200, 132) == xs.WHITE, "the list area starts below the heading bar")
        logo = img.region(geo["x"] + 20, geo["y"] + 30, 30, 34)
        check(xs.count_close(logo, xs.WHITE, 30) > 20, "the logo shows at (20, 30)")
        mini = img.region(geo["x"] + 380, geo["y"] + 10, 16, 16)
        check(xs.mean_diff(mini, bundle("min.png", "#55AA7F", (16, 16)).region(0, 0, 16, 16)) < 8,
              "min shows min.png at (380, 10)")
        check_all_list(img, geo, [RED, BLUE, MAGENTA], ["off", "off", "off"])
        panel.proc.terminate()
    finally:
        session.stop()


def window_pos(panel):
    g = panel.geo()
    return g["x"], g["y"], g["mapped"]


def scenario_drag():
    base_fixtures()
    session = start_session("drag")
    try:
        panel, geo = start_panel(session)
        x0, y0 = geo["x"], geo["y"]
        xs.drag(x0 + 200, y0 + 30, 50, 30)
        moved = xs.wait_until(lambda: window_pos(panel)[:2] != (x0, y0) and window_pos(panel),
                              5, "the window to move")
        time.sleep(0.3)
        moved = window_pos(panel)
        check(moved[:2] == (x0 + 50, y0 + 30),
              "a drag from the title strip moved the window by (+50, +30) (now at %d, %d)"
              % moved[:2])
        img = session.shot("dragged")
        check(xs.close_to(img.px(x0 + 50 + 200, y0 + 30 + 80), xs.GREEN, 2) and
              not xs.close_to(img.px(x0 + 10, y0 + 10), xs.GREEN, 2),
              "the screen shows the window at its new place")

        x1, y1 = moved[:2]
        # Below the strip's 40 rows: the title label, no drag.
        xs.drag(x1 + 200, y1 + 60, 50, 30)
        time.sleep(0.5)
        check(window_pos(panel)[:2] == (x1, y1), "a press below the title strip does not drag")

        for name, bx in (("min", 388), ("close", 408)):
            xs.drag(x1 + bx, y1 + 18, 50, 30)
            time.sleep(0.5)
            pos = window_pos(panel)
            session.shot("after-press-on-" + name)
            check(pos == (x1, y1, True) and panel.proc.poll() is None,
                  "a press on %s and a move away neither drags, hides nor closes the window"
                  % name)
        panel.proc.terminate()
    finally:
        session.stop()


def menu_window(panel, timeout=5):
    """The tray menu: a new mapped pop-up of the panel besides its window."""
    def find():
        out = xs.run("xdotool", "search", "--onlyvisible", "--class", xs.PANEL_CLASS,
                     check_rc=False)
        for wid in out.split():
            g = xs.geometry(wid)
            if g["mapped"] and wid != panel.wid and 40 < g["w"] < 400 and 20 < g["h"] < 200:
                return g
        return None
    return xs.wait_until(find, timeout, "the tray menu")


def glide(x, y, steps=8):
    for i in range(steps, -1, -1):
        xs.move(x + i * 3, y)
        time.sleep(0.02)


def hover_state(img, geo, name, x, y):
    seen = img.region(geo["x"] + x, geo["y"] + y, 16, 16)
    d_plain = xs.mean_diff(seen, bundle(name + ".png", "#55AA7F", (16, 16)).region(0, 0, 16, 16))
    d_hover = xs.mean_diff(seen, bundle(name + "_enter.png", "#55AA7F",
                                        (16, 16)).region(0, 0, 16, 16))
    return "hover" if d_hover < d_plain else "plain"


def about_windows():
    found = set()
    for how in ("--class", "--classname"):
        found.update(xs.run("xdotool", "search", "--onlyvisible", how, "about",
                            check_rc=False).split())
    return sorted(w for w in found if xs.geometry(w)["mapped"])


def about_pids():
    pids = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/comm" % entry) as f:
                if f.read().strip() == "about-dialog":
                    pids.append(int(entry))
        except OSError:
            pass
    if not pids:
        raise Failure("no about-dialog process while its window is open")
    return pids


def scenario_tray():
    base_fixtures()
    need_suite_program(ABOUT)
    # Without the catalogue the menu shows its English source texts.
    os.remove(CATALOGUE)
    session = start_session("tray")
    try:
        panel, geo = start_panel(session)
        icon = panel.tray_icon()
        xs.click(geo["x"] + 388, geo["y"] + 18)
        xs.wait_until(lambda: not panel.geo()["mapped"], 5, "min to hide the window")
        img = session.shot("minimised")
        check(not xs.close_to(img.px(geo["x"] + 200, geo["y"] + 80), xs.GREEN, 2),
              "min hid the window (%s)" % panel.geo()["state"])
        visible = xs.run("xdotool", "search", "--onlyvisible", "--class", xs.PANEL_CLASS,
                         check_rc=False).split()
        check(panel.wid not in visible, "xdotool finds no visible main window")

        cx, cy = icon["x"] + icon["w"] // 2, icon["y"] + icon["h"] // 2
        xs.click(cx, cy)
        xs.wait_until(lambda: panel.geo()["mapped"], 5, "a click on the tray icon to show it")
        g = panel.geo()
        check((g["x"], g["y"]) == (geo["x"], geo["y"]),
              "the tray icon showed the window at its old place (%(x)d, %(y)d)" % g)
        session.wait_shot("shown-again", lambda im: xs.close_to(
            at(im, geo, 200, 80), xs.GREEN, 2), 5, "the shown window is painted")

        xs.click(cx, cy, 3)
        menu = menu_window(panel)
        log("menu", menu)
        img = session.shot("tray-menu")
        item_h = menu["h"] // 2
        check(15 <= item_h <= 40, "the menu is two entries high (%d px)" % menu["h"])
        ink = [sum(1 for p in img.region(menu["x"] + 2, menu["y"] + i * item_h + 2,
                                         menu["w"] - 4, item_h - 4) if max(p) < 110)
               for i in (0, 1)]
        check(ink[0] > 20 and ink[1] > ink[0],
              "both entries show a text, the second (back to mainwindow) the longer: %s" % ink)
        # A menu ignores the first few motions after it opens: glide in.
        glide(menu["x"] + menu["w"] // 2, menu["y"] + item_h // 2)
        img = session.wait_shot("menu-about-selected", lambda im: xs.count_close(
            im.region(menu["x"], menu["y"], menu["w"], item_h), (0xCC, 0xDA, 0xE7), 3) > 100,
            5, "the selected entry gets the background #CCDAE7")

        box = (geo["x"] + 280, geo["y"] + 560, 16, 23)
        box_before = img.region(*box)
        xs.click(menu["x"] + menu["w"] // 2, menu["y"] + item_h // 2)
        about = xs.wait_until(about_windows, 10, "the about program's window")
        log("about windows", about)
        check(panel.proc.poll() is None, "the panel still runs while the about box is open")
        # What the panel sets for itself (its time zone, no GL) is not handed on.
        for pid in about_pids():
            with open("/proc/%d/environ" % pid, "rb") as f:
                names = {item.split(b"=", 1)[0].decode() for item in f.read().split(b"\0") if item}
            extra = sorted(n for n in ("TZ", "QT_XCB_GL_INTEGRATION")
                           if n in names and n not in os.environ)
            check(not extra, "the about program gets the panel's given environment (extra: %s)"
                  % ", ".join(extra))
            # It leaves Qt's OpenGL support out itself, as the panel does.
            drivers = xs.gl_drivers(pid)
            check(not drivers, "the about program loads no GL driver (saw %s)"
                  % ", ".join(drivers))
        # Frozen: neither a hover nor a click reaches it.
        xs.move(geo["x"] + 388, geo["y"] + 18)
        xs.click(box[0] + 8, box[1] + 11)
        xs.move(geo["x"] + 388, geo["y"] + 18)
        time.sleep(1.0)
        img = session.shot("about-open")
        check(hover_state(img, geo, "min", 380, 10) == "plain",
              "the panel shows no hover on min while the about box is open")
        check(img.region(*box) == box_before,
              "the click on the check box changed nothing while the about box is open")

        # As a person would: Escape in the box, else the window manager's
        # close key (openbox: Alt+F4).
        for key in ("Escape", "alt+F4"):
            for wid in about_windows():
                xs.run("xdotool", "windowactivate", "--sync", wid, check_rc=False)
                xs.run("xdotool", "key", "--clearmodifiers", key, check_rc=False)
            try:
                xs.wait_until(lambda: not about_windows(), 5, "the about box to close")
                log("the about box closed on", key)
                break
            except Failure:
                if key == "alt+F4":
                    raise
        xs.move(geo["x"] + 200, geo["y"] + 300)
        xs.move(geo["x"] + 388, geo["y"] + 18)
        img = session.wait_shot("about-closed", lambda im: hover_state(im, geo, "min", 380, 10)
                                == "hover", 10, "the panel reacts again: min shows its hover")
        panel_out = panel.stderr()
        log("after about: check box", "changed" if img.region(*box) != box_before
            else "unchanged", "; part line printed" if '\npart \n' in panel_out else "")

        xs.click(cx, cy, 3)
        menu = menu_window(panel)
        session.shot("tray-menu-again")
        glide(menu["x"] + menu["w"] // 2, menu["y"] + item_h + item_h // 2)
        time.sleep(0.2)
        session.shot("menu-back-selected")
        xs.click(menu["x"] + menu["w"] // 2, menu["y"] + item_h + item_h // 2)
        rc = panel.wait_exit(10)
        check(rc == 0, "back to mainwindow ended the panel with status 0 (saw %d)" % rc)
        session.shot("ended")
    finally:
        session.stop()


def scenario_blacklist():
    entries = base_fixtures()
    need_suite_program(CHANGE_SCRIPT)
    saved = {n: xs.read_bytes(p) for n, p in entries.items()}
    session = start_session("blacklist")
    try:
        panel, geo = start_panel(session)
        xs.click(*switch_centre(geo, 1))
        beta = entries["beta.desktop"]
        xs.wait_until(lambda: xs.first_exec(beta) == MARKER, 15, "the change script to mark beta")
        img = session.wait_shot("beta-on", lambda im: switch_state(im, geo, 1) == "on", 10,
                                "beta's switch shows on")
        check(switch_state(img, geo, 0) == "off" and switch_state(img, geo, 2) == "off",
              "the other switches stay off")
        check(xs.read_bytes(entries["alpha.desktop"]) == saved["alpha.desktop"] and
              xs.read_bytes(entries["gamma.desktop"]) == saved["gamma.desktop"],
              "the other entries are unchanged")
        check(xs.first_exec(beta) == MARKER, "beta's first Exec line is exactly %s" % MARKER)

        xs.click(geo["x"] + 288, geo["y"] + 571)
        img = session.wait_shot(
            "blacklisted-list",
            lambda im: xs.close_to(icon_colour(im, geo, 0), BLUE, 10) and
            switch_state(im, geo, 0, part=True) == "on", 15,
            "the blacklisted list shows beta with its switch on")
        check(name_ink(img, geo, 0) > 30, "beta's row shows its name")
        check(at(img, geo, xs.VIEW_X + 200, xs.VIEW_Y + xs.ROW_PITCH + 40) == xs.WHITE,
              "beta is the only blacklisted row")

        xs.click(*switch_centre(geo, 0, part=True))
        xs.wait_until(lambda: xs.read_bytes(beta) == saved["beta.desktop"], 15,
                      "the change script to restore beta")
        check(xs.read_bytes(beta) == saved["beta.desktop"], "beta is restored byte for byte")
        img = session.wait_shot(
            "blacklist-empty", lambda im: all(p == xs.WHITE for p in list_area(im, geo)), 15,
            "the list area is empty (all white) after the last one")
        check(sorted(os.listdir(APPS)) == sorted(list(entries) + ["hidden.desktop",
                                                                 "tessavor.desktop"]),
              "no file left behind in %s" % APPS)

        xs.click(geo["x"] + 288, geo["y"] + 571)
        img = session.wait_shot(
            "all-again", lambda im: switch_state(im, geo, 2) == "off" and
            xs.close_to(icon_colour(im, geo, 2), MAGENTA, 10), 15,
            "the all-applications list is back")
        check_all_list(img, geo, [RED, BLUE, MAGENTA], ["off", "off", "off"])
        for n, p in entries.items():
            check(xs.read_bytes(p) == saved[n], "%s is as it was" % n)
        panel.proc.terminate()
    finally:
        session.stop()


def scenario_refused():
    entries = base_fixtures()
    need_suite_program(CHANGE_SCRIPT)
    # Entries the panel's user cannot write, and no right from pkexec: without
    # a polkit daemon in the sandbox it grants nothing. As root the entries
    # belong to root and the panel runs as nobody; a plain user cannot give
    # files away, so the entries and their folder are made read-only instead.
    as_root = os.geteuid() == 0
    for p in entries.values():
        if as_root:
            os.chown(p, 0, 0)
        os.chmod(p, 0o644 if as_root else 0o444)
    os.chmod(APPS, 0o755 if as_root else 0o555)
    saved = {n: xs.read_bytes(p) for n, p in entries.items()}
    listing = sorted(os.listdir(APPS))
    home = os.path.join(args.shots, "logs", "refused-home")
    os.makedirs(home, exist_ok=True)
    os.chmod(home, 0o777)
    session = start_session("refused")
    try:
        panel, geo = start_panel(session, user=65534 if as_root else None, env={"HOME": home})
        before = session.shot("before-press")
        check(switch_state(before, geo, 0) == "off", "alpha's switch starts off")
        xs.click(*switch_centre(geo, 0))
        xs.wait_until(lambda: "finish" in panel.stderr(), 30, "the change request to end")
        # The release follows the press at once; give the repaint a moment.
        time.sleep(0.5)
        xs.move(geo["x"] + 200, geo["y"] + 560)
        time.sleep(0.3)
        img = session.shot("after-press")
        log("script said:", "; ".join(line for line in panel.stderr().splitlines()
                                      if "change_file" in line or "pkexec" in line.lower()
                                      or "did not take effect" in line))
        check(re.search(r'^"alpha.desktop" ?\ntrue ?\nadd ?$', panel.stderr(), re.M),
              "the press reached alpha's switch and asked for \"add\"")
        check(switch_state(img, geo, 0) == "off", "alpha's switch stays off")
        for n, p in entries.items():
            check(xs.read_bytes(p) == saved[n], "%s is unchanged" % n)
        check(sorted(os.listdir(APPS)) == listing, "no file was added to or removed from %s"
              % APPS)
        check(list_area(img, geo) == list_area(before, geo),
              "the list area looks exactly as before the press")
        check(panel.proc.poll() is None, "the panel still runs")
        panel.proc.terminate()
    finally:
        session.stop()


def scenario_chinese():
    base_fixtures()
    session = start_session("chinese")
    crops = {}
    try:
        for label in ("with-catalogue", "without-catalogue"):
            if label == "without-catalogue":
                os.remove(CATALOGUE)
            else:
                check(os.path.isfile(CATALOGUE), "the stage holds the catalogue")
            panel, geo = start_panel(session, label)
            img = session.shot(label)
            crops[label] = (img.region(geo["x"] + 60, geo["y"] + 20, 271, 51),
                            img.region(geo["x"] + 2, geo["y"] + 100, 418, 30))
            text = crops[label][0]
            check(xs.count_close(text, xs.WHITE, 40) > 30, "%s: the title shows" % label)
            panel.proc.terminate()
            panel.wait_exit(10)
            crops[label + "-err"] = panel.stderr()
        tip = xs.ts_translation(args.source, "Tessavor")
        check(re.search(r'^"%s" ?$' % re.escape(tip), crops["with-catalogue-err"], re.M),
              'with the catalogue the tool-tip line reads "%s"' % tip)
        check(re.search(r'^"Tessavor" ?$', crops["without-catalogue-err"], re.M),
              'without it the tool-tip line reads "Tessavor"')
        a, b = crops["with-catalogue"], crops["without-catalogue"]
        check(xs.mean_diff(a[0], b[0]) > 2, "the title strip differs between the two runs "
              "(mean difference %.1f)" % xs.mean_diff(a[0], b[0]))
        check(a[1] != b[1], "the heading bar differs between the two runs")
    finally:
        session.stop()


def scenario_many():
    count = 500
    solid_png(PIXMAPS + "/many.png", BLUE)
    solid_png(PIXMAPS + "/last.png", RED)
    for i in range(count - 1):
        write_entry("app-%03d.desktop" % i, "Application %03d" % i, "Fixture number %d" % i,
                    PIXMAPS + "/many.png", "Exec=app-%03d" % i)
    last = write_entry("zz-last.desktop", "Last Application", "The last row",
                       PIXMAPS + "/last.png", "Exec=last-app --flag")
    saved = xs.read_bytes(last)
    need_suite_program(CHANGE_SCRIPT)
    session = start_session("many")
    try:
        panel, geo = start_panel(session)
        img = session.shot("top")
        check(switch_state(img, geo, 0) == "off" and
              xs.close_to(icon_colour(img, geo, 0), BLUE, 10), "the first row shows at the top")
        # The vertical scroll bar takes the right edge of the viewport; drag
        # its handle (just below the up arrow) to the bottom, then turn the
        # wheel over the list.
        bar_x = geo["x"] + xs.VIEW_X + 416 - 6
        xs.drag(bar_x, geo["y"] + xs.VIEW_Y + 26, 0, 430, steps=10)
        xs.move(geo["x"] + 200, geo["y"] + 300)
        xs.run("xdotool", "click", "--repeat", "10", "--delay", "20", "5")
        # Where the last row stands now: its red icon starts 10 pixels below
        # the row's top.
        def last_row_scroll(im):
            col = geo["x"] + xs.VIEW_X + 20
            for y in range(geo["y"] + xs.VIEW_Y, geo["y"] + xs.VIEW_Y + 420):
                if xs.close_to(im.px(col, y), RED, 10):
                    return xs.VIEW_Y + xs.ROW_PITCH * (count - 1) + 10 - (y - geo["y"])
            return None
        img = session.wait_shot(
            "bottom", lambda im: last_row_scroll(im) is not None
            and switch_state(im, geo, count - 1, scroll=last_row_scroll(im)) == "off", 15,
            "the list scrolled to the last row (red icon, switch off)")
        scroll = last_row_scroll(img)
        bottom = xs.VIEW_Y + xs.ROW_PITCH * count - scroll
        log("scrolled by", scroll, "; the last row ends at window y", bottom)
        check(xs.VIEW_Y + 420 - 4 <= bottom <= xs.VIEW_Y + 420,
              "the last row ends at the bottom of the list area")
        xs.click(*switch_centre(geo, count - 1, scroll=scroll))
        xs.wait_until(lambda: xs.first_exec(last) == MARKER, 15, "the change script to mark it")
        img = session.wait_shot(
            "last-on", lambda im: switch_state(im, geo, count - 1, scroll=scroll) == "on", 10,
            "the last row's switch shows on")
        check(switch_state(img, geo, count - 2, scroll=scroll) == "off",
              "the row above stays off")
        check(saved != xs.read_bytes(last) and xs.first_exec(last) == MARKER,
              "the last entry carries the marker")
        panel.proc.terminate()
    finally:
        session.stop()


SCENARIOS = {
    "start": scenario_start, "drag": scenario_drag, "tray": scenario_tray,
    "blacklist": scenario_blacklist, "refused": scenario_refused,
    "chinese": scenario_chinese, "many": scenario_many,
}


def main():
    global args
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    parser.add_argument("--stage", required=True)
    parser.add_argument("--shots", required=True)
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    if not os.environ.get("VEKPC_SANDBOX"):
        sys.exit("scenarios.py runs inside tests/sandbox-run")
    os.makedirs(os.path.join(args.shots, "logs"), exist_ok=True)
    for old in os.listdir(args.shots):
        if old.startswith(args.scenario + "-") and old.endswith(".png"):
            os.remove(os.path.join(args.shots, old))
    started = time.monotonic()
    xs.main_guard(SCENARIOS[args.scenario])
    log("scenario %s passed in %.1f s" % (args.scenario, time.monotonic() - started))


if __name__ == "__main__":
    main()
