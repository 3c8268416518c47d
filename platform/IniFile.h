#pragma once

#include <QString>

// An INI file with the behaviour of the Windows private-profile functions: section and key names
// match in any letter case, every call reads or writes the file afresh, and a write touches only its
// own key, leaving every other line as it was. Text is kept in UTF-8. Only a regular file of a few
// hundred KB at most is read; anything else in its place (a FIFO, a device, a directory, a huge file)
// reads as empty, and a write refuses to go through it.
class IniFile
{
public:
    explicit IniFile(QString path); // touches nothing on disk

    const QString &path() const { return m_path; }

    QString readString(const QString &section, const QString &key, const QString &defaultValue) const;
    // A value that is not a whole number in the 32-bit range gives the default.
    qint32 readInteger(const QString &section, const QString &key, qint32 defaultValue) const;
    bool valueExists(const QString &section, const QString &key) const;

    // Raises AppError "Unable to write to <full path>" when the file cannot be written.
    void writeString(const QString &section, const QString &key, const QString &value);
    void writeInteger(const QString &section, const QString &key, qint32 value);
    // Reports nothing, whether or not the key existed or the file could be written.
    void deleteKey(const QString &section, const QString &key);

private:
    QString m_path;
};
