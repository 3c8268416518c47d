#include "AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

static QString &overriddenFolder()
{
    static QString folder;
    return folder;
}

QString executableFolder()
{
    if (!overriddenFolder().isEmpty())
        return overriddenFolder();
    return QCoreApplication::applicationDirPath();
}

static QString &overriddenPath()
{
    static QString path;
    return path;
}

QString executablePath()
{
    if (!overriddenPath().isEmpty())
        return overriddenPath();
    return QCoreApplication::applicationFilePath();
}

static QString &overriddenUserConfigFolder()
{
    static QString folder;
    return folder;
}

// Whether this user can create a file in the folder. Only trying tells: permission bits say nothing
// for root, and on Windows Program Files looks writable to a plain permission query.
static bool takesNewFiles(const QString &folder)
{
    if (!QFileInfo(folder).isDir())
        return false;
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".write-probe-XXXXXX")));
    return probe.open(); // removed again when the probe goes
}

QString settingsFolder()
{
    const QString beside = executableFolder();
    if (QFileInfo::exists(QDir(beside).filePath(QStringLiteral("config.ini"))) || takesNewFiles(beside))
        return beside;
    QString own = overriddenUserConfigFolder();
    if (own.isEmpty())
        own = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    QDir().mkpath(own); // a failure shows when the settings are written
    return own;
}

void setExecutablePathForTests(const QString &path)
{
    overriddenPath() = path;
}

void setExecutableFolderForTests(const QString &folder)
{
    overriddenFolder() = folder;
}

void setUserConfigFolderForTests(const QString &folder)
{
    overriddenUserConfigFolder() = folder;
}
