#pragma once

#include "StandinTls.h"

#include <QList>
#include <QMetaType>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

// The certificates of the TLS tests, in tests/data/tls (make-certificates.sh there makes them).
namespace TlsFixtures {

enum class Served {
    Trusted,   // 127.0.0.1 and localhost, from the test authority
    Expired,   // the same names and authority, valid in 2020 only
    OtherHost, // from the test authority, for another host name only
    Untrusted, // 127.0.0.1 and localhost, from an authority nobody trusts
    Proxied,   // from the test authority, for messaging.brevora.test only (which only the test proxy resolves)
};

QString path(const QString &fileName);
QString certificatePath(Served served);
QString keyPath(); // the one key of every served certificate
// What the stand-in serves for the case.
StandinTls identity(Served served);

// The test authority: its file, and its certificate.
QString authorityPath();
QSslCertificate authority();

// How a TLS handshake goes between an in-process server with the trusted certificate and a client
// that trusts the test authority through its TLS configuration. It completes wherever TLS works; under
// Wine's Schannel the server side fails, and the client trusts only the system's authorities.
enum class Handshake {
    Completed,
    Refused,      // the server's certificate arrived and the client refused it
    ServerFailed, // no certificate ever arrived: the server side could not speak TLS
    TimedOut,
};
Handshake trustedHandshake(int timeoutMs = 10000);

} // namespace TlsFixtures

Q_DECLARE_METATYPE(TlsFixtures::Served)

// Makes a certificate authority trusted by this process for as long as it lives, the way an
// authority known to the system is: through the default TLS configuration, which the program's
// clients start from.
class TrustedAuthority
{
public:
    explicit TrustedAuthority(const QList<QSslCertificate> &authorities);
    ~TrustedAuthority();
    TrustedAuthority(const TrustedAuthority &) = delete;
    TrustedAuthority &operator=(const TrustedAuthority &) = delete;

private:
    QSslConfiguration m_saved;
};
