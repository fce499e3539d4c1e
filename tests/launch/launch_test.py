#!/usr/bin/python3
"""Real launchers against blacklisted entries: GLib's GDesktopAppInfo (launch,
launch_action), `gio launch`, D-Bus activation by `gapplication launch` and by
a `gdbus call` of org.freedesktop.Application.Activate, and KDE's
`kioclient5 exec` under a German locale (it reads Exec[de]), on entries whose
programs are stand-ins that record their start. After add nothing but
warning_dialog starts, by any way; after delete the application starts again
and the entry and its D-Bus service file are as before.

Runs inside tests/sandbox-run seeded from the install stage, with a private
session bus whose service folder is the sandbox's /usr/share/dbus-1/services,
where a service file activates a recording stand-in. The blocked service file
runs /usr/lib/vek-tessavor/warning_dialog, here a recording stand-in too."""

import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

APPS = "/usr/share/applications"
CHANGE = "/usr/share/vek-tessavor/apps/vek-programcontrol/change_file.sh"
BUS_NAME = "org.tessavor.TestBus"
PR_SET_PDEATHSIG = 1

WORK = tempfile.mkdtemp(prefix="vekpc-launch.")
BIN = os.path.join(WORK, "bin")
RECORD = os.path.join(WORK, "record")
SERVICES = "/usr/share/dbus-1/services"
SUITE_WARNING = "/usr/lib/vek-tessavor/warning_dialog"
KIOCLIENT = shutil.which("kioclient5")

# name -> (entry text, the ways to start it with the program each must start
# while not blacklisted). A way is None for launch, an action's name, "gio"
# for `gio launch`, "gapplication" for `gapplication launch ID`, "gdbus" for
# a `gdbus call` of Activate on the ID's bus name and path, or "kioclient"
# for `kioclient5 exec` under LANG=de_DE.UTF-8.
ENTRIES = {
    "blanks.desktop": (
        "[Desktop Entry]\nType=Application\nName=Blanks\nExec = app-main %U\n"
        "Actions=second;\n\n[Desktop Action second]\nName=Second\n  Exec\t= app-second\n",
        {None: "app-main", "second": "app-second", "gio": "app-main"}),
    "actions.desktop": (
        "[Desktop Entry]\r\nType=Application\r\nName=Actions\r\nExec=app-main --flag\r\n"
        "Actions=new-window;private;\r\n\r\n[Desktop Action new-window]\r\nName=New\r\n"
        "Exec=app-new --new-window\r\n\r\n[Desktop Action private]\r\nName=Private\r\n"
        "Exec=app-private",
        {None: "app-main", "new-window": "app-new", "private": "app-private",
         "gio": "app-main"}),
    BUS_NAME + ".desktop": (
        "[Desktop Entry]\nType=Application\nName=Bus\nDBusActivatable=true\n"
        "Exec=app-main\nActions=act;\n\n[Desktop Action act]\nName=Act\nExec=app-act\n",
        # gio launch runs the entry's Exec line even so.
        {None: "dbus-service", "act": "dbus-service", "gio": "app-main",
         "gapplication": "dbus-service", "gdbus": "dbus-service"}),
    "localised.desktop": (
        "[Desktop Entry]\nType=Application\nName=Localised\nTryExec=app-main\n"
        "Exec=app-main %U\nExec[de]=app-de %U\n",
        {None: "app-main", "gio": "app-main", "kioclient": "app-de"}),
}


def recorder(name):
    path = os.path.join(BIN, name)
    with open(path, "w") as f:
        f.write('#!/bin/sh\necho "%s $*" >>"%s"\n' % (name, RECORD))
    os.chmod(path, 0o755)
    return path


# Started by the bus for the entry's name: takes the name (until then the bus
# hands it every call for the name, and starts no second one), records, and
# ends, which gives the name up again.
BUS_SERVICE = """#!/usr/bin/python3
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib
Gio.bus_get_sync(Gio.BusType.SESSION).call_sync(
    "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
    GLib.Variant("(su)", (%r, 4)), None, 0, -1, None)
with open(%r, "a") as f:
    f.write("dbus-service\\n")
"""


def start_bus():
    service = os.path.join(BIN, "dbus-service")
    with open(service, "w") as f:
        f.write(BUS_SERVICE % (BUS_NAME, RECORD))
    os.chmod(service, 0o755)
    with open(os.path.join(SERVICES, BUS_NAME + ".service"), "w") as f:
        f.write("[D-BUS Service]\nName=%s\nExec=%s\n" % (BUS_NAME, service))
    config = os.path.join(WORK, "bus.conf")
    with open(config, "w") as f:
        f.write('<busconfig><type>session</type><listen>unix:dir=%s</listen>'
                '<servicedir>%s</servicedir><policy context="default">'
                '<allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>'
                '<allow own="*"/></policy>'
                # A blocked service's warning never takes the name: the caller
                # waits for this, 25 s by default.
                '<limit name="service_start_timeout">2000</limit></busconfig>'
                % (WORK, SERVICES))
    # The bus ends with the test, also when the test is killed.
    libc = ctypes.CDLL(None, use_errno=True)
    bus = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork",
                            "--print-address=1"], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True,
                           preexec_fn=lambda: libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM))
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
    bus.stdout.close()
    return bus


