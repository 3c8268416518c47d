#include "Dialogs.h"

#include "AppPaths.h"
#include "DisplayText.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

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
    QMessageBox box(kind == Kind::Error ? QMessageBox::Critical : QMessageBox::NoIcon, title, QString(),
                    QMessageBox::Ok);
    // Plain text, always: markup from a server must not become a link the desktop would open.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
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
