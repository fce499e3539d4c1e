#pragma once

#include "block_message.h"

#include <QDialog>

// What the window says beyond the application's name.
struct WindowWords {
    // Whether the panel can lift the block; a policy file's it cannot.
    bool panelCanLift = true;
    // The administrator's own message and help link, shown beside the suite's text.
    BlockMessage::Words administrator;
};

// Tells the user that the administrator has blocked the application just started.
class WarningDialog : public QDialog {
    Q_OBJECT

public:
    // An empty name gives the general text, for a start whose entry is not known.
    explicit WarningDialog(const QString &entryName, const WindowWords &words = WindowWords(),
        QWidget *parent = nullptr);
};
