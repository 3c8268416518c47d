/*
 * Turns a test case into certificate files under the test data folder, and those into the identity
 * a server presents. The same files feed a trial handshake that tells whether TLS works here, and
 * a guard that swaps the process's default TLS configuration and puts it back.
 */
#include "TlsFixtures.h"

#include "FixtureHttpServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSslSocket>

namespace TlsFixtures {

QString path(const QString &fileName)
{
    return QDir(QStringLiteral(BREVORA_TEST_DATA_DIR "/tls")).filePath(fileName);
}

QString certificatePath(Served served)
{
    switch (served) {
    case Served::Trusted:
        return path(QStringLiteral("server.pem"));
    case Served::Expired:
        return path(QStringLiteral("expired.pem"));
    case Served::OtherHost:
        return path(QStringLiteral("other-host.pem"));
    case Served::Untrusted:
        return path(QStringLiteral("untrusted.pem"));
    case Served::Proxied:
        return path(QStringLiteral("proxied.pem"));
    }
    return QString();
}

QString keyPath()
{
    return path(QStringLiteral("server.key"));
}

StandinTls identity(Served served)
{
    QString error;
    // Every case is paired with the one shared key; a file that fails to load ends the test
    // program here, so callers get no error to check.
    std::optional<StandinTls> tls = StandinTls::fromFiles(certificatePath(served), keyPath(), &error);
    if (!tls)
        qFatal("test certificate missing: %s", qPrintable(error));
    return *tls;
}

QString authorityPath()
{
    return path(QStringLiteral("ca.pem"));
}

QSslCertificate authority()
{
    // An unreadable file gives an empty list, and so a null certificate.
    return QSslCertificate::fromPath(authorityPath(), QSsl::Pem).value(0);
}

Handshake trustedHandshake(int timeoutMs)
{
    const StandinTls tls = identity(Served::Trusted);
    FixtureHttpServer server(FixtureHttpServer::TlsIdentity{tls.chain.value(0), tls.key});
    QSslSocket socket;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificate(authority());
    socket.setSslConfiguration(configuration);
    bool refused = false;
    // Only notes the errors; without ignoreSslErrors() the handshake still fails.
    QObject::connect(&socket, &QSslSocket::sslErrors, [&refused] { refused = true; });
    QElapsedTimer clock;
    clock.start();
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.port());
    if (socket.waitForEncrypted(timeoutMs))
        return Handshake::Completed;
    // Tested before the clock, so a certificate that arrived counts as a refusal even when the
    // time ran out.
    if (refused || !socket.peerCertificate().isNull())
        return Handshake::Refused;
    // With 10000 ms, a failure after 300 ms is ServerFailed.
    return clock.elapsed() >= timeoutMs ? Handshake::TimedOut : Handshake::ServerFailed;
}

} // namespace TlsFixtures

TrustedAuthority::TrustedAuthority(const QList<QSslCertificate> &authorities)
    : m_saved(QSslConfiguration::defaultConfiguration())
{
    QSslConfiguration trusting = m_saved;
    trusting.addCaCertificates(authorities);
    QSslConfiguration::setDefaultConfiguration(trusting);
}

TrustedAuthority::~TrustedAuthority()
{
    // Restores the whole saved configuration, so nested guards must end in reverse order.
    QSslConfiguration::setDefaultConfiguration(m_saved);
}
