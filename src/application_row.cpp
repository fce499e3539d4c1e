#include "application_row.h"
#include "mainwindow.h"
#include "row_geometry.h"
#include "row_icon.h"
#include "slide_button.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QDebug>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollBar>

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

// Rows are made up to a screen above and below what is visible, and released
// only three screens away, so scrolling back and forth does not remake them.
constexpr int madeScreens = 1;
constexpr int keptScreens = 3;

// The rows of a list of rowCount rows that lie within screens screens of the
// view [top, top + height), as first and last row index.
std::pair<int, int> rowsNear(int top, int height, int screens, int rowCount)
{
    const int first = std::max(0, (top - screens * height) / RowGeometry::pitch);
    const int last = std::min(rowCount - 1, (top + height + screens * height) / RowGeometry::pitch);
    return { first, last };
}

bool explicitlyHidden(const QWidget *widget)
{
    return widget->isHidden() && widget->testAttribute(Qt::WA_WState_ExplicitShowHide);
}

}

void MainWindow::addApplicationRow(QWidget *container, int rowIndex, const QString &desktopFile,
    const QString &name, const QString &comment, const QString &iconPath, bool switchOn)
{
    qDebug() << "recive application name is" << name;
    qDebug() << "recive application comment is" << comment;
    qDebug() << "recive application icon is" << iconPath;
    storeApplicationRow(container, rowIndex, desktopFile, name, comment, iconPath, switchOn);
}

void MainWindow::storeApplicationRow(QWidget *container, int rowIndex, const QString &desktopFile,
    const QString &name, const QString &comment, const QString &iconPath, bool switchOn)
{
    RowList &list = rowListOf(container);
    if (int(list.rows.size()) <= rowIndex)
        list.rows.resize(rowIndex + 1);
    list.rows[rowIndex] = ApplicationRowData { desktopFile, name, comment, iconPath, switchOn };
    const int listHeight = RowGeometry::pitch * (rowIndex + 1);
    container->setGeometry(0, 0, RowGeometry::width, listHeight);
    // Shrinking the content may scroll the list back to the top, so the view
    // is read only after this.
    ui->scrollAreaWidgetContents->setGeometry(0, 0, RowGeometry::width, listHeight);

    // That scroll may already have made the row, if the list is on screen.
    const int top = ui->scrollArea->verticalScrollBar()->value();
    const auto near = rowsNear(top, viewHeight(), madeScreens, rowIndex + 1);
    if (rowIndex >= near.first && rowIndex <= near.second
        && list.made.find(rowIndex) == list.made.end()) {
        makeRow(container, rowIndex);
        orderTabStops();
    }
}

int MainWindow::viewHeight() const
{
    return ui->scrollArea->height() - 2 * ui->scrollArea->frameWidth();
}

RowList &MainWindow::rowListOf(QWidget *container)
{
    return container == ui->all ? allList : partList;
}

void MainWindow::makeRow(QWidget *container, int rowIndex)
{
    RowList &list = rowListOf(container);
    const ApplicationRowData &data = *list.rows.at(rowIndex);
    const bool allList = container == ui->all;

    auto *row = new QWidget(container);
    (allList ? allRow : partRow) = row;
    list.made[rowIndex] = row;
    row->setStyleSheet(
        QStringLiteral("QWidget{background-image:url(:/new/prefix1/images/bg.png)}"));
    row->setGeometry(0, RowGeometry::pitch * rowIndex, RowGeometry::width, RowGeometry::height);

    iconLabel = new QLabel(row);
    RowIcon::prepare(data.iconPath, QSize(RowGeometry::iconSide, RowGeometry::iconSide));
    iconLabel->setStyleSheet(
        QStringLiteral("QWidget{border-image:url(%1)}").arg(styleSheetUrl(data.iconPath)));
    iconLabel->setGeometry(5, 10, RowGeometry::iconSide, RowGeometry::iconSide);
    iconLabel->show();

    nameLabel = new QLabel(row);
    nameLabel->setText(data.name);
    nameLabel->setGeometry(60, 2, 300, 18);
    nameLabel->setStyleSheet(QStringLiteral("QLabel{ font-weight: bold;}"));
    nameLabel->show();

    commentLabel = new QLabel(row);
    commentLabel->setText(data.comment);
    commentLabel->setGeometry(60, 23, 230, 45);
    commentLabel->setWordWrap(true);
    commentLabel->setAlignment(Qt::AlignTop);
    commentLabel->show();

    auto *rowSwitch = new slide_button(data.desktopFile, row);
    (allList ? allSwitch : partSwitch) = rowSwitch;
    rowSwitch->setAccessibleName(data.name);
    rowSwitch->setState(data.switchOn);
    rowSwitch->show();
    rowSwitch->setGeometry(allList ? RowGeometry::allSwitchX : RowGeometry::partSwitchX,
        RowGeometry::switchY, RowGeometry::switchWidth, RowGeometry::switchHeight);
    updateTabStop(rowSwitch, rowIndex);

    // A container that is hidden shows the row with itself; one on screen
    // must show it now, before the scroll that brought it is painted.
    if (container->isVisible())
        row->show();
}

