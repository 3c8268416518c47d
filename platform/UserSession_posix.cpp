#include "UserSession.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>

#include <unistd.h>

namespace UserSession {

QString runtimeFolder()
{
    // $XDG_RUNTIME_DIR, or a folder Qt makes for the user alone: never a folder other users can write to.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

QString key()
{
    QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (display.isEmpty())
        display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty())
        display = QStringLiteral("console");
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]"));
    return display.replace(unsafe, QStringLiteral("_"));
}

QString userKey()
{
    return QString::number(::getuid());
}

void allowForeground(qint64)
{
    // Any program may raise its windows here; the window manager decides.
}

QString localServerName(const QString &name)
{
    // A full path puts the socket into the user's own folder rather than the shared /tmp.
    return QDir(runtimeFolder()).filePath(name + QStringLiteral(".socket"));
}

} // namespace UserSession
