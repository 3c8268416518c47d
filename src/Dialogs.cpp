#include "Dialogs.h"

#include "AppPaths.h"
#include "DisplayText.h"
#include "Resources.h"
#include "WindowShell.h"

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>

namespace Dialogs {

static Handler &handler()
{
    static Handler current;
    return current;
}

QString applicationTitle()
{
    return QFileInfo(executablePath()).fileName().section(QLatin1Char('.'), 0, 0);
}

static QPointer<QWidget> &owner()
{
    static QPointer<QWidget> current;
    return current;
}

void setOwner(QWidget *window)
{
    owner() = window;
}

static TrayArea &trayArea()
{
    static TrayArea current;
    return current;
}

void setTrayArea(TrayArea area)
{
    trayArea() = std::move(area);
}

static QScreen *trayScreen()
{
    if (trayArea()) {
        if (const QRect area = trayArea()(); !area.isEmpty()) {
            if (QScreen *screen = QGuiApplication::screenAt(area.center()))
                return screen;
        }
    }
    return QGuiApplication::primaryScreen();
}

namespace {

// A box whose frame is centred on the tray's screen. Left to themselves, window managers centre a box
// on the window it belongs to, which is the hidden main window at the top left of the screen. The box
// takes its final size in its show event, before its window is mapped: that is where it is placed.
class CentredBox : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent *event) override
    {
        QMessageBox::showEvent(event);
        const QScreen *screen = trayScreen();
        if (!screen || event->spontaneous())
            return;
        const QMargins frame = WindowShell::frameMargins(this).value_or(QMargins());
        const QSize outer = size().grownBy(frame);
        const QRect work = screen->availableGeometry();
        move(work.x() + (work.width() - outer.width()) / 2, work.y() + (work.height() - outer.height()) / 2);
    }
};

} // namespace

// A box belongs to the program's main window, hidden or not, as every window of a Windows program
// belongs to the application's own: it gets no taskbar button of its own, and it stays above that
// window. Only the native windows are tied: as a widget the box keeps no parent, so it is centred on
// the screen rather than on a hidden window, and the main window's style sheet does not reach it.
static void belongToProgram(QMessageBox &box)
{
    box.winId();
    if (QWidget *window = owner()) {
        window->winId();
        box.windowHandle()->setTransientParent(window->windowHandle());
    }
    WindowShell::keepOffTaskbar(&box);
}

static void show(Kind kind, const QString &fullText)
{
    const QString title = applicationTitle();
    // Boxes show what servers say: never as much as they like.
    const QString text = DisplayText::cut(fullText, DisplayText::BoxLength);
    if (handler()) {
        handler()(kind, title, text);
        return;
    }
    // exec() runs the box's own event loop, so timers and socket messages go on while it is open.
    CentredBox box(kind == Kind::Error ? QMessageBox::Critical : QMessageBox::NoIcon, title, QString(),
                   QMessageBox::Ok);
    // Plain text, always: markup from a server must not become a link the desktop would open.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.setWindowIcon(applicationIcon());
    belongToProgram(box);
    box.exec();
}

void showMessage(const QString &text)
{
    show(Kind::Message, text);
}

void showError(const QString &text)
{
    show(Kind::Error, text);
}

void setHandlerForTests(Handler newHandler)
{
    handler() = std::move(newHandler);
}

} // namespace Dialogs
