/*
 * Ties nine servers and one document store into a single object: two copies each of messaging,
 * gateway, web application and document API, plus one machine check. The constructor builds and
 * wires them without opening a port; start() then loads the data, applies TLS and listens. A
 * document added to the shared store comes back through documentAdded to pushDocument(), which
 * tells the logged-in clients of both messaging servers. Logins travel the other way, from either
 * messaging server into one bounded list. Most of the remaining methods forward to a server or add
 * up the figures of both copies.
 */
#include "StandinHost.h"

#include "DocumentApiServer.h"
#include "DocumentStore.h"
#include "EventRecord.h"
#include "GatewayServer.h"
#include "HttpHelpers.h"
#include "MachineCheckServer.h"
#include "MessagingServer.h"
#include "WebAppServer.h"

#include <QHttpServer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Enough for any test or demo session, small enough that a stand-in left running for days stays small.
constexpr int maxRecordedLogins = 1000;

} // namespace

// The initialisers run in the order the header declares the members, so m_store exists before the
// web applications receive it. The two document API servers are made in the body because they need
// the hooks.
StandinHost::StandinHost(const StandinOptions &options, QObject *parent)
    : QObject(parent), m_options(options), m_store(new DocumentStore(this)),
      m_messaging(new MessagingServer(StandinEnvironment::Production, this)),
      m_messagingDev(new MessagingServer(StandinEnvironment::Development, this)),
      m_gateway(new GatewayServer(StandinEnvironment::Production, this)),
      m_gatewayDev(new GatewayServer(StandinEnvironment::Development, this)),
      m_webapp(new WebAppServer(StandinEnvironment::Production, m_store, this)),
      m_webappDev(new WebAppServer(StandinEnvironment::Development, m_store, this)),
      m_machineCheck(new MachineCheckServer(this))
{
    // Both document API copies get these same hooks, so a request to either one acts on the
    // messaging servers of both environments. The running state, however, is read from the
    // production server alone.
    const DocumentApiServer::Hooks hooks{
        [this](int code) { return closeConnections(code); },
        [this](bool running) { return setMessagingRunning(running); },
        [this] { return m_messaging->isListening(); },
        [this] {
            // Oldest first, as recordLogin() appends them; as_const keeps the loop from detaching
            // the implicitly shared list.
            QJsonArray envelopes;
            for (const LoginEnvelope &envelope : std::as_const(m_loginEnvelopes))
                envelopes.append(envelope.toJson());
            return envelopes;
        },
        [this](const QByteArray &body) {
            // Either environment overwrites the same body, so only the latest one is kept.
            m_lastNotificationBody = body;
            if (m_events)
                m_events->write(QStringLiteral("summary"));
        },
    };
    m_documents = new DocumentApiServer(StandinEnvironment::Production, m_store, hooks, this);
    m_documentsDev = new DocumentApiServer(StandinEnvironment::Development, m_store, hooks, this);

    m_machineCheck->setStatus(options.machineCheckStatus);
    m_messaging->setPingInterval(options.pingIntervalMs);
    m_messagingDev->setPingInterval(options.pingIntervalMs);
    // Both copies feed one list, so envelopes of the two environments are mixed in order of
    // arrival.
    connect(m_messaging, &MessagingServer::loginReceived, this, &StandinHost::recordLogin);
    connect(m_messagingDev, &MessagingServer::loginReceived, this, &StandinHost::recordLogin);
}

// m_events is destroyed with the members, before the QObject base deletes the child servers. They
// hold a plain pointer to the record, so it is taken from them here, while both sides still exist.
StandinHost::~StandinHost()
{
    // The servers are our children and go after our members.
    m_messaging->setEventRecord(nullptr);
    m_messagingDev->setEventRecord(nullptr);
}

