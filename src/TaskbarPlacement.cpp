#include "TaskbarPlacement.h"

#include "Desktop.h"
#include "WindowShell.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

constexpr int NoTaskbarGap = 30;

bool alongBottomEdge(const QSize &screen, const QRect &taskbar)
{
    return taskbar.width() >= taskbar.height() && taskbar.top() > screen.height() / 2;
}

} // namespace

QPoint aboveTaskbarPosition(const QRect &screen, const std::optional<QRect> &taskbar, const QRect &available,
                            int formWidth, int height)
{
    // Both products in double precision, truncated toward zero.
    const int margin = int(double(formWidth) * 0.08);
    // The taskbar as seen from the screen's own origin; one on another screen is none of this screen's.
    std::optional<QRect> bar;
    if (taskbar && taskbar->intersects(screen))
        bar = taskbar->translated(-screen.topLeft());
    if (bar && bar->top() != -2 && !alongBottomEdge(screen.size(), *bar)) {
        const int right = available.x() + available.width();
        const int bottom = available.y() + available.height();
        return QPoint(right - formWidth - margin, bottom - height - NoTaskbarGap);
    }
    int gap = NoTaskbarGap;
    if (bar && bar->top() != -2)
        gap = int(double(bar->height()) * 1.7);
    return QPoint(screen.x() + screen.width() - formWidth - margin, screen.y() + screen.height() - height - gap);
}

QRect insideWorkArea(const QRect &frame, const QRect &available)
{
    if (available.isEmpty())
        return frame;
    QRect moved = frame;
    if (moved.right() > available.right())
        moved.moveRight(available.right());
    if (moved.bottom() > available.bottom())
        moved.moveBottom(available.bottom());
    if (moved.left() < available.left())
        moved.moveLeft(available.left());
    if (moved.top() < available.top())
        moved.moveTop(available.top());
    return moved;
}

void showAboveTaskbar(QWidget *AForm, int AHeight)
{
    // The place depends on the frame the window manager draws around the window, so that is asked
    // for before the window shows: the window then appears at its place at once.
    std::optional<QMargins> frame;
    if (AForm->windowFlags().testFlag(Qt::FramelessWindowHint))
        frame = QMargins();
    else if (AForm->isVisible())
        frame = QMargins(AForm->geometry().left() - AForm->frameGeometry().left(),
                         AForm->geometry().top() - AForm->frameGeometry().top(),
                         AForm->frameGeometry().right() - AForm->geometry().right(),
                         AForm->frameGeometry().bottom() - AForm->geometry().bottom());
    else
        frame = WindowShell::frameMargins(AForm);

    const auto place = [AForm, AHeight](const QMargins &margins) {
        const QScreen *primary = QGuiApplication::primaryScreen();
        const QRect screen = primary ? primary->geometry() : QRect();
        const QRect available = primary ? primary->availableGeometry() : QRect();
        const QSize outer(AForm->width() + margins.left() + margins.right(),
                          AHeight + margins.top() + margins.bottom());
        const QPoint corner = insideWorkArea(QRect(aboveTaskbarPosition(screen, Desktop::taskbarRect(), available,
                                                                        outer.width(), outer.height()),
                                                   outer),
                                             available)
                                  .topLeft();
        return QRect(corner + QPoint(margins.left(), margins.top()), QSize(AForm->width(), AHeight));
    };

    AForm->setGeometry(place(frame.value_or(QMargins())));
    AForm->show();
    AForm->raise();
    // As the system's own message pump did, this lets pending timer ticks and socket messages run here.
    QApplication::processEvents();
    if (frame)
        return;

    // A window manager that cannot tell the frame beforehand: the window is placed by its real frame
    // once that is known.
    QElapsedTimer clock;
    clock.start();
    while (AForm->frameGeometry() == AForm->geometry() && clock.elapsed() < 300)
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    const QRect outer = AForm->frameGeometry();
    const QRect inner = AForm->geometry();
    const QRect placed = place(QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                                        outer.right() - inner.right(), outer.bottom() - inner.bottom()));
    if (placed != inner)
        AForm->setGeometry(placed);
}
