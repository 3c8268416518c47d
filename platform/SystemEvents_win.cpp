#include "SystemEventsBackend.h"

#include <QNetworkInformation>
#include <QTimer>

#include <windows.h>

namespace {

const wchar_t WindowClass[] = L"BrevoraResumeWatch";

// A function of user32 that older systems lack (Windows 8 and later), or null.
template<typename Function>
Function user32Function(const char *name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

// Windows tells every top-level window of a wake with WM_POWERBROADCAST. The message is sent, not
// posted, and its sender waits for the answer, so the wake is passed on through the event loop rather
// than handled inside it. A hidden top-level window of our own gets it whether any Qt window exists.
class WindowsResume : public QObject
{
public:
    explicit WindowsResume(std::function<void()> onResume) : m_onResume(std::move(onResume))
    {
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &WindowsResume::procedure;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = WindowClass;
        RegisterClassW(&windowClass); // fails harmlessly when a second watch registers it again
        m_window = CreateWindowExW(WS_EX_TOOLWINDOW, WindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance,
                                   nullptr);
        if (!m_window)
            return;
        SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        // Systems with modern standby tell only the windows that asked.
        if (const auto registerNotice =
                user32Function<HPOWERNOTIFY(WINAPI *)(HANDLE, DWORD)>("RegisterSuspendResumeNotification"))
            m_notice = registerNotice(m_window, DEVICE_NOTIFY_WINDOW_HANDLE);
    }

    ~WindowsResume() override
    {
        if (m_notice) {
            if (const auto unregisterNotice =
                    user32Function<BOOL(WINAPI *)(HPOWERNOTIFY)>("UnregisterSuspendResumeNotification"))
                unregisterNotice(m_notice);
        }
        if (m_window) {
            SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
            DestroyWindow(m_window);
        }
    }

    bool isListening() const { return m_window != nullptr; }

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_POWERBROADCAST && wParam == PBT_APMRESUMEAUTOMATIC) {
            // Every wake, with or without the user at the machine.
            if (auto *self = reinterpret_cast<WindowsResume *>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
                QTimer::singleShot(0, self, [self] { self->m_onResume(); });
                return TRUE;
            }
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    std::function<void()> m_onResume;
    HWND m_window = nullptr;
    HPOWERNOTIFY m_notice = nullptr;
};

} // namespace

std::unique_ptr<QObject> SystemEventsBackend::watchResume(std::function<void()> onResume)
{
    auto watch = std::make_unique<WindowsResume>(std::move(onResume));
    if (!watch->isListening())
        return nullptr;
    return watch;
}

// Windows' network list manager, through Qt's backend for it, where the Qt in use carries that plugin.
// It says "disconnected" only when no network is up; a local network may still reach the servers.
std::unique_ptr<QObject> SystemEventsBackend::watchNetwork(std::function<void(bool)> onChange)
{
    if (!QNetworkInformation::loadBackendByName(u"networklistmanager"))
        return nullptr;
    auto watch = std::make_unique<QObject>();
    QNetworkInformation *const network = QNetworkInformation::instance();
    const auto tell = [onChange](QNetworkInformation::Reachability reachability) {
        onChange(reachability != QNetworkInformation::Reachability::Disconnected);
    };
    QObject::connect(network, &QNetworkInformation::reachabilityChanged, watch.get(), tell);
    QTimer::singleShot(0, watch.get(), [network, tell] { tell(network->reachability()); });
    return watch;
}
