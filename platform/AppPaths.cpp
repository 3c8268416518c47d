#include "AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <optional>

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

static std::optional<QString> &decidedSettingsFolder()
{
    static std::optional<QString> folder;
    return folder;
}

static QString decideSettingsFolder()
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

// Decided once per run: the probe writes to the disk, and the error log asks on every failure of the
// messaging connection.
QString settingsFolder()
{
    if (!decidedSettingsFolder())
        decidedSettingsFolder() = decideSettingsFolder();
    return *decidedSettingsFolder();
}

QString withProgramData(const QString &path)
{
    static const QRegularExpression name(QStringLiteral("%ProgramData%"), QRegularExpression::CaseInsensitiveOption);
    if (!path.contains(name))
        return path;
    // Never a path relative to the current folder in place of the machine's own.
    const QString folder = qEnvironmentVariable("ProgramData");
    if (folder.isEmpty())
        return {};
    QString expanded = path;
    return expanded.replace(name, folder);
}

void setExecutablePathForTests(const QString &path)
{
    overriddenPath() = path;
}

void setExecutableFolderForTests(const QString &folder)
{
    overriddenFolder() = folder;
    decidedSettingsFolder().reset();
}

void setUserConfigFolderForTests(const QString &folder)
{
    overriddenUserConfigFolder() = folder;
    decidedSettingsFolder().reset();
}
