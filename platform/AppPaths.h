#pragma once

#include <QString>

// The folder that holds the running executable.
QString executableFolder();
// The full path of the running executable.
QString executablePath();

// Where the program keeps its settings file and its error log. Beside the executable when that folder
// takes new files or already holds a config.ini (a per-user install, a portable copy, a build folder);
// otherwise, as for a system-wide install, the user's own configuration folder, created when missing.
// Decided at the first call and kept for the run.
QString settingsFolder();

// A configured path with %ProgramData% (in any letter case) replaced by that folder as the environment
// names it; empty when the path holds it and the environment names no such folder.
QString withProgramData(const QString &path);

// Tests point the program at a folder of their own instead of the test binary's. Each of the two
// folder overrides below makes the settings folder be decided again.
void setExecutableFolderForTests(const QString &folder);
// Tests read the version record and title of a real program file instead of the test binary's.
void setExecutablePathForTests(const QString &path);
// Tests use a user configuration folder of their own instead of the real one.
void setUserConfigFolderForTests(const QString &folder);
