#pragma once

#include <QDialog>

// The suite's about box: name, version, what it is and its licence.
class AboutDialog : public QDialog {
    Q_OBJECT

public:
    explicit AboutDialog(QWidget *parent = nullptr);
};
