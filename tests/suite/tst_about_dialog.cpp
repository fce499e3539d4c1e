/*
 * Checks the texts of the About dialog in English and under the built Chinese catalogue, and that
 * its Close button ends it. Each _data function lists label and text pairs, and the test of the
 * same name runs once per row with a dialog of its own. Labels are found by object name, so
 * renaming one in the dialog breaks the rows that ask for it.
 */
#include "aboutdialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

class TestAboutDialog : public QObject {
    Q_OBJECT

private slots:
    void showsNameVersionDescriptionAndLicence_data();
    void showsNameVersionDescriptionAndLicence();
    void translatedByTheCatalogue_data();
    void translatedByTheCatalogue();
    void closeButtonEndsTheDialog();
};

// A label that is not there gives a text naming it instead of a null dereference, so a comparison
// fails with the missing name in its message.
static QString labelText(const AboutDialog &dialog, const char *name)
{
    const auto *label = dialog.findChild<QLabel *>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<no label %1>").arg(QLatin1String(name));
}

void TestAboutDialog::showsNameVersionDescriptionAndLicence_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("expected");
    QTest::newRow("suite name") << "name"
                                << "Tessavor";
    // VEK_VERSION must be a string literal: the compiler joins it to the words before it.
    QTest::newRow("project version") << "version" << QStringLiteral("Version " VEK_VERSION);
    QTest::newRow("licence named by its identifier") << "licence"
                                                     << "Licensed under the GNU General Public "
                                                        "License, version 2 or later "
                                                        "(GPL-2.0-or-later).";
}

void TestAboutDialog::showsNameVersionDescriptionAndLicence()
{
    QFETCH(QString, label);
    QFETCH(QString, expected);
    AboutDialog dialog;
    QCOMPARE(labelText(dialog, label.toLatin1().constData()), expected);
    QVERIFY(!labelText(dialog, "description").isEmpty());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("About Tessavor"));
}

void TestAboutDialog::translatedByTheCatalogue_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("expected");
    QTest::newRow("suite name") << "name" << QStringLiteral("泰萨沃");
    QTest::newRow("version keeps the number") << "version" << QStringLiteral("版本 " VEK_VERSION);
    QTest::newRow("licence") << "licence"
                             << QStringLiteral("依据 GNU 通用公共许可证第 2 版或（由您选择）"
                                               "任何更高版本授权（GPL-2.0-or-later）。");
}

void TestAboutDialog::translatedByTheCatalogue()
{
    QFETCH(QString, label);
    QFETCH(QString, expected);
    QTranslator translator;
    QVERIFY2(translator.load(QStringLiteral(VEKPC_BUILD_QM)), VEKPC_BUILD_QM);
    // Installed before the dialog is built, because tr() asks only the translators present when it
    // is called.
    QCoreApplication::installTranslator(&translator);
    AboutDialog dialog;
    QCOMPARE(labelText(dialog, label.toLatin1().constData()), expected);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("关于泰萨沃"));
    // A failed QCOMPARE returns before this line; the translator's destructor then takes it out of
    // the application, so the next row does not inherit it.
    QCoreApplication::removeTranslator(&translator);
}

void TestAboutDialog::closeButtonEndsTheDialog()
{
    AboutDialog dialog;
    // The spy counts only signals emitted after it is made, so it must exist before the click.
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *buttons = dialog.findChild<QDialogButtonBox *>();
    QVERIFY(buttons);
    QTest::mouseClick(buttons->button(QDialogButtonBox::Close), Qt::LeftButton);
    QCOMPARE(finished.count(), 1);
    QVERIFY(!dialog.isVisible());
}

QTEST_MAIN(TestAboutDialog)
#include "tst_about_dialog.moc"
