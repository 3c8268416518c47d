/*
 * Opens the path without blocking, then checks the descriptor rather than the name, so the file
 * tested is the file used. Emptying waits for that check. QFile then takes the descriptor over; a
 * failure before that leaves an error string and no open descriptor.
 */
#include "RegularFile.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool RegularFile::open(OpenMode mode)
{
    const bool writing = mode & WriteOnly;
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK; // a FIFO without a reader fails instead of waiting
    flags |= (mode & ReadOnly) && writing ? O_RDWR : writing ? O_WRONLY : O_RDONLY;
    if (writing && !(mode & ExistingOnly))
        flags |= O_CREAT;
    if (mode & Append)
        flags |= O_APPEND;
    const int fd = ::open(QFile::encodeName(fileName()).constData(), flags, 0666);
    if (fd < 0) {
        setErrorString(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        setErrorString(QStringLiteral("O caminho não é um arquivo comum"));
        return false;
    }
    // Only now, so that nothing in the way of a regular file is ever cut.
    const bool truncate = (mode & Truncate) || (writing && !(mode & (ReadOnly | Append | NewOnly)));
    // WriteOnly alone empties the file; ReadWrite or Append keeps its content unless Truncate is
    // given.
    if (truncate && ::ftruncate(fd, 0) != 0) {
        setErrorString(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        return false;
    }
    const int blocking = ::fcntl(fd, F_GETFL);
    if (blocking != -1)
        ::fcntl(fd, F_SETFL, blocking & ~O_NONBLOCK);
    // Truncate is dropped because it is already done; AutoCloseHandle makes QFile close the
    // descriptor.
    return QFile::open(fd, mode & ~Truncate, AutoCloseHandle);
}
