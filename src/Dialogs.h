#pragma once

#include <QRect>
#include <QString>

#include <functional>

class QWidget;

// Every modal box of the program goes through here, so tests can answer them instead of a user.
namespace Dialogs {

enum class Kind { Message, Error };

// The window every box belongs to (the main window, hidden or not): boxes get no taskbar button of
// their own and stay above it. None by default.
void setOwner(QWidget *window);

// Where the tray icon is on the desktop (an empty rectangle when the system does not tell): boxes are
// centred on the work area of that screen, where the user looks for the program, and on the primary
// screen without one.
using TrayArea = std::function<QRect()>;
void setTrayArea(TrayArea area);

// The program's title: the executable's file name cut at its first dot. Boxes carry it as caption.
QString applicationTitle();

// Both show their text as plain text (markup is not interpreted) and cut to DisplayText::BoxLength,
// with the program's icon.

// A plain message with an OK button.
void showMessage(const QString &text);
// An error box with the error icon.
void showError(const QString &text);

// Tests install a handler that records the box instead of showing it; an empty handler restores
// the real boxes.
using Handler = std::function<void(Kind kind, const QString &title, const QString &text)>;
void setHandlerForTests(Handler handler);

} // namespace Dialogs
