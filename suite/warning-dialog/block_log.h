#pragma once

#include <QByteArray>

// The system log's record of blocked starts.
namespace BlockLog {

// Control characters and the backslash as \xHH, so a name cannot forge a log line.
QByteArray safeForLog(const QByteArray &text);

// One line: who started which entry; an empty path is logged as an unknown entry.
void record(const QByteArray &entryPath);

}
