#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QDebug>

#include <algorithm>
#include <iostream>

void MainWindow::on_show_all_clicked()
{
    if (ui->show_all->isChecked()) {
        buildAllList();
        ui->part->setVisible(false);
        ui->all->setVisible(true);
        makeRowsInView();
        std::cout << "22222222222222222222222222222" << std::endl;
    } else {
        qDebug() << "part";
        buildPartList();
        ui->all->setVisible(false);
        ui->part->setVisible(blacklistCount != 0);
        makeRowsInView();
    }
    update();
}

void MainWindow::GetclickMSG(QString)
{
    // While all applications are shown a press only flips its own switch.
    if (ui->show_all->isChecked())
        return;
    // The switch that had the keyboard goes with its row; the keyboard stays
    // at its place in the list.
    const int focusedRow = focusedRowIndex(ui->part);
    ui->part->setVisible(false);
    buildPartList();
    qDebug() << "j is :" << blacklistCount;
    if (blacklistCount != 0) {
        ui->all->setVisible(false);
        ui->part->setVisible(true);
        makeRowsInView();
    } else {
        qDebug() << "last one";
        ui->all->setVisible(false);
        ui->part->setVisible(false);
    }
    if (focusedRow >= 0)
        focusRow(ui->part, std::min(focusedRow, blacklistCount - 1));
    update();
}
