#pragma once

#include <QSslConfiguration>
#include <QString>

// The last TLS session of each server (host and port), kept for this process only, so that the next
// connection to the same server can resume it instead of making a full handshake: every request and
// every reconnect is a connection of its own. A session is only ever offered to the server that gave
// it, and only kept from a connection whose handshake (with its certificate check) succeeded. A
// resumed handshake is one the server accepts for that session; any other is a full handshake, with the
// certificate checked as always.
//
// Where the TLS backend cannot hand a session over (Qt's Schannel backend), nothing is kept and every
// connection makes a full handshake.
namespace TlsSessionCache {

// The backend can resume a session kept from an earlier connection.
bool available();

// The configuration with the server's last session offered, and the session of this connection kept
// by the socket for keep() to read.
QSslConfiguration offered(QSslConfiguration configuration, const QString &host, quint16 port);

// Keeps the session of a connection (its socket's configuration, once the handshake is done and the
// server has had its say) for the next connection to the same server.
void keep(const QString &host, quint16 port, const QSslConfiguration &used);

// Forgets every session (tests).
void clear();

} // namespace TlsSessionCache
