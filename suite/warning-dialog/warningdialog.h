#pragma once

#include <QDialog>

// Tells the user that the administrator has blocked the application just started.
class WarningDialog : public QDialog {
    Q_OBJECT

public:
    // An empty name gives the general text, for a start whose entry is not known.
    explicit WarningDialog(const QString &entryName, QWidget *parent = nullptr);
};
