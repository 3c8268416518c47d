#pragma once

#include <QRect>
#include <QString>
#include <qwindowdefs.h> // WId

#include <optional>

// The few calls into the desktop shell that the program needs. Each system has its own file beside
// this one (Desktop_win.cpp, Desktop_posix.cpp).
namespace Desktop {

// Hands `url` to the shell, which opens it with the user's default handler (the browser for web
// addresses). `owner` is the window the shell may use as parent of its own messages (0 for none).
// `maximised` asks for a maximised window where the system lets a caller ask for it (Windows only).
// `verb` is the shell verb; only "open" (or empty, which means the same) is known outside Windows.
// Returns whether the shell accepted the request; it never throws.
bool shellOpen(const QString &url, WId owner, bool maximised, const QString &verb = QStringLiteral("open"));

// The taskbar of the primary screen, in Qt's device-independent pixels (the coordinates QWidget::move
// takes). Nothing when the system has no taskbar to report.
std::optional<QRect> taskbarRect();

// The strip of a screen that its panel (taskbar) keeps for itself: the part of `geometry` that is not
// in `available`. A bottom panel wins over the others, being the one windows are placed above.
// Nothing when the two are equal.
inline std::optional<QRect> panelStrip(const QRect &geometry, const QRect &available)
{
    if (geometry == available || available.isEmpty() || !geometry.contains(available))
        return std::nullopt;
    if (available.bottom() < geometry.bottom())
        return QRect(QPoint(geometry.left(), available.bottom() + 1), geometry.bottomRight());
    if (available.top() > geometry.top())
        return QRect(geometry.topLeft(), QPoint(geometry.right(), available.top() - 1));
    if (available.left() > geometry.left())
        return QRect(geometry.topLeft(), QPoint(available.left() - 1, geometry.bottom()));
    return QRect(QPoint(available.right() + 1, geometry.top()), geometry.bottomRight());
}

} // namespace Desktop
