#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// An INI file with the behaviour of the Windows private-profile functions: section and key names
// match in any letter case, the first of two sections or keys of the same name is the one read, a
// matching pair of double or single quotes around a value is dropped, CR, LF and CRLF all end a line,
// and every call reads or writes the file afresh. A file that starts with a UTF-16 byte order mark
// (little or big endian) is UTF-16 throughout; any other is read as UTF-8, or as the system's legacy
// text where it is not valid UTF-8, and written as UTF-8. A change touches only the lines of its own
// keys, in the file's own encoding: every other byte of the file (byte order mark, line ends, lines it
// does not understand, blanks) stays as it was. Only a regular file of a few hundred KB at most is
// read; anything else in its place (a FIFO, a device, a directory, a huge file) reads as empty, and a
// write refuses to go through it.
class IniFile
{
public:
    // One key to set (a value) or to remove (none).
    struct Change
    {
        QString key;
        std::optional<QString> value;
    };

    explicit IniFile(QString path); // touches nothing on disk

    const QString &path() const { return m_path; }

    QString readString(const QString &section, const QString &key, const QString &defaultValue) const;
    // A value that is not a whole number in the 32-bit range gives the default.
    qint32 readInteger(const QString &section, const QString &key, qint32 defaultValue) const;

    // Applies every change in one replace of the whole file: after a crash at any point the file holds
    // either all of them or none. A temporary file that an earlier replace left behind (its process
    // ended before the rename) is removed. Raises AppError "Unable to write to <full path>" when the
    // file cannot be written, the folder included (a temporary file is made beside it).
    void update(const QString &section, const QList<Change> &changes);

    // The file's bytes with the changes applied, as update() writes them.
    static QByteArray edited(const QByteArray &file, const QString &section, const QList<Change> &changes);
    // The value of a key in the file's bytes, as the read functions see it; none when the key is missing.
    static std::optional<QString> lookup(const QByteArray &file, const QString &section, const QString &key);

    // Tests: called at each step of writing the file (0, 1, ...); a hook that throws stops the write there.
    static void setWriteStepHookForTests(std::function<void(int step)> hook);

private:
    QString m_path;
};
