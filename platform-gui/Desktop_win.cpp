#include "Desktop.h"

#include <QGuiApplication>
#include <QScreen>

#include <qt_windows.h>
#include <shellapi.h>

#include <cmath>
#include <string>

namespace Desktop {

bool shellOpen(const QString &url, WId owner, bool maximised, const QString &verb)
{
    // An empty address would have the shell open the current folder.
    if (url.isEmpty())
        return false;
    try {
        const std::wstring file = url.toStdWString();
        const std::wstring operation = verb.toStdWString();
        const HINSTANCE result =
            ShellExecuteW(reinterpret_cast<HWND>(owner), verb.isEmpty() ? nullptr : operation.c_str(), file.c_str(),
                          nullptr, nullptr, maximised ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
        // Values above 32 mean success; anything else is an error code.
        return reinterpret_cast<INT_PTR>(result) > 32;
    } catch (...) {
        return false;
    }
}

std::optional<QRect> taskbarRect()
{
    const HWND taskbar = FindWindowW(L"Shell_TrayWnd", nullptr);
    if (!taskbar)
        return std::nullopt;
    RECT r{};
    if (!GetWindowRect(taskbar, &r))
        return std::nullopt;
    // GetWindowRect answers in physical pixels (the process is per-monitor DPI aware); Qt places
    // windows in device-independent pixels. The taskbar lives on the primary screen, whose origin is
    // (0, 0) in both systems, so a plain division converts.
    qreal ratio = 1.0;
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        ratio = screen->devicePixelRatio();
    if (ratio <= 0)
        ratio = 1.0;
    const auto logical = [ratio](LONG v) { return int(std::lround(double(v) / ratio)); };
    // QRect(x, y, w, h): width() and height() are right − left and bottom − top, as Windows counts.
    const int left = logical(r.left);
    const int top = logical(r.top);
    return QRect(left, top, logical(r.right) - left, logical(r.bottom) - top);
}

} // namespace Desktop
