#include "LoopbackHelpers.h"

#include "FixtureHttpServer.h"

#include <QtGlobal>

QString refusedWebSocketUrl()
{
    const quint16 port = closedLoopbackPort(); // 0 when the probe could not listen
    if (port == 0)
        return QString();
    return QStringLiteral("ws://127.0.0.1:%1").arg(port);
}
