#include "WindowShell.h"

#include <QWidget>
#include <QWindow>

namespace WindowShell {

void keepOffTaskbar(QWidget *window)
{
    // The tool-window style, which Qt gives a Qt::Tool window, is what keeps it off the taskbar here.
    Q_UNUSED(window);
}

std::optional<QMargins> frameMargins(QWidget *window)
{
    // Windows computes the frame from the window's styles as soon as the window exists.
    window->winId();
    return window->windowHandle()->frameMargins();
}

void flush()
{
    // SetCursor and the window calls take effect at once here: nothing waits in a queue.
}

} // namespace WindowShell
