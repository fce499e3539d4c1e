#!/usr/bin/python3
# Copyright: Tessavor developers
# GNU General Public License v2.0 or later (see COPYING)
"""Which listed desktop entry names no entry on the machine has."""

import difflib
import os

from ansible.module_utils.basic import AnsibleModule

DOCUMENTATION = r"""
module: vek_programcontrol_entries
short_description: Warn of listed desktop entry names that no installed entry has
description:
  - Compares desktop entry file names with the entries in /usr/share/applications
    on the machine and warns, once for each name that matches none, with the
    closest names that are installed. It changes nothing.
  - A name that matches nothing is not an error, since the blacklist applies it
    once a package brings an entry of that name; a misspelt name, though, would
    never block anything.
options:
  names:
    description: Desktop entry file names, such as firefox-esr.desktop.
    type: list
    elements: str
    required: true
"""

RETURN = r"""
unmatched:
  description: The names that match no installed entry, each with its suggestions.
  type: list
  elements: dict
  returned: always
  sample: [{"name": "htpo.desktop", "suggestions": ["htop.desktop"]}]
"""

APPLICATIONS = "/usr/share/applications"


def installed_entries():
    try:
        names = os.listdir(APPLICATIONS)
    except OSError:
        return []
    return sorted(name for name in names if name.endswith(".desktop")
                  and os.path.isfile(os.path.join(APPLICATIONS, name)))


def suggestions(name, entries):
    # Debian often prefixes its own entries (debian-xterm.desktop) or uses a
    # reverse domain name (org.gnome.Terminal.desktop): an entry that ends in
    # the name comes first, then the names that differ by a typing slip.
    folded = name.lower()
    ending = [entry for entry in entries
              if entry.lower().endswith(("-" + folded, "." + folded, "_" + folded))]
    close = difflib.get_close_matches(name, entries, n=3, cutoff=0.75)
    found = []
    for entry in ending + close:
        if entry not in found:
            found.append(entry)
    return found[:3]


def main():
    module = AnsibleModule(
        argument_spec={"names": {"type": "list", "elements": "str", "required": True}},
        supports_check_mode=True,
    )
    entries = installed_entries()
    present = set(entries)
    unmatched = []
    for name in module.params["names"]:
        if name in present:
            continue
        near = suggestions(name, entries)
        unmatched.append({"name": name, "suggestions": near})
        hint = " (did you mean %s?)" % " or ".join(near) if near else ""
        module.warn("%s matches no desktop entry in %s on this machine%s; it is blocked "
                    "only once a package installs an entry of exactly that name"
                    % (name, APPLICATIONS, hint))
    module.exit_json(changed=False, unmatched=unmatched)


if __name__ == "__main__":
    main()
