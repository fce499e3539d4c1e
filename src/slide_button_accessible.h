#ifndef SLIDE_BUTTON_ACCESSIBLE_H
#define SLIDE_BUTTON_ACCESSIBLE_H

#include <QAccessibleWidget>

class slide_button;

// What screen readers learn of a switch: a check box named after its
// application, checked while the application is blacklisted, that can be
// pressed.
class SlideButtonAccessible : public QAccessibleWidget {
public:
    explicit SlideButtonAccessible(slide_button *button);

    QAccessible::State state() const override;
    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;
    QStringList keyBindingsForAction(const QString &actionName) const override;

    // Registered once, before the first switch is made.
    static void install();

private:
    slide_button *button() const;
};

#endif // SLIDE_BUTTON_ACCESSIBLE_H
