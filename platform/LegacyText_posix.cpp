/*
 * Reads bytes as UTF-8 and ends new lines with LF.
 */
#include "LegacyText.h"

namespace LegacyText {

QString decode(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes);
}

QByteArray lineEnd()
{
    return QByteArrayLiteral("\n");
}

} // namespace LegacyText