// The steps depend on their order: event record, data, TLS, ports, then the download address. The
// first failure returns false with the message in error, which must not be null.
bool StandinHost::start(QString *error)
{
    if (!m_options.eventsFile.isEmpty()) {
        m_events = std::make_unique<EventRecord>(m_options.eventsFile);
        if (!m_events->isOpen()) {
            *error = QStringLiteral("cannot write %1: %2").arg(m_options.eventsFile, m_events->errorString());
            return false;
        }
        // Handed over before listen(), so that the very first connection can be recorded.
        m_messaging->setEventRecord(m_events.get());
        m_messagingDev->setEventRecord(m_events.get());
    }
    // The defaults go in first and a data file is loaded over them. The fallbacks to
    // publishedVersion() and publishedUrl() below therefore read whatever the file left in the
    // store.
    m_store->loadDefaults();
    if (!m_options.dataFile.isEmpty() && !m_store->loadFile(m_options.dataFile, error))
        return false;
    // The command line wins over the data file, which wins over the built-in default.
    m_store->setPublished(m_options.publishedVersion.isEmpty() ? m_store->publishedVersion()
                                                               : m_options.publishedVersion,
                          m_options.publishedUrl.isEmpty() ? m_store->publishedUrl() : m_options.publishedUrl);
    // Only documents that arrive from now on are news for the clients.
    connect(m_store, &DocumentStore::documentAdded, this, &StandinHost::pushDocument, Qt::UniqueConnection);

    // TLS has to be in place before listen(); MessagingServer requires it for setTls(). One
    // configuration serves all.
    if (m_options.tls) {
        const QSslConfiguration tls = m_options.tls->serverConfiguration();
        // findChildren() searches recursively, so it reaches the QHttpServer objects owned by the
        // role servers, not just our direct children.
        for (QHttpServer *server : findChildren<QHttpServer *>())
            server->sslSetup(tls);
        m_messaging->setTls(tls);
        m_messagingDev->setTls(tls);
    }

    // Does not bind anything itself: it passes on the port that listen() returned and fills in the
    // message when that is 0. Wanted 0 and actual 49152 is a success, and 49152 is what gets
    // stored.
    const auto bind = [error](quint16 wanted, quint16 actual, const char *role) {
        if (actual == 0)
            *error = QStringLiteral("cannot listen on 127.0.0.1:%1 (%2)").arg(wanted).arg(QLatin1String(role));
        return actual;
    };
    // got refers to m_ports, so each port is stored as soon as it is known. The chain of || stops
    // at the first 0, which leaves error naming the role that failed. Without messaging its two
    // ports stay 0.
    const StandinPorts &want = m_options.ports;
    StandinPorts &got = m_ports;
    // The web application first: the document API announces its download address.
    if (!(got.webapp = bind(want.webapp, m_webapp->listen(want.webapp), "web application"))
        || !(got.webappDev = bind(want.webappDev, m_webappDev->listen(want.webappDev), "web application, development"))
        || !(got.gateway = bind(want.gateway, m_gateway->listen(want.gateway), "gateway"))
        || !(got.gatewayDev = bind(want.gatewayDev, m_gatewayDev->listen(want.gatewayDev), "gateway, development"))
        || !(got.documents = bind(want.documents, m_documents->listen(want.documents), "document API"))
        || !(got.documentsDev =
                 bind(want.documentsDev, m_documentsDev->listen(want.documentsDev), "document API, development"))
        || (m_options.messaging
            && (!(got.messaging = bind(want.messaging, m_messaging->listen(want.messaging), "messaging"))
                || !(got.messagingDev =
                         bind(want.messagingDev, m_messagingDev->listen(want.messagingDev), "messaging, development"))))
        || !(got.machineCheck = bind(want.machineCheck, m_machineCheck->listen(want.machineCheck), "machine check")))
        return false;
    // Takes the port actually bound, since the wanted one may have been 0.
    m_documents->setWebApp(got.webapp, m_options.tls.has_value());
    m_documentsDev->setWebApp(got.webappDev, m_options.tls.has_value());
    return true;
}

// Checks title, login and entity in that order, so each failure has its own message. With the seed
// data, "demo" at 1001 is accepted, while "demo" at 4001 passes the account check and fails in the
// store. The title is trimmed only for the test and stored as given.
bool StandinHost::addDocument(const QString &login, int entity, const QString &title, QString *error)
{
    if (title.trimmed().isEmpty()) {
        *error = QStringLiteral("Informe o título do documento.");
        return false;
    }
    if (!m_store->account(login)) {
        *error = QStringLiteral("Usuário %1 não encontrado.").arg(login);
        return false;
    }
    if (!m_store->addDocument(login, entity, title)) {
        *error = QStringLiteral("Usuário %1 não encontrado na entidade %2.").arg(login).arg(entity);
        return false;
    }
    return true;
}

