/*
 * Asks Windows for the size of a file's version resource, loads it and queries its root block, in
 * that order, and gives four dotted numbers, or an empty string when a step fails.
 */
#include "FileVersion.h"

#include <qt_windows.h>
#include <winver.h>

#include <string>
#include <vector>

namespace FileVersion {

QString read(const QString &path)
{
    try {
        const std::wstring file = path.toStdWString();
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
        if (size == 0)
            return {};
        std::vector<unsigned char> buffer(size);
        if (!GetFileVersionInfoW(file.c_str(), 0, size, buffer.data()))
            return {};
        VS_FIXEDFILEINFO *info = nullptr;
        UINT length = 0;
        // The pointer handed back leads into buffer, which must outlive the formatting.
        if (!VerQueryValueW(buffer.data(), L"\\", reinterpret_cast<LPVOID *>(&info), &length) || !info
            || length < sizeof(VS_FIXEDFILEINFO) || info->dwSignature != 0xFEEF04BDu)
            return {};
        return QStringLiteral("%1.%2.%3.%4")
            .arg(HIWORD(info->dwFileVersionMS))
            .arg(LOWORD(info->dwFileVersionMS))
            .arg(HIWORD(info->dwFileVersionLS))
            .arg(LOWORD(info->dwFileVersionLS));
    } catch (...) {
        return {};
    }
}

} // namespace FileVersion
