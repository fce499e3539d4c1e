#include "desktop_entry_file.h"

#include <QFile>
#include <QTextStream>

#include <iostream>

DesktopEntryFile::DesktopEntryFile(const QString &path)
    : path(path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    opened = true;
    QTextStream stream(&file);
    while (!stream.atEnd()) {
        QString text = stream.readLine();
        const int equals = text.indexOf(QLatin1Char('='));
        const int keyLength = equals < 0 ? text.size() : equals;
        lines.append(Line { std::move(text), keyLength });
    }
}

QStringList DesktopEntryFile::keyLines(const QString &firstKey, const QString &secondKey) const
{
    QStringList result;
    if (!opened) {
        std::cout << "Open failed:" << path.toLocal8Bit().constData() << std::endl;
        return result;
    }
    if (firstKey.isEmpty()) {
        if (!lines.isEmpty())
            result.append(lines.first().text);
        return result;
    }
    for (const Line &line : lines) {
        const QStringView key = QStringView(line.text).left(line.keyLength);
        if (key == firstKey || key == secondKey)
            result.append(line.text);
    }
    return result;
}
