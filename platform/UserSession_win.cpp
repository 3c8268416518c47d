#include "UserSession.h"

#include <QDir>

#include <windows.h>

namespace UserSession {

QString runtimeFolder()
{
    // %TEMP% belongs to the user.
    return QDir::tempPath();
}

QString key()
{
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session))
        return QStringLiteral("0");
    return QString::number(session);
}

QString localServerName(const QString &name)
{
    // Pipe names are machine-wide; the session number in the name keeps sessions apart, and the
    // server's access option keeps other users out.
    return name;
}

} // namespace UserSession
