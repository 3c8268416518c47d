#pragma once

#include <QString>

#include <optional>

// What the desktop tells about the machine itself.
namespace HostInfo {

// The computer name as the system keeps it, up to 15 characters (the NetBIOS limit), untrimmed.
QString computerName();

// The 32-bit serial number of the volume behind a drive letter ("C"), or nothing when it cannot be
// read. Systems without drive letters answer for the root file system whatever the letter.
std::optional<quint32> volumeSerialNumber(const QString &drive);

} // namespace HostInfo