def started(wait_for, context):
    """The programs that recorded a start, waiting until wait_for did (or a
    bound passed), running the main loop meanwhile for GLib's D-Bus calls."""
    deadline = time.monotonic() + 10
    while True:
        while context.iteration(False):
            pass
        try:
            with open(RECORD) as f:
                names = [line.split()[0] for line in f if line.strip()]
        except FileNotFoundError:
            names = []
        if wait_for in names or time.monotonic() > deadline:
            return names
        time.sleep(0.05)


class Launch(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(BIN)
        for name in ("warning_dialog", "app-main", "app-second", "app-new", "app-private",
                     "app-act", "app-de"):
            recorder(name)
        # What a blocked service file runs, by its fixed path.
        if os.path.lexists(SUITE_WARNING):
            os.remove(SUITE_WARNING)
        shutil.copy(os.path.join(BIN, "warning_dialog"), SUITE_WARNING)
        os.environ["PATH"] = BIN + ":" + os.environ["PATH"]
        cls.bus = start_bus()
        import gi
        gi.require_version("Gio", "2.0")
        from gi.repository import Gio, GLib
        cls.Gio = Gio
        cls.GLib = GLib

    @classmethod
    def tearDownClass(cls):
        cls.bus.terminate()
        cls.bus.wait()
        shutil.rmtree(WORK)

    def start(self, path, way, want):
        """Starts the entry one way and returns what started. gdbus call
        activates twice (its introspection first, then the call): each
        start is counted once."""
        if os.path.exists(RECORD):
            os.remove(RECORD)
        # A service started before and still ending would take the call.
        bus = self.Gio.bus_get_sync(self.Gio.BusType.SESSION)
        deadline = time.monotonic() + 10
        while bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus", "NameHasOwner",
                            self.GLib.Variant("(s)", (BUS_NAME,)), None, 0, -1,
                            None).unpack()[0] and time.monotonic() < deadline:
            time.sleep(0.02)
        app_id = os.path.basename(path)[:-len(".desktop")]
        if way == "gio":
            subprocess.run(["gio", "launch", path], check=True, timeout=30)
        elif way == "gapplication":
            # Fails once the started program ends without taking the name.
            subprocess.run(["gapplication", "launch", app_id], timeout=30,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elif way == "gdbus":
            subprocess.run(["gdbus", "call", "--session", "--timeout", "10", "--dest", app_id,
                            "--object-path", "/" + app_id.replace(".", "/"),
                            "--method", "org.freedesktop.Application.Activate", "{}"],
                           timeout=30, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elif way == "kioclient":
            env = dict(os.environ, LANG="de_DE.UTF-8", LANGUAGE="de", QT_QPA_PLATFORM="offscreen")
            env.pop("LC_ALL", None)
            env.pop("LC_MESSAGES", None)
            subprocess.run([KIOCLIENT, "exec", path], env=env, timeout=60,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        else:
            info = self.Gio.DesktopAppInfo.new_from_filename(path)
            self.assertIsNotNone(info, "GLib cannot read " + path)
            if way is None:
                self.assertTrue(info.launch([], None))
            else:
                info.launch_action(way, None)
        names = started(want, self.GLib.MainContext.default())
        return sorted(set(names)) if way == "gdbus" else names

    def change(self, verb, path):
        result = subprocess.run([CHANGE, verb, path], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, "%s %s: %s" % (verb, path, result.stderr))

    def test_blacklisted_entries_start_only_warning_dialog(self):
        service = os.path.join(SERVICES, BUS_NAME + ".service")
        with open(service, newline="") as f:
            service_text = f.read()
        for name, (text, ways) in ENTRIES.items():
            if KIOCLIENT is None:
                # kde-cli-tools is in tools/install-deps' launchers group.
                ways = {way: program for way, program in ways.items() if way != "kioclient"}
            path = os.path.join(APPS, name)
            with open(path, "w", newline="") as f:
                f.write(text)
            with self.subTest(entry=name, state="before"):
                for way, program in ways.items():
                    self.assertEqual(self.start(path, way, program), [program], way)
            self.change("add", path)
            with self.subTest(entry=name, state="blacklisted"):
                for way in ways:
                    self.assertEqual(self.start(path, way, "warning_dialog"),
                                     ["warning_dialog"], way)
            self.change("delete", path)
            with self.subTest(entry=name, state="restored"):
                with open(path, newline="") as f:
                    self.assertEqual(f.read(), text)
                with open(service, newline="") as f:
                    self.assertEqual(f.read(), service_text)
                for way, program in ways.items():
                    self.assertEqual(self.start(path, way, program), [program], way)


if __name__ == "__main__":
    if not os.access(CHANGE, os.X_OK):
        sys.exit("no %s: run through ctest (sandbox-run --stage)" % CHANGE)
    unittest.main(verbosity=2)
