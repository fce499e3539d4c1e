#include "slide_button.h"
#include "slide_button_accessible.h"

#include <QAccessible>
#include <QHash>
#include <QKeyEvent>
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

// The mark under the picture of the switch that has the keyboard.
constexpr int focusMarkGap = 2;
constexpr int focusMarkHeight = 2;
}

slide_button::slide_button(const QString &desktopFile, QWidget *parent)
    : QWidget(parent)
{
    SlideButtonAccessible::install();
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
    announceState();
}

bool slide_button::getState() const
{
    return state;
}

void slide_button::press()
{
    pressed = true;
    emit SendMSG(desktopFile);
}

void slide_button::release()
{
    if (pressed) {
        if (changeTookEffect) {
            state = !state;
            announceState();
        }
        pressed = false;
    }
    update();
}

void slide_button::announceState()
{
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void slide_button::mousePressEvent(QMouseEvent *)
{
    press();
}

void slide_button::mouseReleaseEvent(QMouseEvent *)
{
    release();
}

// Space acts as a mouse button, pressed and released; Enter as a click.
void slide_button::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Space:
        if (!event->isAutoRepeat())
            press();
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!event->isAutoRepeat()) {
            press();
            release();
        }
        break;
    default:
        // The arrow and page keys scroll the list around the switch.
        QWidget::keyPressEvent(event);
    }
}

void slide_button::keyReleaseEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space) {
        if (!event->isAutoRepeat())
            release();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void slide_button::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QPixmap &picture = state ? pixmapOn : pixmapOff;
    painter.drawPixmap(0, 0, picture);
    if (hasFocus())
        painter.fillRect(0, picture.height() + focusMarkGap, picture.width(), focusMarkHeight,
            palette().color(QPalette::Highlight));
}
