#!/bin/sh
# Finds an icon file by its exact name for the Tessavor panel:
#
#   search_icon.sh NAME          e.g. firefox.png
#
# The panel runs this path; the work is done by the suite's search-icon
# program (see suite/README.md). A plain sh starts in a fraction of bash's
# time, and a lookup is mostly the cost of starting.
bin=/usr/share/vek-tessavor/bin/search-icon
[ -x "$bin" ] && exec "$bin" "$@"
printf 'search_icon.sh: %s is missing\n' "$bin" >&2
# No earlier answer may be taken for this one; unlinking never follows a link.
rm -f /usr/share/vek-tessavor/tmp/.find_icon
exit 2
