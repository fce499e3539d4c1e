/*
 * Builds the whole about box in its constructor: four labels stacked above a Close button. The
 * widgets are children of the dialog, which deletes them with itself. Closing goes through
 * reject(), which ends the dialog's exec().
 */
#include "aboutdialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

AboutDialog::AboutDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("About Tessavor"));

    auto *name = new QLabel(tr("Tessavor"), this);
    name->setObjectName(QStringLiteral("name"));
    QFont nameFont = name->font();
    // Half as large again, multiplied first to stay in integers: 10 points become 15, and 9 become
    // 27 / 2 = 13.
    nameFont.setPointSize(nameFont.pointSize() * 3 / 2);
    nameFont.setBold(true);
    name->setFont(nameFont);

    auto *version = new QLabel(tr("Version %1").arg(QStringLiteral(VEK_VERSION)), this);
    version->setObjectName(QStringLiteral("version"));

    auto *description = new QLabel(tr("Desktop security suite for Linux: keeps chosen "
                                      "applications from being started."),
        this);
    description->setObjectName(QStringLiteral("description"));
    description->setWordWrap(true);

    auto *licence = new QLabel(tr("Licensed under the GNU General Public License, "
                                  "version 2 or later (GPL-2.0-or-later)."),
        this);
    licence->setObjectName(QStringLiteral("licence"));
    licence->setWordWrap(true);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(tr("Close"));
    // Qt gives the standard Close button the reject role, so a click arrives as rejected(), not
    // accepted().
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(name);
    layout->addWidget(version);
    layout->addWidget(description);
    layout->addWidget(licence);
    layout->addWidget(buttons);
}
