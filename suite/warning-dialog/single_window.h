#pragma once

#include <QByteArray>

// One window per blocked entry and user. gtk-launch starts a D-Bus
// activatable entry's Exec (warning_dialog) and then pings its bus name,
// which the blocked service file answers with a second warning_dialog; a
// gdbus call activates twice. A start for an entry whose window this user
// already has open is logged and shows none.
namespace SingleWindow {

// Takes this user's lock for the entry in XDG_RUNTIME_DIR (a file of the
// user's, 0600, never through a link), held until the process ends. False
// when another process holds it; true also when there is no such folder or
// no entry, where every start shows its window.
bool claim(const QByteArray &entryPath);

}
