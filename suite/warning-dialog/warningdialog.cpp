/*
 * Lays out the whole window once, in the constructor: icon and suite name on top, then the
 * message, the hint and the Close button. Only the title and the message depend on the entry's
 * name, and both fall back to general words when it is empty. The widgets have the dialog as
 * parent, so Qt deletes them with it.
 */
#include "warningdialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// tessavor.png's own size: scaled up it would blur.
constexpr int kIconSize = 32;
constexpr int kMinimumWidth = 380;

QLabel *plainLabel(const QString &text, const char *objectName, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(objectName));
    // The entry's name comes from a file anyone may have written: never rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

}

WarningDialog::WarningDialog(const QString &entryName, QWidget *parent)
    : QDialog(parent)
{
    const QIcon suiteIcon(QStringLiteral(":/new/prefix1/images/tessavor.png"));
    setWindowIcon(suiteIcon);
    setWindowTitle(entryName.isEmpty() ? tr("Tessavor: application blocked")
                                       : tr("Tessavor: %1 blocked").arg(entryName));
    setMinimumWidth(kMinimumWidth);

    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("icon"));
    icon->setPixmap(suiteIcon.pixmap(kIconSize, kIconSize));

    auto *suiteName = plainLabel(tr("Tessavor"), "name", this);
    QFont nameFont = suiteName->font();
    // Integer arithmetic, so the multiplication comes first: 11 points give 33 / 2 = 16, while 3 /
    // 2 taken first would be 1 and leave the size as it was.
    nameFont.setPointSize(nameFont.pointSize() * 3 / 2);
    nameFont.setBold(true);
    suiteName->setFont(nameFont);

    auto *message = plainLabel(entryName.isEmpty()
            ? tr("The administrator has blocked this application.")
            : tr("The administrator has blocked \u201c%1\u201d.").arg(entryName),
        "message", this);
    auto *hint = plainLabel(
        tr("The administrator can allow it again in the Tessavor panel."), "hint", this);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(tr("Close"));
    // Close has the reject role, so a click emits rejected, not accepted; reject() then ends the
    // exec() that main waits in.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *heading = new QHBoxLayout;
    heading->addWidget(icon);
    heading->addWidget(suiteName, 1);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(heading);
    layout->addWidget(message);
    layout->addWidget(hint);
    layout->addWidget(buttons);
}
