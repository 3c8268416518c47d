/*
 * Gives callers on another thread a plain blocking interface to a StandinHost that lives on its
 * own thread. The constructor creates the host, hands it to m_thread and starts it there;
 * afterwards the host is reached only through m_thread.call(), which brings the result back. Once
 * stopped, or after a failed start, m_host is null and the calls answer false, 0 or empty instead.
 * Ports are copied once after the start, so building addresses needs no thread hop.
 */
#include "StandinServices.h"

#include "StandinHost.h"

namespace {

// Uses the numeric address because the services listen on IPv4 loopback only, which "localhost"
// need not resolve to.
QUrl localUrl(const QString &scheme, quint16 port, const QString &path)
{
    QUrl url;
    url.setScheme(scheme);
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port);
    url.setPath(path);
    return url;
}

} // namespace

StandinServices::StandinServices(StandinOptions options) : m_tls(options.tls.has_value())
{
    // Created here and only then handed over: the HTTP servers set up TLS defaults as they are
    // created, and OpenSSL state made on a short-lived thread outlives it (a leak, and at exit a
    // double free). Listening and everything after happen on the stand-in's thread.
    m_host = std::make_unique<StandinHost>(options);
    m_thread.adopt(m_host.get());
    // start() leaves its message in m_error, which outlives the host that a failed start destroys.
    const bool started = m_thread.call([this] { return m_host->start(&m_error); });
    if (started)
        m_ports = m_thread.call([this] { return m_host->ports(); });
    else
        stop();
}

StandinServices::~StandinServices()
{
    stop();
}

StandinOptions StandinServices::ephemeralOptions()
{
    StandinOptions options;
    options.ports = StandinPorts::ephemeral();
    return options;
}

bool StandinServices::isRunning() const
{
    // stop() clears the host, and the constructor calls it after a failed start, so this is also
    // how a caller learns whether starting worked.
    return m_host != nullptr;
}

void StandinServices::stop()
{
    // Makes a second call harmless: after an explicit stop() the destructor finds no running
    // thread and a null host.
    if (m_thread.isRunning()) {
        // The servers belong to the thread: they must go while it still runs.
        m_thread.call([this] { m_host.reset(); });
        m_thread.stop();
    }
    // Does something only when the thread was not running; otherwise the host is gone already.
    m_host.reset();
}

QUrl StandinServices::gatewayUrl(bool development) const
{
    return localUrl(httpScheme(), development ? m_ports.gatewayDev : m_ports.gateway, QStringLiteral("/"));
}

QUrl StandinServices::documentsUrl(bool development) const
{
    return localUrl(httpScheme(), development ? m_ports.documentsDev : m_ports.documents, QStringLiteral("/"));
}

QUrl StandinServices::messagingUrl(bool development) const
{
    return localUrl(m_tls ? QStringLiteral("wss") : QStringLiteral("ws"),
                    development ? m_ports.messagingDev : m_ports.messaging, QString());
}

QUrl StandinServices::webappUrl(bool development) const
{
    return development ? localUrl(httpScheme(), m_ports.webappDev, QStringLiteral("/"))
                       : localUrl(httpScheme(), m_ports.webapp, QString());
}

QUrl StandinServices::machineCheckUrl() const
{
    return localUrl(httpScheme(), m_ports.machineCheck, QStringLiteral("/checkMaquina"));
}

bool StandinServices::addDocument(const QString &login, int entity, const QString &title)
{
    if (!m_host)
        return false;
    // Capturing by reference relies on call() finishing the work before it returns. The host's
    // message is dropped here, so the caller learns only that adding failed.
    return m_thread.call([&] {
        QString error;
        return m_host->addDocument(login, entity, title, &error);
    });
}

void StandinServices::setPublishedVersion(const QString &version, const QString &url)
{
    if (m_host)
        m_thread.call([&] { m_host->setPublishedVersion(version, url); });
}

void StandinServices::setMachineCheckStatus(int status)
{
    if (m_host)
        m_thread.call([&] { m_host->setMachineCheckStatus(status); });
}

int StandinServices::closeConnections(int closeCode)
{
    // The 0 of a stopped instance looks the same as that of no open connections or a refused code;
    // isRunning() tells the first case apart.
    return m_host ? m_thread.call([&] { return m_host->closeConnections(closeCode); }) : 0;
}

int StandinServices::sendToAll(const QString &text)
{
    return m_host ? m_thread.call([&] { return m_host->sendToAllConnections(text); }) : 0;
}

void StandinServices::setPingInterval(int milliseconds)
{
    if (m_host)
        m_thread.call([&] { m_host->setPingInterval(milliseconds); });
}

QList<LoginEnvelope> StandinServices::loginEnvelopes() const
{
    // The list is taken on the host's thread, where recordLogin() changes it, so the caller gets a
    // snapshot that later logins do not alter.
    return m_host ? m_thread.call([this] { return m_host->loginEnvelopes(); }) : QList<LoginEnvelope>();
}

QByteArray StandinServices::lastMachineCheckBody() const
{
    return m_host ? m_thread.call([this] { return m_host->lastMachineCheckBody(); }) : QByteArray();
}

int StandinServices::machineCheckRequestCount() const
{
    return m_host ? m_thread.call([this] { return m_host->machineCheckRequestCount(); }) : 0;
}

QByteArray StandinServices::lastNotificationBody() const
{
    return m_host ? m_thread.call([this] { return m_host->lastNotificationBody(); }) : QByteArray();
}

int StandinServices::messagingConnectionCount() const
{
    return m_host ? m_thread.call([this] { return m_host->messagingConnectionCount(); }) : 0;
}

int StandinServices::pongCount() const
{
    return m_host ? m_thread.call([this] { return m_host->pongCount(); }) : 0;
}

int StandinServices::httpRequestCount() const
{
    return m_host ? m_thread.call([this] { return m_host->httpRequestCount(); }) : 0;
}

QString StandinServices::httpScheme() const
{
    // Fixed at construction from the options, so it stays valid after stop().
    return m_tls ? QStringLiteral("https") : QStringLiteral("http");
}

int StandinServices::missedPongCount() const
{
    return m_host ? m_thread.call([this] { return m_host->missedPongCount(); }) : 0;
}
