#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QMouseEvent>
#include <QPalette>
#include <QScrollBar>
#include <QShortcut>

namespace {
// The title strip by which the frameless window is dragged.
constexpr int dragMinX = 1;
constexpr int dragMaxX = 549;
constexpr int dragMinY = 1;
constexpr int dragMaxY = 40;
const QColor windowGreen(85, 170, 127);
}

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    QPalette palette = this->palette();
    connect(this, SIGNAL(SendMSG(QString)), this, SLOT(GetclickMSG(QString)));

    palette.setBrush(ui->centralWidget->backgroundRole(), QBrush(windowGreen));
    ui->centralWidget->setPalette(palette);
    ui->centralWidget->setAutoFillBackground(true);

    ui->application_list->setText(tr("applications list"));
    ui->status->setText(tr("operation status"));
    ui->title->setText(tr("program manager --blacklist"));
    ui->back->setText(tr("< back"));
    ui->check_label->setText(tr("show not add list"));
    // Screen readers name the list and the check box by the labels beside them.
    ui->scrollArea->setAccessibleName(ui->application_list->text());
    ui->show_all->setAccessibleName(ui->check_label->text());

    ui->show_all->setCheckState(Qt::Checked);
    connectListScrolling();
    buildPartList();
    buildAllList();
    orderTabStops();
    ui->part->setVisible(false);
    createTrayIcon();
}

void MainWindow::connectListScrolling()
{
    // Every way of scrolling moves the scroll bar: rows come into being
    // there, before the scrolled list is painted.
    QScrollBar *bar = ui->scrollArea->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this] { makeRowsInView(); });
    // The rows are wider than the view beside the scroll bar, and the
    // horizontal bar is off: the list never moves sideways, not even to show
    // a switch that Tab reaches.
    QScrollBar *across = ui->scrollArea->horizontalScrollBar();
    connect(across, &QScrollBar::valueChanged, across, [across](int value) {
        if (value != 0)
            across->setValue(0);
    });
    // The scroll area itself takes the arrow and page keys, not these.
    auto *home = new QShortcut(QKeySequence(Qt::Key_Home), ui->scrollArea);
    home->setContext(Qt::WidgetWithChildrenShortcut);
    connect(home, &QShortcut::activated, bar,
        [bar] { bar->triggerAction(QScrollBar::SliderToMinimum); });
    auto *end = new QShortcut(QKeySequence(Qt::Key_End), ui->scrollArea);
    end->setContext(Qt::WidgetWithChildrenShortcut);
    connect(end, &QShortcut::activated, bar,
        [bar] { bar->triggerAction(QScrollBar::SliderToMaximum); });
}

MainWindow::~MainWindow()
{
    delete ui;
}

void MainWindow::on_close_clicked()
{
    close();
}

void MainWindow::on_save_clicked()
{
}

void MainWindow::on_min_clicked()
{
    setVisible(false);
}

void MainWindow::on_back_clicked()
{
    close();
}

void MainWindow::quit()
{
    close();
}

void MainWindow::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger)
        setVisible(true);
}

void MainWindow::mousePressEvent(QMouseEvent *event)
{
    pressPos = event->pos();
    if (pressPos.x() >= dragMinX && pressPos.x() <= dragMaxX && pressPos.y() >= dragMinY
        && pressPos.y() <= dragMaxY)
        dragging = true;
}

void MainWindow::mouseMoveEvent(QMouseEvent *event)
{
    if (dragging)
        move(event->globalPos() - pressPos);
}

void MainWindow::mouseReleaseEvent(QMouseEvent *)
{
    dragging = false;
}

void MainWindow::resizeEvent(QResizeEvent *)
{
    showNormal();
}
