/*
 * Presents a slide_button to assistive technology as a check box. Qt hands an object and its class
 * name to the factory that install() registers, and gets an interface back for a switch. That
 * interface keeps no state of its own: it reads the widget's, and sends actions through the same
 * press() and release() as the mouse and the keys.
 */
#include "slide_button_accessible.h"
#include "slide_button.h"

namespace {
QAccessibleInterface *switchInterface(const QString &className, QObject *object)
{
    // Null leaves the object to Qt's other factories.
    if (className == QLatin1String("slide_button") && object && object->isWidgetType())
        return new SlideButtonAccessible(static_cast<slide_button *>(object));
    return nullptr;
}
}

SlideButtonAccessible::SlideButtonAccessible(slide_button *button)
    : QAccessibleWidget(button, QAccessible::CheckBox)
{
}

slide_button *SlideButtonAccessible::button() const
{
    return static_cast<slide_button *>(widget());
}

QAccessible::State SlideButtonAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.checkable = true;
    state.checked = button()->getState();
    return state;
}

QStringList SlideButtonAccessible::actionNames() const
{
    return QStringList { toggleAction() } + QAccessibleWidget::actionNames();
}

void SlideButtonAccessible::doAction(const QString &actionName)
{
    if (actionName == toggleAction() || actionName == pressAction()) {
        // As a click: the change request, then the picture.
        button()->press();
        button()->release();
        return;
    }
    QAccessibleWidget::doAction(actionName);
}

QStringList SlideButtonAccessible::keyBindingsForAction(const QString &actionName) const
{
    if (actionName == toggleAction())
        return { QStringLiteral("Space") };
    return QAccessibleWidget::keyBindingsForAction(actionName);
}

void SlideButtonAccessible::install()
{
    // A local static is initialised once, so later calls register nothing; the comma expression
    // supplies the value to store.
    static const bool installed = (QAccessible::installFactory(&switchInterface), true);
    Q_UNUSED(installed)
}
