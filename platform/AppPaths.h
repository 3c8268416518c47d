#pragma once

#include <QString>

// The folder that holds the running executable: where the program keeps its settings and its error log.
QString executableFolder();
// The full path of the running executable.
QString executablePath();
// Tests point the program at a folder of their own instead of the test binary's.
void setExecutableFolderForTests(const QString &folder);
// Tests read the version record and title of a real program file instead of the test binary's.
void setExecutablePathForTests(const QString &path);
