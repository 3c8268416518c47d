#include "HostInfo.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <array>

namespace HostInfo {

// The short host name stands in for the computer name: the part before the first dot, cut to the 15
// characters a computer name can have.
QString computerName()
{
    std::array<char, 256> buffer{};
    if (gethostname(buffer.data(), buffer.size() - 1) != 0)
        return {};
    QString name = QString::fromLocal8Bit(buffer.data());
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    name.truncate(15);
    return name;
}

// There are no drive letters here, so every letter means the root file system. Its file-system id is
// the closest thing to a volume serial: the kernel derives it from the file system's UUID (ext4, xfs,
// btrfs), so it is fixed when the volume is formatted and survives reboots, as a serial does. The low
// 32 bits are kept, the width of a serial.
std::optional<quint32> volumeSerialNumber(const QString &drive)
{
    Q_UNUSED(drive);
    struct statvfs info
    {};
    if (statvfs("/", &info) != 0)
        return std::nullopt;
    return static_cast<quint32>(info.f_fsid & 0xFFFFFFFFu);
}

} // namespace HostInfo
