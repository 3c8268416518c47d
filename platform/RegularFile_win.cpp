#include "RegularFile.h"

#include <QFileInfo>

bool RegularFile::open(OpenMode mode)
{
    // Pipes and devices have names of their own on Windows; a folder is what can stand in the way.
    const QFileInfo info(fileName());
    if (info.exists() && !info.isFile()) {
        setErrorString(QStringLiteral("O caminho não é um arquivo comum"));
        return false;
    }
    return QFile::open(mode);
}
