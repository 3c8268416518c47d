#include "WaitCursor.h"

#include "WindowShell.h"

#include <QApplication>
#include <QCursor>

WaitCursor::WaitCursor()
{
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    // The call that follows blocks the event loop, which is where the window system would otherwise
    // be told: it is told now.
    WindowShell::flush();
}

WaitCursor::~WaitCursor()
{
    QApplication::restoreOverrideCursor();
    WindowShell::flush();
}
