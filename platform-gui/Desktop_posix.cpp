#include "Desktop.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QUrl>

namespace Desktop {

bool shellOpen(const QString &url, WId owner, bool maximised, const QString &verb)
{
    // The desktop's URL handler has neither an owner window nor a window state to ask for.
    Q_UNUSED(owner);
    Q_UNUSED(maximised);
    if (!verb.isEmpty() && verb.compare(QLatin1String("open"), Qt::CaseInsensitive) != 0)
        return false;
    if (url.isEmpty())
        return false;
    try {
        return QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode));
    } catch (...) {
        return false;
    }
}

std::optional<QRect> taskbarRect()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    return panelStrip(screen->geometry(), screen->availableGeometry());
}

} // namespace Desktop
