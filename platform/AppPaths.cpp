#include "AppPaths.h"

#include <QCoreApplication>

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

void setExecutablePathForTests(const QString &path)
{
    overriddenPath() = path;
}

void setExecutableFolderForTests(const QString &folder)
{
    overriddenFolder() = folder;
}
