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

// The link as the only rich text of the window, both its parts escaped.
QLabel *linkLabel(const QUrl &url, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("helpLink"));
    label->setTextFormat(Qt::RichText);
    label->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                       .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(),
                           url.toDisplayString().toHtmlEscaped()));
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    label->setOpenExternalLinks(true);
    label->setWordWrap(true);
    return label;
}

}

WarningDialog::WarningDialog(const QString &entryName, const WindowWords &words, QWidget *parent)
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
    nameFont.setPointSize(nameFont.pointSize() * 3 / 2);
    nameFont.setBold(true);
    suiteName->setFont(nameFont);

    auto *message = plainLabel(entryName.isEmpty()
            ? tr("The administrator has blocked this application.")
            : tr("The administrator has blocked \u201c%1\u201d.").arg(entryName),
        "message", this);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(tr("Close"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *heading = new QHBoxLayout;
    heading->addWidget(icon);
    heading->addWidget(suiteName, 1);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(heading);
    layout->addWidget(message);
    // A policy file's block comes back at the next reapply: the panel cannot lift it.
    if (words.panelCanLift)
        layout->addWidget(plainLabel(
            tr("The administrator can allow it again in the Tessavor panel."), "hint", this));
    // Shown as written, never as markup, like the name.
    if (!words.administrator.message.isEmpty())
        layout->addWidget(plainLabel(words.administrator.message, "administratorMessage", this));
    if (!words.administrator.helpLink.isEmpty())
        layout->addWidget(linkLabel(words.administrator.helpLink, this));
    layout->addWidget(buttons);
}
