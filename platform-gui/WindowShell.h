#pragma once

#include <QMargins>

#include <optional>

class QWidget;

// What the window system does with a top-level window around showing it: whether the window gets a
// taskbar button, and the frame put around it. Each system has its own file beside this one
// (WindowShell_win.cpp, WindowShell_posix.cpp).
namespace WindowShell {

// Asks that `window` get no taskbar button. Call it each time before the window is shown (its show
// event will do): window managers forget the request when a window is hidden. On Windows the
// tool-window style (Qt::Tool) is what keeps a window off the taskbar.
void keepOffTaskbar(QWidget *window);

// The frame the system will put around `window` when it shows, asked before it is shown so that the
// window can go straight to its place; nothing when the system cannot tell beforehand. Creates the
// native window when it does not exist yet.
std::optional<QMargins> frameMargins(QWidget *window);

// Sends what the program asked of the window system so far (a cursor change, say) without waiting
// for the event loop, for use right before a call that blocks it.
void flush();

} // namespace WindowShell
