#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <memory>

class QCloseEvent;
class QEnterEvent;
class QEvent;
class QFrame;
class QLabel;
class QMouseEvent;
class QShowEvent;
class QTimer;

namespace Ui {
class TFrmNotificacao;
}

// The popup that tells the user about new documents. It lives on its own once shown: it closes after
// Timer1's interval or on a click, and every close frees it. While the pointer rests on it the popup
// waits for the reader: Timer1 stops, and starts its whole interval again when the pointer leaves. A
// pointer that was already there when the popup appeared is not reading it: the wait starts only once
// that pointer moves. A click on the picture, the greeting or the message opens the web application;
// a click on the update line opens URL.
//
// Screen readers hear it as an alert, read out when it shows and whenever refreshed() finds its
// words changed; the message and the update line are actions they can press, without the popup ever
// taking the focus.
class TFrmNotificacao : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString URL READ URL WRITE setURL)

public:
    // AOwner (the main window) owns the popup, so one still open goes with it; the popup is a window
    // of its own all the same. AOwner may be null.
    explicit TFrmNotificacao(QWidget *AOwner);
    ~TFrmNotificacao() override;

private:
    // Declared first: the public parts below point into it and are set from it.
    std::unique_ptr<Ui::TFrmNotificacao> ui;

public:
    QFrame *const Panel1;
    QLabel *const Image1;
    QTimer *const Timer1; // 5000 ms from creation or from the pointer leaving; its tick closes the popup
    QFrame *const Panel2;
    QLabel *const LblCaption;
    QLabel *const LblMsg;
    QLabel *const lblVersion;

    // The update download address opened by a click on lblVersion.
    QString URL() const { return FURL; }
    void setURL(const QString &AURL) { FURL = AURL; }

    void Image1Click();
    void Timer1Timer();
    void lblVersionClick();

    // The caller has put newer news into a popup already on screen: its interval starts again (unless
    // the pointer rests on it), and screen readers hear it once more if its words changed.
    void refreshed();
    // What a screen reader reads out: the greeting, then the message and, when shown, the update line.
    QString news() const;

    // Draws a popup of AOwner's once, off screen and with words like a popup's, so that its fonts,
    // their glyphs, its layout, its picture and its owner's window are ready: the first popup then
    // shows almost as fast as later ones.
    static void prepare(QWidget *AOwner);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void FormCreate();
    void FormClose(QCloseEvent *event);
    void updatePicture();
    static QPixmap picture(qreal ratio);
    void announce();
    void setPointerParked(bool parked);
    void pointerMoved(const QPoint &global);

    QString FURL;
    qreal FPictureRatio = 0;     // the density Image1's picture was drawn for
    QString FAnnounced;          // the news screen readers last heard
    bool FPointerParked = false; // the pointer was on the popup when it appeared and has not moved since
    QPoint FPointerAtShow;
};