void StandinHost::setPublishedVersion(const QString &version, const QString &url)
{
    m_store->setPublished(version, url);
}

void StandinHost::setMachineCheckStatus(int status)
{
    m_machineCheck->setStatus(status);
}

// A refused code such as 1005 closes nothing on either server, so the sum is 0.
int StandinHost::closeConnections(int closeCode)
{
    return m_messaging->closeAll(closeCode) + m_messagingDev->closeAll(closeCode);
}

// The record line is written before the servers act, so it precedes whatever they record while
// stopping or starting. It is written even when the state does not change.
bool StandinHost::setMessagingRunning(bool running)
{
    if (m_events)
        m_events->write(running ? QStringLiteral("messaging-start") : QStringLiteral("messaging-stop"));
    if (!running) {
        m_messaging->stop();
        m_messagingDev->stop();
        return true;
    }
    // Back on the ports it had (none when it was started without messaging).
    const auto start = [](MessagingServer *server, quint16 port) {
        // A server already listening counts as started. Port 0 is refused because listen(0) would
        // pick some free port that the clients do not know.
        return server->isListening() || (port != 0 && server->listen(port) == port);
    };
    // stop() leaves m_ports untouched, which is what makes the same ports available here. The
    // development server is tried only when the production one is up.
    return start(m_messaging, m_ports.messaging) && start(m_messagingDev, m_ports.messagingDev);
}

int StandinHost::sendToAllConnections(const QString &text)
{
    return m_messaging->sendToAll(text) + m_messagingDev->sendToAll(text);
}

void StandinHost::setPingInterval(int milliseconds)
{
    m_messaging->setPingInterval(milliseconds);
    m_messagingDev->setPingInterval(milliseconds);
}

QByteArray StandinHost::lastMachineCheckBody() const
{
    return m_machineCheck->lastBody();
}

int StandinHost::machineCheckRequestCount() const
{
    return m_machineCheck->requestCount();
}

int StandinHost::messagingConnectionCount() const
{
    return m_messaging->connectionCount() + m_messagingDev->connectionCount();
}

int StandinHost::pongCount() const
{
    return m_messaging->pongCount() + m_messagingDev->pongCount();
}

int StandinHost::missedPongCount() const
{
    return m_messaging->missedPongCount() + m_messagingDev->missedPongCount();
}

// Adds up the counts of the QHttpServer objects found below us at any depth; messaging is not
// included.
int StandinHost::httpRequestCount() const
{
    int count = 0;
    for (const QHttpServer *server : findChildren<QHttpServer *>())
        count += StandinHttp::requestCount(*server);
    return count;
}

// Runs on documentAdded. The store is shared, so the inbox may have clients on either messaging
// server and both are asked. With nobody logged in, the sum is 0 and only the log line remains.
void StandinHost::pushDocument(const QString &login, int entity, const QString &title)
{
    // Built as JSON rather than by joining strings, so quotes or backslashes in a title are
    // escaped.
    const QByteArray frame = QJsonDocument(QJsonObject{
                                               {QStringLiteral("type"), QStringLiteral("tmPublic")},
                                               {QStringLiteral("message"), QStringLiteral("Novo documento: ") + title},
                                           })
                                 .toJson(QJsonDocument::Compact);
    const int sent = m_messaging->notifyInbox(login, entity, QString::fromUtf8(frame))
                     + m_messagingDev->notifyInbox(login, entity, QString::fromUtf8(frame));
    qCInfo(lcStandin).noquote() << QStringLiteral("[documents] new document for %1 at %2, told %3 connection(s)")
                                       .arg(login, QString::number(entity), QString::number(sent));
}

// Keeps the newest 1000 envelopes. The 1001st makes the size 1001, the oldest is dropped and 1000
// remain; one removal is enough because each call adds one.
void StandinHost::recordLogin(const LoginEnvelope &envelope)
{
    m_loginEnvelopes.append(envelope);
    if (m_loginEnvelopes.size() > maxRecordedLogins)
        m_loginEnvelopes.removeFirst();
}
