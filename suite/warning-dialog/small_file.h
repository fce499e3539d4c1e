#pragma once

#include <QByteArray>

#include <sys/stat.h>

// The bounded read of a file that someone else may have put in the way.
namespace SmallFile {

// The first maxBytes of the file at path, opened with O_NONBLOCK (a FIFO
// cannot hang it) and read only when fstat shows a regular file. status,
// when given, gets what fstat said of the opened file; its st_mode is 0 when
// nothing could be opened.
QByteArray read(const QByteArray &path, qint64 maxBytes, struct stat *status = nullptr);

}
