#pragma once

#include <QString>

// Removes every leading and trailing character whose code is 32 or less (blanks and control
// characters), the program's one notion of a blank text.
inline QString trimControl(const QString &text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first).unicode() <= 32)
        ++first;
    while (last > first && text.at(last - 1).unicode() <= 32)
        --last;
    return text.mid(first, last - first);
}
