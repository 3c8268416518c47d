/*
 * Caps displayed text by counting UTF-16 units.
 */
#include "DisplayText.h"

namespace DisplayText {

QString cut(const QString &text, qsizetype maxLength)
{
    if (text.size() <= maxLength)
        return text;
    qsizetype keep = qMax<qsizetype>(0, maxLength - 1);
    // Dropping a split pair's first half leaves maxLength - 1 units.
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + QChar(0x2026);
}

} // namespace DisplayText
