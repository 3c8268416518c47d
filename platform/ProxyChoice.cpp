/*
 * Turns the proxy list Qt gives for an address into one decision: the entries are tried in order
 * and the first usable one ends the search, a direct entry included.
 */
#include "ProxyChoice.h"

#include <QNetworkProxyFactory>

namespace {

bool schemeIs(const QUrl &url, const char *scheme)
{
    return url.scheme().compare(QLatin1String(scheme), Qt::CaseInsensitive) == 0;
}

} // namespace

std::optional<QNetworkProxy> proxyForAddress(const QUrl &url)
{
    const bool webSocket = schemeIs(url, "ws") || schemeIs(url, "wss");
    // Judged from the original address: a ws address is asked about as http, so its rewritten form
    // would pass for plain http.
    const bool tunnel = webSocket || schemeIs(url, "https");
    QUrl asked = url;
    if (schemeIs(url, "ws"))
        asked.setScheme(QStringLiteral("http"));
    else if (schemeIs(url, "wss"))
        asked.setScheme(QStringLiteral("https"));

    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(asked));
    if (proxies.isEmpty())
        return QNetworkProxy(QNetworkProxy::NoProxy);
    for (const QNetworkProxy &proxy : proxies) {
        switch (proxy.type()) {
        case QNetworkProxy::NoProxy:
        case QNetworkProxy::DefaultProxy:
            return QNetworkProxy(QNetworkProxy::NoProxy);
        case QNetworkProxy::HttpProxy:
        case QNetworkProxy::Socks5Proxy:
            return proxy;
        case QNetworkProxy::HttpCachingProxy:
            // With a caching proxy listed before a SOCKS5 one, http takes the first and ws the
            // second.
            if (!tunnel)
                return proxy;
            break;
        default:
            break;
        }
    }
    // Reached only when a non-empty list had no usable entry; an empty list has already meant
    // direct.
    return std::nullopt;
}
