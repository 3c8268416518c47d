#pragma once

#include <QByteArray>
#include <QString>

// Text files that people edit by hand with the system's own tools.
namespace LegacyText {

// Text that is not valid UTF-8, read as the system's editors write it: on Windows the ANSI code page of
// Western European systems (Windows-1252, what Notepad saved before it turned to UTF-8); elsewhere
// UTF-8 with the invalid bytes replaced.
QString decode(const QByteArray &bytes);

// The line end that new text files of this system use.
QByteArray lineEnd();

} // namespace LegacyText
