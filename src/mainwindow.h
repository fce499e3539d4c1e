/*
 * The window keeps two row lists, all applications and the blacklisted ones, and shows at most one
 * of them. The constructor builds both; after that the check box handler rebuilds the list it is
 * about to show, and GetclickMSG() rebuilds the blacklisted one. Both finish by having the rows in
 * view made, which scrolling does as well.
 */
#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "application_row.h"

#include <QMainWindow>
#include <QPoint>
#include <QStringList>
#include <QSystemTrayIcon>

class QAction;
class QLabel;
class QMenu;
class slide_button;

// Number of blacklisted entries found by the latest build of the blacklisted list.
extern int blacklistCount;

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The one reader of desktop entries: the whole lines whose line key is
    // firstKey or secondKey, in file order; an empty firstKey returns the
    // first line only.
    static QStringList readKeyLines(
        const QString &path, const QString &firstKey, const QString &secondKey);

    void buildAllList();
    void buildPartList();
    static QString resolveIconPath(const QStringList &iconLines);
    void addApplicationRow(QWidget *container, int rowIndex, const QString &desktopFile,
        const QString &name, const QString &comment, const QString &iconPath, bool switchOn);

signals:
    // Connected to GetclickMSG() by SIGNAL/SLOT text, so a changed signature shows up only at run
    // time.
    void SendMSG(QString);

private slots:
    // setupUi() connects the on_<object>_<signal> slots by name; renaming one or its widget drops
    // the connection without a compile error.
    void on_close_clicked();
    void on_save_clicked();
    void on_show_all_clicked();
    void iconActivated(QSystemTrayIcon::ActivationReason reason);
    // Hides the window instead of minimising it; a plain click on the tray icon shows it again.
    void on_min_clicked();
    void on_back_clicked();
    void quit();
    void open_about();

public slots:
    void GetclickMSG(QString);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // addApplicationRow() without its debug lines, which a pass made ahead.
    void storeApplicationRow(QWidget *container, int rowIndex, const QString &desktopFile,
        const QString &name, const QString &comment, const QString &iconPath, bool switchOn);
    void createTrayIcon();
    void connectListScrolling();
    void releaseRows(QWidget *container);
    RowList &rowListOf(QWidget *container);
    void makeRow(QWidget *container, int rowIndex);
    void releaseRow(QWidget *container, int rowIndex);
    void makeRowsInView();
    void makeRowsInView(QWidget *container);
    void forgetRow(QWidget *row);
    void updateTabStop(slide_button *rowSwitch, int rowIndex);
    void orderTabStops();
    int focusedRowIndex(QWidget *container);
    void focusRow(QWidget *container, int rowIndex);
    int viewHeight() const;

    // Owned: created in the constructor and deleted in the destructor.
    Ui::MainWindow *ui;
    slide_button *allSwitch = nullptr;
    slide_button *partSwitch = nullptr;
    // Where the button went down, relative to the window. A press at (100, 20) dragged to the
    // global point (500, 300) moves the window to (400, 280), so the grabbed point stays under the
    // pointer.
    QPoint pressPos;
    // Set only by a press inside the title strip, cleared by any release.
    bool dragging = false;
    QSystemTrayIcon *trayIcon = nullptr;
    QWidget *allRow = nullptr;
    QWidget *partRow = nullptr;
    QLabel *nameLabel = nullptr;
    QLabel *commentLabel = nullptr;
    QLabel *iconLabel = nullptr;
    QAction *backAction = nullptr;
    QAction *aboutAction = nullptr;
    QMenu *trayMenu = nullptr;
    RowList allList;
    RowList partList;
};

#endif // MAINWINDOW_H
