#include "slide_button.h"

#include <QHash>
#include <QMouseEvent>
#include <QPainter>

namespace {
// Row, list container, scrollAreaWidgetContents, viewport, scrollArea,
// centralWidget: the main window is the sixth ancestor of the row.
constexpr int mainWindowDistance = 6;

// A picture compiled into the program cannot change while it runs, so every
// switch shares one copy instead of looking it up again.
QPixmap loadPicture(const QString &path)
{
    if (!path.startsWith(QLatin1String(":/")))
        return QPixmap(path);
    static QHash<QString, QPixmap> bundled;
    auto found = bundled.constFind(path);
    if (found == bundled.constEnd())
        found = bundled.insert(path, QPixmap(path));
    return *found;
}
}

slide_button::slide_button(const QString &desktopFile, QWidget *parent)
    : QWidget(parent)
{
    setWindowFlags(Qt::FramelessWindowHint);
    loadPixmaps(QStringLiteral(":/new/prefix1/images/btn_on.png"),
        QStringLiteral(":/new/prefix1/images/btn_off.png"));
    this->desktopFile = desktopFile;

    // Connected first: the change has finished before the window refreshes.
    connect(this, SIGNAL(SendMSG(QString)), this, SLOT(GetMSG(QString)));
    QObject *window = parent;
    for (int i = 0; i < mainWindowDistance && window; ++i)
        window = window->parent();
    if (window)
        connect(this, SIGNAL(SendMSG(QString)), window, SLOT(GetclickMSG(QString)));
}

void slide_button::loadPixmaps(const QString &onPath, const QString &offPath)
{
    pixmapOn = loadPicture(onPath);
    pixmapOff = loadPicture(offPath);
    setGeometry(100, 0, pixmapOn.width(), pixmapOn.height());
}

void slide_button::setState(bool on)
{
    state = on;
    update();
}

bool slide_button::getState() const
{
    return state;
}

void slide_button::mousePressEvent(QMouseEvent *)
{
    pressed = true;
    emit SendMSG(desktopFile);
}

void slide_button::mouseReleaseEvent(QMouseEvent *)
{
    if (pressed) {
        if (changeTookEffect)
            state = !state;
        pressed = false;
    }
    update();
}

void slide_button::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, state ? pixmapOn : pixmapOff);
}
