#include "TaskbarPlacement.h"

#include "Desktop.h"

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

QPoint aboveTaskbarPosition(const QSize &screen, const std::optional<QRect> &taskbar, const QRect &available,
                            int formWidth, int height)
{
    // Both products in double precision, truncated toward zero.
    const int margin = int(double(formWidth) * 0.08);
    if (taskbar && taskbar->top() != -2 && !alongBottomEdge(screen, *taskbar)) {
        const int right = available.x() + available.width();
        const int bottom = available.y() + available.height();
        return QPoint(right - formWidth - margin, bottom - height - NoTaskbarGap);
    }
    int gap = NoTaskbarGap;
    if (taskbar && taskbar->top() != -2)
        gap = int(double(taskbar->height()) * 1.7);
    return QPoint(screen.width() - formWidth - margin, screen.height() - height - gap);
}

void showAboveTaskbar(QWidget *AForm, int AHeight)
{
    AForm->resize(AForm->width(), 0);
    AForm->show();
    AForm->raise();
    // As the system's own message pump did, this lets pending timer ticks and socket messages run here.
    QApplication::processEvents();

    // A framed window is placed by its frame: the title bar and borders count into the room it takes.
    int frameWidth = 0;
    int frameHeight = 0;
    if (!AForm->windowFlags().testFlag(Qt::FramelessWindowHint)) {
        QElapsedTimer clock;
        clock.start();
        while (AForm->frameGeometry() == AForm->geometry() && clock.elapsed() < 300)
            QApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
        frameWidth = AForm->frameGeometry().width() - AForm->width();
        frameHeight = AForm->frameGeometry().height() - AForm->height();
    }

    const QScreen *primary = QGuiApplication::primaryScreen();
    const QSize screen = primary ? primary->geometry().size() : QSize();
    const QRect available = primary ? primary->availableGeometry() : QRect();
    const QPoint position = aboveTaskbarPosition(screen, Desktop::taskbarRect(), available, AForm->width() + frameWidth,
                                                 AHeight + frameHeight);
    AForm->move(position);
    AForm->resize(AForm->width(), AHeight);
}
