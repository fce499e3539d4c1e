#include "row_icon.h"

#include <QDateTime>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QPixmapCache>

namespace {

template <typename T> void appendHex(QString &key, T value)
{
    static const char digits[] = "0123456789abcdef";
    const auto *bytes = reinterpret_cast<const unsigned char *>(&value);
    for (size_t i = 0; i < sizeof(T); ++i) {
        key += QLatin1Char(digits[bytes[i] & 0xf]);
        key += QLatin1Char(digits[bytes[i] >> 4]);
    }
}

// The name under which QPixmap(path) looks a file up in the pixmap cache.
QString cacheKey(const QFileInfo &info)
{
    QString key = QLatin1String("qt_pixmap") + info.absoluteFilePath();
    appendHex<uint>(key, info.lastModified().toTime_t());
    appendHex<quint64>(key, quint64(info.size()));
    appendHex<uint>(key, 0); // a plain pixmap
    return key;
}

enum class Lookup { Untried, Shared, Other };
Lookup lookup = Lookup::Untried;

}

namespace RowIcon {

void prepare(const QString &path, const QSize &labelSize)
{
    if (lookup == Lookup::Other || path.startsWith(QLatin1Char(':')))
        return;
    const QFileInfo info(path);
    if (!info.isFile())
        return;
    const QString key = cacheKey(info);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return;

    const QSize target = labelSize * qApp->devicePixelRatio();
    QImageReader reader(path);
    const QSize size = reader.size();
    if (!size.isValid() || (size.width() <= target.width() && size.height() <= target.height()))
        return;
    if (reader.supportsOption(QImageIOHandler::ScaledSize))
        reader.setScaledSize(target);
    QImage image = reader.read();
    if (image.isNull())
        return;
    // Sampled as the painter would sample the whole image into the label.
    if (image.size() != target)
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const QPixmap scaled = QPixmap::fromImage(image);
    QPixmapCache::insert(key, scaled);

    // Should this Qt name its entries otherwise, the style sheet would load
    // the file all the same and the copy would only cost memory.
    if (lookup == Lookup::Untried) {
        lookup = QPixmap(path).cacheKey() == scaled.cacheKey() ? Lookup::Shared : Lookup::Other;
        if (lookup == Lookup::Other)
            QPixmapCache::remove(key);
    }
}

}
