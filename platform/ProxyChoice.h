#pragma once

#include <QNetworkProxy>
#include <QUrl>

#include <optional>

// The proxy the system (or the application) names for an address, as Qt's network manager picks it:
// the first of the list that can carry the connection. The system is asked about the http or https
// form of the address (ws is asked as http, wss as https), so that a WebSocket goes through the proxy
// its REST twin goes through: asked for a ws or wss address as such, the system answers with the
// proxy of http, or none. A tunnel (https, or a WebSocket of either kind) cannot go through a caching
// proxy, which must see the request. Nothing when no proxy of the list can carry it; NoProxy to go
// direct.
std::optional<QNetworkProxy> proxyForAddress(const QUrl &url);
