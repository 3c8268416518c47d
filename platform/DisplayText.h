#pragma once

#include <QString>

// Text from outside (a server's answer, a catalogue value) as a window shows it: cut to a length a
// title, a label or a box can take, ending in an ellipsis when it was cut. A megabyte of it would
// otherwise freeze a message box or bring down the window manager with a title.
namespace DisplayText {

constexpr qsizetype LineLength = 200; // titles and one-line labels
constexpr qsizetype BoxLength = 2000; // message boxes

// The text itself when it has at most maxLength characters; otherwise its first characters followed by
// "…", maxLength in all. A character outside the BMP is never split.
QString cut(const QString &text, qsizetype maxLength = LineLength);

} // namespace DisplayText
