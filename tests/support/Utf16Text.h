#pragma once

#include <QByteArray>
#include <QString>
#include <QtEndian>

// A text as a UTF-16 file holds it: the byte order mark, then every unit in the byte order asked.
inline QByteArray utf16(const QString &text, bool littleEndian)
{
    QByteArray bytes(2 * (text.size() + 1), Qt::Uninitialized);
    char *to = bytes.data();
    for (const QChar unit : QChar(0xFEFF) + text) {
        if (littleEndian)
            qToLittleEndian<quint16>(unit.unicode(), to);
        else
            qToBigEndian<quint16>(unit.unicode(), to);
        to += 2;
    }
    return bytes;
}
