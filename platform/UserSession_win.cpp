#include "UserSession.h"

#include <QCryptographicHash>
#include <QDir>

#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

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

QString userKey()
{
    // The SID itself is long and says who the user is in every pipe listing: a short hash serves.
    QString sid = QStringLiteral("unknown");
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        QByteArray buffer(int(size), Qt::Uninitialized);
        if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
            const auto *user = reinterpret_cast<const TOKEN_USER *>(buffer.constData());
            wchar_t *text = nullptr;
            if (ConvertSidToStringSidW(user->User.Sid, &text)) {
                sid = QString::fromWCharArray(text);
                LocalFree(text);
            }
        }
        CloseHandle(token);
    }
    return QString::fromLatin1(QCryptographicHash::hash(sid.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

void allowForeground(qint64 processId)
{
    AllowSetForegroundWindow(processId > 0 ? DWORD(processId) : ASFW_ANY);
}

QString localServerName(const QString &name)
{
    // Pipe names are machine-wide; the user and session in the name keep users and sessions apart,
    // and the server's access option keeps other users out.
    return name;
}

} // namespace UserSession
