#include "mainwindow.h"
#include "row_geometry.h"
#include "row_icon.h"
#include "slide_button.h"
#include "ui_mainwindow.h"

#include <QDebug>
#include <QLabel>
#include <QRegularExpression>

namespace {

// A bare url() ends at the first blank or parenthesis, so any other path is
// written as a quoted, escaped string.
QString styleSheetUrl(const QString &path)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._+-]*$"));
    if (plain.match(path).hasMatch())
        return path;
    QString escaped = path;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

}

void MainWindow::addApplicationRow(QWidget *container, int rowIndex, const QString &desktopFile,
    const QString &name, const QString &comment, const QString &iconPath, bool switchOn)
{
    const bool allList = container == ui->all;
    qDebug() << "recive application name is" << name;
    qDebug() << "recive application comment is" << comment;
    qDebug() << "recive application icon is" << iconPath;

    const int listHeight = RowGeometry::pitch * (rowIndex + 1);
    auto *row = new QWidget(container);
    (allList ? allRow : partRow) = row;
    container->setGeometry(0, 0, RowGeometry::width, listHeight);
    row->setStyleSheet(
        QStringLiteral("QWidget{background-image:url(:/new/prefix1/images/bg.png)}"));
    row->setGeometry(0, RowGeometry::pitch * rowIndex, RowGeometry::width, RowGeometry::height);

    iconLabel = new QLabel(row);
    RowIcon::prepare(iconPath, QSize(RowGeometry::iconSide, RowGeometry::iconSide));
    iconLabel->setStyleSheet(
        QStringLiteral("QWidget{border-image:url(%1)}").arg(styleSheetUrl(iconPath)));
    iconLabel->setGeometry(5, 10, RowGeometry::iconSide, RowGeometry::iconSide);
    iconLabel->show();

    nameLabel = new QLabel(row);
    nameLabel->setText(name);
    nameLabel->setGeometry(60, 2, 300, 18);
    nameLabel->setStyleSheet(QStringLiteral("QLabel{ font-weight: bold;}"));
    nameLabel->show();

    commentLabel = new QLabel(row);
    commentLabel->setText(comment);
    commentLabel->setGeometry(60, 23, 230, 45);
    commentLabel->setWordWrap(true);
    commentLabel->setAlignment(Qt::AlignTop);
    commentLabel->show();

    auto *rowSwitch = new slide_button(desktopFile, row);
    (allList ? allSwitch : partSwitch) = rowSwitch;
    rowSwitch->setState(switchOn);
    rowSwitch->show();
    rowSwitch->setGeometry(allList ? RowGeometry::allSwitchX : RowGeometry::partSwitchX,
        RowGeometry::switchY, RowGeometry::switchWidth, RowGeometry::switchHeight);

    ui->scrollAreaWidgetContents->setGeometry(0, 0, RowGeometry::width, listHeight);
}

void MainWindow::releaseRows(QWidget *container)
{
    // Deferred: a switch of these rows may still be inside its own mouse handler.
    const auto rows = container->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *row : rows) {
        row->hide();
        row->deleteLater();
    }
    for (QLabel **label : { &nameLabel, &commentLabel, &iconLabel }) {
        if (*label && container->isAncestorOf(*label))
            *label = nullptr;
    }
    if (container == ui->all) {
        allRow = nullptr;
        allSwitch = nullptr;
    } else {
        partRow = nullptr;
        partSwitch = nullptr;
    }
}
