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

QString executablePath()
{
    return QCoreApplication::applicationFilePath();
}

void setExecutableFolderForTests(const QString &folder)
{
    overriddenFolder() = folder;
}
