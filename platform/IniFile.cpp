#include "IniFile.h"

#include "AppError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

// Only the narrow (UTF-8) flavour is used, so no wide-character converter is needed.
#define SI_NO_CONVERSION
// The header brings its own template bodies, so no SimpleIni library has to be linked (there is none
// for every system).
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

namespace {

using Ini = CSimpleIniA; // section and key names compared without letter case

// A settings file is a few hundred bytes; anything near this size is not one.
constexpr qint64 MaxFileSize = 256 * 1024;

enum class Source { Missing, Read, Unusable };

// Only a regular file of sane size is read: a FIFO in its place would hold the program at the open for
// ever, and a link to a device could read without end. Anything else reads as empty, and is reported as
// unusable so that writes do not go through it.
Source loadInto(Ini &ini, const QString &path)
{
    ini.SetUnicode(true);
    ini.SetMultiKey(false);
    ini.SetSpaces(false); // "KEY=value", as the system writes it
    const QFileInfo info(path);
    if (!info.exists())
        return Source::Missing;
    if (!info.isFile() || info.size() > MaxFileSize)
        return Source::Unusable;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Source::Missing;                         // an unreadable file reads as empty
    const QByteArray data = file.read(MaxFileSize + 1); // it may have grown since it was looked at
    if (data.size() > MaxFileSize)
        return Source::Unusable;
    ini.LoadData(data.constData(), size_t(data.size()));
    return Source::Read;
}

// The private-profile reader drops one pair of double quotes around a value and the blanks outside
// them, so a value that starts or ends with a blank, or is itself quoted, is written inside quotes.
QByteArray encodeValue(QString value)
{
    // A line break would end the value and let the rest of it pose as further keys.
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n\\x{0B}\\x{0C}\\x{85}\\x{2028}\\x{2029}]"));
    value.replace(lineBreaks, QStringLiteral(" "));
    value.remove(QChar(0));
    const bool blankAtEnds = !value.isEmpty() && (value.front().isSpace() || value.back().isSpace());
    const bool quoted = value.size() >= 2 && value.front() == QLatin1Char('"') && value.back() == QLatin1Char('"');
    if (blankAtEnds || quoted)
        value = QLatin1Char('"') + value + QLatin1Char('"');
    return value.toUtf8();
}

QString decodeValue(const char *raw)
{
    QString value = QString::fromUtf8(raw);
    if (value.size() >= 2 && value.front() == QLatin1Char('"') && value.back() == QLatin1Char('"'))
        value = value.mid(1, value.size() - 2);
    return value;
}

bool store(const Ini &ini, const QString &path)
{
    const QFileInfo info(path);
    if (info.exists() && (!info.isFile() || !info.isWritable()))
        return false;
    std::string data;
    if (ini.Save(data) < 0)
        return false;
    QSaveFile file(path);
    file.setDirectWriteFallback(true); // a writable file in a folder we may not create files in
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(data.data(), qint64(data.size())) != qint64(data.size()))
        return false;
    return file.commit();
}

} // namespace

IniFile::IniFile(QString path) : m_path(std::move(path))
{}

QString IniFile::readString(const QString &section, const QString &key, const QString &defaultValue) const
{
    Ini ini;
    loadInto(ini, m_path);
    const char *raw = ini.GetValue(section.toUtf8().constData(), key.toUtf8().constData(), nullptr);
    return raw ? decodeValue(raw) : defaultValue;
}

qint32 IniFile::readInteger(const QString &section, const QString &key, qint32 defaultValue) const
{
    const QString text = readString(section, key, QString());
    static const QRegularExpression wholeNumber(QStringLiteral("^[+-]?[0-9]+$"));
    if (!wholeNumber.match(text).hasMatch())
        return defaultValue;
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : defaultValue;
}

bool IniFile::valueExists(const QString &section, const QString &key) const
{
    Ini ini;
    loadInto(ini, m_path);
    return ini.KeyExists(section.toUtf8().constData(), key.toUtf8().constData());
}

void IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    Ini ini;
    const bool usable = loadInto(ini, m_path) != Source::Unusable;
    ini.SetValue(section.toUtf8().constData(), key.toUtf8().constData(), encodeValue(value).constData());
    if (!usable || !store(ini, m_path))
        throw AppError(QStringLiteral("Unable to write to %1").arg(QDir::toNativeSeparators(m_path)));
}

void IniFile::writeInteger(const QString &section, const QString &key, qint32 value)
{
    writeString(section, key, QString::number(value));
}

void IniFile::deleteKey(const QString &section, const QString &key)
{
    Ini ini;
    if (loadInto(ini, m_path) == Source::Read && ini.Delete(section.toUtf8().constData(), key.toUtf8().constData()))
        store(ini, m_path);
}
