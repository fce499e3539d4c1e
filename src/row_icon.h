#ifndef ROW_ICON_H
#define ROW_ICON_H

#include <QSize>
#include <QString>

// The icon label paints its image through the style sheet, which loads the
// whole file and keeps it for as long as the row lives, whatever its size.
// Putting the image, scaled to the label, in the pixmap cache under the name
// the style sheet looks it up by makes every row hold a label-sized copy.
namespace RowIcon {

void prepare(const QString &path, const QSize &labelSize);

}

#endif // ROW_ICON_H
