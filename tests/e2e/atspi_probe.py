#!/usr/bin/python3
"""What a screen reader learns of the panel through AT-SPI: prints, as JSON,
the object with the keyboard focus and every check box of the application
named on the command line, with its name and states; with --labels, the
names of its labels too (a label's name is its text).

    atspi_probe.py APPLICATION_NAME [--labels]

Runs with Debian's python3-pyatspi on the session bus of its environment."""

import json
import sys
import time

import pyatspi


def describe(obj):
    states = obj.getState()
    chain = []
    parent = obj.parent
    while parent is not None and len(chain) < 8:
        chain.append("%s:%s" % (parent.getRoleName(), parent.name))
        parent = parent.parent
    return {"name": obj.name, "role": obj.getRoleName(), "parents": chain,
            "checked": states.contains(pyatspi.STATE_CHECKED),
            "checkable": states.contains(pyatspi.STATE_CHECKABLE),
            "focused": states.contains(pyatspi.STATE_FOCUSED),
            "showing": states.contains(pyatspi.STATE_SHOWING)}


def main():
    wanted = sys.argv[1]
    labels = "--labels" in sys.argv[2:]
    # The registry may take a moment to list an application that has just
    # been embedded.
    end = time.monotonic() + 10
    while True:
        desktop = pyatspi.Registry.getDesktop(0)
        names = [desktop.getChildAtIndex(i) for i in range(desktop.childCount)]
        apps = [app for app in names if app is not None and app.name == wanted]
        if apps:
            break
        if time.monotonic() > end:
            print(json.dumps({"error": "no application %r among %r"
                              % (wanted, [a.name for a in names if a is not None])}))
            return
        time.sleep(0.2)
    found = pyatspi.findAllDescendants(
        apps[0], lambda o: o.getRole() == pyatspi.ROLE_CHECK_BOX
        or o.getState().contains(pyatspi.STATE_FOCUSED)
        or (labels and o.getRole() == pyatspi.ROLE_LABEL))
    result = {"checkboxes": [], "focused": None}
    if labels:
        result["labels"] = []
    for obj in found:
        info = describe(obj)
        if info["role"] == "label":
            result["labels"].append(info["name"])
        if info["role"] == "check box":
            result["checkboxes"].append(info)
        if info["focused"]:
            result["focused"] = info
    print(json.dumps(result))


if __name__ == "__main__":
    main()
