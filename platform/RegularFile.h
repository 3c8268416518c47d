#pragma once

#include <QFile>

// A file that opens only when it is a regular file, or absent and then created: anything else in its
// place (a FIFO, a device, a directory) fails the open at once with an error of its own, rather than
// holding the caller in the open for ever or writing into a device.
class RegularFile : public QFile
{
public:
    using QFile::QFile;

    bool open(OpenMode mode) override;
    using QFile::open;
};
