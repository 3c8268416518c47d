#pragma once

#include <QFile>
#include <QString>

// An optional record of what a fleet of clients does to the stand-in: one line per messaging
// connection, login and close, and per summary request, each with the monotonic clock's
// microseconds (the clock a benchmark on the same machine reads too):
//     <microseconds> <what> <detail>
// Lines are written whole and at once, so a reader may follow the file while it grows.
class EventRecord
{
public:
    // Opens (and empties) the file; isOpen() tells whether that worked.
    explicit EventRecord(const QString &path);
    bool isOpen() const { return m_file.isOpen(); }
    QString errorString() const { return m_file.errorString(); }

    void write(const QString &what, const QString &detail = QString());

private:
    QFile m_file;
};
