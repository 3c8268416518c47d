#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

class QWidget;

// Where a window whose frame is `formWidth` wide and `height` high goes: at the bottom right of the
// primary screen (`screen`, its geometry wherever its origin lies), just above the taskbar. The gap
// above the screen's bottom edge is 1.7 times the taskbar's height (30 pixels when there is no
// taskbar on that screen or its top is -2 there). A taskbar on the left, right or top edge would push
// the window above the screen, so the window then sits at the bottom right of the work area
// (`available`) instead. The answer is the top left corner of the window's frame.
QPoint aboveTaskbarPosition(const QRect &screen, const std::optional<QRect> &taskbar, const QRect &available,
                            int formWidth, int height);

// The frame `frame` moved as little as it takes to lie inside the work area `available` (its top left
// corner inside when it is larger).
QRect insideWorkArea(const QRect &frame, const QRect &available);

// Shows `AForm` above the taskbar with the height `AHeight` (its client area's), then processes every
// pending event. The window appears at that place: it is neither shown elsewhere first nor moved. Where
// that place would put part of the window, title bar included, outside the work area of the screen, the
// window is moved inside.
void showAboveTaskbar(QWidget *AForm, int AHeight);
