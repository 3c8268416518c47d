#include "LegacyText.h"

#include <windows.h>

namespace LegacyText {

QString decode(const QByteArray &bytes)
{
    // Fixed to 1252 rather than the machine's ANSI page: the settings hold Portuguese names, and an
    // administrator's Notepad on a Brazilian Windows writes them in it.
    constexpr UINT Windows1252 = 1252;
    if (bytes.isEmpty())
        return QString();
    const int length = MultiByteToWideChar(Windows1252, 0, bytes.constData(), int(bytes.size()), nullptr, 0);
    if (length <= 0)
        return QString::fromLatin1(bytes);
    QString text(length, Qt::Uninitialized);
    MultiByteToWideChar(Windows1252, 0, bytes.constData(), int(bytes.size()), reinterpret_cast<wchar_t *>(text.data()),
                        length);
    return text;
}

QByteArray lineEnd()
{
    return QByteArrayLiteral("\r\n");
}

} // namespace LegacyText
