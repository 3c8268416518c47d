#include "TlsSessionCache.h"

#include <QMutex>
#include <QSslSocket>

#include <deque>
#include <utility>

namespace {

// The program talks to a handful of servers; the oldest goes first past this.
constexpr std::size_t MaxServers = 16;

struct Kept
{
    QString server;
    QByteArray session;
};

QMutex g_mutex;          // REST calls keep theirs on the network thread, the WebSocket on its own
std::deque<Kept> g_kept; // the most recently kept last

QString serverKey(const QString &host, quint16 port)
{
    return host.toLower() + QLatin1Char(':') + QString::number(port);
}

} // namespace

namespace TlsSessionCache {

bool available()
{
    return QSslSocket::isFeatureSupported(QSsl::SupportedFeature::SessionTicket);
}

QSslConfiguration offered(QSslConfiguration configuration, const QString &host, quint16 port)
{
    if (!available())
        return configuration;
    // Off by default: without it the socket never hands its session out.
    configuration.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    const QString key = serverKey(host, port);
    const QMutexLocker lock(&g_mutex);
    for (const Kept &kept : g_kept)
        if (kept.server == key) {
            configuration.setSessionTicket(kept.session);
            return configuration;
        }
    configuration.setSessionTicket(QByteArray());
    return configuration;
}

void keep(const QString &host, quint16 port, const QSslConfiguration &used)
{
    if (!available())
        return;
    QByteArray session = used.sessionTicket();
    if (session.isEmpty())
        return;
    const QString key = serverKey(host, port);
    const QMutexLocker lock(&g_mutex);
    std::erase_if(g_kept, [&key](const Kept &kept) { return kept.server == key; });
    g_kept.push_back({key, std::move(session)});
    while (g_kept.size() > MaxServers)
        g_kept.pop_front();
}

void clear()
{
    const QMutexLocker lock(&g_mutex);
    g_kept.clear();
}

} // namespace TlsSessionCache