void MainWindow::releaseRow(QWidget *container, int rowIndex)
{
    RowList &list = rowListOf(container);
    const auto found = list.made.find(rowIndex);
    if (found == list.made.end())
        return;
    QWidget *row = found->second;
    list.made.erase(found);
    // The switch may have been pressed since the row was made.
    if (slide_button *rowSwitch = row->findChild<slide_button *>())
        list.rows.at(rowIndex)->switchOn = rowSwitch->getState();
    if (row->isAncestorOf(QApplication::focusWidget()))
        ui->scrollArea->setFocus(Qt::OtherFocusReason);
    forgetRow(row);
    // Deferred: a switch of this row may still be inside its own event handler.
    row->hide();
    row->deleteLater();
}

void MainWindow::forgetRow(QWidget *row)
{
    for (QLabel **label : { &nameLabel, &commentLabel, &iconLabel }) {
        if (*label && row->isAncestorOf(*label))
            *label = nullptr;
    }
    if (row == allRow)
        allRow = nullptr;
    if (row == partRow)
        partRow = nullptr;
    if (allSwitch && row->isAncestorOf(allSwitch))
        allSwitch = nullptr;
    if (partSwitch && row->isAncestorOf(partSwitch))
        partSwitch = nullptr;
}

void MainWindow::releaseRows(QWidget *container)
{
    RowList &list = rowListOf(container);
    while (!list.made.empty())
        releaseRow(container, list.made.begin()->first);
    list.rows.clear();
}

void MainWindow::makeRowsInView()
{
    for (QWidget *container : { ui->all, ui->part }) {
        // A hidden list is brought up to date when it is shown.
        if (!explicitlyHidden(container))
            makeRowsInView(container);
    }
    orderTabStops();
}

void MainWindow::makeRowsInView(QWidget *container)
{
    RowList &list = rowListOf(container);
    const int top = ui->scrollArea->verticalScrollBar()->value();
    const int rowCount = int(list.rows.size());
    const auto kept = rowsNear(top, viewHeight(), keptScreens, rowCount);
    std::vector<int> farAway;
    for (const auto &made : list.made) {
        if (made.first < kept.first || made.first > kept.second)
            farAway.push_back(made.first);
    }
    for (int rowIndex : farAway)
        releaseRow(container, rowIndex);

    const auto near = rowsNear(top, viewHeight(), madeScreens, rowCount);
    for (int rowIndex = near.first; rowIndex <= near.second; ++rowIndex) {
        if (list.rows.at(rowIndex) && list.made.find(rowIndex) == list.made.end())
            makeRow(container, rowIndex);
    }
    for (const auto &made : list.made) {
        if (slide_button *rowSwitch = made.second->findChild<slide_button *>())
            updateTabStop(rowSwitch, made.first);
    }
}

void MainWindow::updateTabStop(slide_button *rowSwitch, int rowIndex)
{
    // Tab reaches only the switches whose picture is wholly in view; a click
    // never focuses one, so the mouse leaves the look as it was.
    const int top = ui->scrollArea->verticalScrollBar()->value();
    const int pictureTop = RowGeometry::pitch * rowIndex + RowGeometry::switchY;
    const bool inView
        = pictureTop >= top && pictureTop + RowGeometry::pictureHeight <= top + viewHeight();
    rowSwitch->setFocusPolicy(inView ? Qt::TabFocus : Qt::NoFocus);
    // Space on a switch out of view would press an application nobody sees.
    if (!inView && rowSwitch->hasFocus())
        ui->scrollArea->setFocus(Qt::OtherFocusReason);
}

void MainWindow::orderTabStops()
{
    // The list, the switches in view from the top, then the buttons below
    // it. Qt orders only widgets that take the keyboard, so this follows
    // every change of which switches are in view.
    QWidget *previous = ui->scrollArea;
    for (const RowList *list : { &allList, &partList }) {
        for (const auto &made : list->made) {
            slide_button *rowSwitch = made.second->findChild<slide_button *>();
            if (rowSwitch && rowSwitch->focusPolicy() != Qt::NoFocus) {
                setTabOrder(previous, rowSwitch);
                previous = rowSwitch;
            }
        }
    }
    setTabOrder(previous, ui->back);
    setTabOrder(ui->back, ui->show_all);
}

int MainWindow::focusedRowIndex(QWidget *container)
{
    const QWidget *focused = QApplication::focusWidget();
    for (const auto &made : rowListOf(container).made) {
        if (made.second->isAncestorOf(focused))
            return made.first;
    }
    return -1;
}

void MainWindow::focusRow(QWidget *container, int rowIndex)
{
    const RowList &list = rowListOf(container);
    const auto found = list.made.find(rowIndex);
    slide_button *rowSwitch
        = found == list.made.end() ? nullptr : found->second->findChild<slide_button *>();
    if (rowSwitch && rowSwitch->isVisible() && rowSwitch->focusPolicy() != Qt::NoFocus)
        rowSwitch->setFocus(Qt::OtherFocusReason);
    else
        ui->scrollArea->setFocus(Qt::OtherFocusReason);
}
