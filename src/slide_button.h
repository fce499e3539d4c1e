#ifndef SLIDE_BUTTON_H
#define SLIDE_BUTTON_H

#include <QPixmap>
#include <QString>
#include <QWidget>

// The on/off switch of an application row. On means the row's application is
// on the blacklist; a press asks the change script for the opposite.
class slide_button : public QWidget {
    Q_OBJECT

public:
    slide_button(const QString &desktopFile, QWidget *parent);
    ~slide_button() override = default;

    void setState(bool on);
    bool getState() const;
    void loadPixmaps(const QString &onPath, const QString &offPath);

signals:
    void SendMSG(QString);

public slots:
    void GetMSG(QString name);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    friend class SlideButtonAccessible;
    void press();
    void release();
    void announceState();

    QPixmap pixmapOn;
    QPixmap pixmapOff;
    bool state = false;
    bool pressed = false;
    QString desktopFile;
    // Whether the entry reached the state that the last press asked for; only
    // then does the following release flip the switch.
    bool changeTookEffect = false;
};

#endif // SLIDE_BUTTON_H
