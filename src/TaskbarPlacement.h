#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

class QWidget;

// Where a window of width `formWidth` shown `height` pixels high goes: at the bottom right of the
// primary screen (`screen`), just above the taskbar. The gap above the screen's bottom edge is 1.7
// times the taskbar's height (30 pixels when there is no taskbar or its top is -2). A taskbar on the
// left, right or top edge would push the window above the screen, so the window then sits at the
// bottom right of the work area (`available`) instead.
QPoint aboveTaskbarPosition(const QSize &screen, const std::optional<QRect> &taskbar, const QRect &available,
                            int formWidth, int height);

// Shows `AForm` (height 0 first, then every pending event is processed) and places it above the
// taskbar with the height `AHeight`.
void showAboveTaskbar(QWidget *AForm, int AHeight);
