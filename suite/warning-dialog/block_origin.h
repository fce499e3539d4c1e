#pragma once

#include <QByteArray>

// Who asked for a block, as the registry of blocked entries
// (/var/lib/vek-tessavor/blacklist) records it: the panel, a policy file of
// /etc/vek-tessavor/blacklist.d, or both. Only the panel's own block can be
// lifted in the panel; a policy file's comes back at the next reapply, and a
// block for some users only is a policy file's and has no record.
namespace BlockOrigin {

inline constexpr const char *registryFile = "/var/lib/vek-tessavor/blacklist";

// Whether the window may say that the panel can lift the block of the entry
// at entryPath: the registry records that entry of the applications folder
// with the panel's reason alone. For an unknown entry (empty path), when no
// record of the registry is a policy file's.
bool panelCanLift(const QByteArray &entryPath, const QByteArray &registryText);

// The registry's text; empty when it cannot be read.
QByteArray readRegistry();

}
