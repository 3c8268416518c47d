#include "HostInfo.h"

#include <windows.h>

#include <string>
#include <wchar.h>

namespace HostInfo {

QString computerName()
{
    // 16 characters: the longest computer name (15) and its NUL. The call's result is not examined:
    // on failure the buffer stays empty and so does the name.
    wchar_t buffer[16] = {};
    DWORD size = 16;
    GetComputerNameW(buffer, &size);
    return QString::fromWCharArray(buffer, static_cast<qsizetype>(wcsnlen(buffer, 16)));
}

std::optional<quint32> volumeSerialNumber(const QString &drive)
{
    const std::wstring root = (drive + QStringLiteral(":\\")).toStdWString();
    DWORD serial = 0;
    if (!GetVolumeInformationW(root.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0))
        return std::nullopt;
    return static_cast<quint32>(serial);
}

} // namespace HostInfo
