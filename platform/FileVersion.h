#pragma once

#include <QString>

// The version an executable or library carries in its file. Each system has its own file beside this
// one (FileVersion_win.cpp, FileVersion_posix.cpp).
namespace FileVersion {

// The file version as "major.minor.release.build" ("2.0.0.0"), read from the file's fixed version
// record; empty when the file is missing, unreadable or carries no record. Never throws.
QString read(const QString &path);

} // namespace FileVersion
