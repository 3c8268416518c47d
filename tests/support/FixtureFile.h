#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

// Writes a fixture file of the given bytes into a test's folder and answers its path; a test that
// cannot even write its fixture stops at once.
inline QString writeFixtureFile(const QDir &folder, const QString &name, const QByteArray &bytes)
{
    const QString path = folder.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write the fixture %s", qPrintable(path));
    return path;
}
