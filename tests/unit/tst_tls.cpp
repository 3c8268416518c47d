// The program over TLS against the stand-in speaking https and wss: with the test authority trusted the
// way the system's authorities are (the default TLS configuration), the catalogue, the summary and the
// messaging session work; a certificate from an unknown authority, an expired one and one for another
// host name are refused before anything is sent, on the error path of each caller. A connection
// resumes the TLS session of the last one to the same server, and only of that server; a server whose
// certificate changed is checked as ever. A proxy named for https only carries the messaging session
// as it carries the REST calls, and its refusal reaches Brevora.log.

#include "CaughtError.h"
#include "CertificateAuthority.h"
#include "ErrorHandler.h"
#include "FixtureConnectProxy.h"
#include "FixtureHttpServer.h"
#include "FixtureWsServer.h"
#include "Lib/WebSocket.h"
#include "Main.h"
#include "Models/City.h"
#include "Models/entities.h"
#include "Models/uf.h"
#include "Notificacao.h"
#include "ProgramFixture.h"
#include "RestClient.h"
#include "ResumingTlsFront.h"
#include "TlsFixtures.h"
#include "TlsSessionCache.h"
#include "WebSocketComponent.h"

#include <QFile>
#include <QOperatingSystemVersion>
#include <QProcess>
#include <QScopeGuard>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Served = TlsFixtures::Served;

class TestTls : public QObject
{
    Q_OBJECT

public:
    enum class Via { Rest, WebSocket };
    Q_ENUM(Via)

private:
    std::unique_ptr<TrustedAuthority> trust;
    std::unique_ptr<ProgramFixture> fx;
    bool trustedHandshakeFails = false;

    // For the cases that need a trusted handshake to complete.
    bool skipWhereTrustedHandshakesFail() const
    {
        if (!trustedHandshakeFails)
            return false;
        QTest::qSkip("Schannel here trusts no authority added to the TLS configuration (Wine): it trusts only "
                     "the system's",
                     __FILE__, __LINE__);
        return true;
    }

    // The stand-in serving the certificate of the case, the endpoint table pointing at it.
    bool serve(const StandinTls &tls)
    {
        StandinOptions options = StandinServices::ephemeralOptions();
        options.tls = tls;
        fx = std::make_unique<ProgramFixture>(options);
        return fx->standin->isRunning();
    }
    bool serve(Served served) { return serve(TlsFixtures::identity(served)); }

    static std::unique_ptr<TLmSocket> session(QStringList *log)
    {
        auto socket = std::make_unique<TLmSocket>(1001, 119, 1001, QStringLiteral("demo_1001_1"), 1001);
        socket->setOnLoginfo([log](const QString &line) { log->append(line); });
        return socket;
    }

    // What the stand-in has seen of any client: nothing, when a certificate was refused.
    void verifyNothingReachedTheStandin() const
    {
        QCOMPARE(fx->standin->httpRequestCount(), 0);
        QVERIFY(fx->standin->lastNotificationBody().isEmpty());
        QCOMPARE(fx->standin->messagingConnectionCount(), 0);
        QVERIFY(fx->standin->loginEnvelopes().isEmpty());
    }

    // Qt's words for a certificate from an authority it cannot find differ between its TLS backends.
    static QString unknownIssuer()
    {
        if (QSslSocket::activeBackend() == QLatin1String("schannel"))
            return QStringLiteral("The issuer certificate could not be found");
        return QStringLiteral("The issuer certificate of a locally looked up certificate could not be found");
    }

    // Where no session can be kept and offered again, or no server here resumes one.
    static bool skipWhereSessionsCannotResume()
    {
        if (!TlsSessionCache::available()) {
            QTest::qSkip(qPrintable(QStringLiteral("Qt's %1 TLS backend cannot hand a session over to another "
                                                   "connection: every connection makes a full handshake")
                                        .arg(QSslSocket::activeBackend())),
                         __FILE__, __LINE__);
            return true;
        }
        if (!ResumingTlsFront::isAvailable()) {
            QTest::qSkip("no TLS server that resumes sessions in this build (the tests' front is made with OpenSSL)",
                         __FILE__, __LINE__);
            return true;
        }
        return false;
    }

    // The system's proxy on Windows comes from its own settings (WinHTTP, Internet Options), not from
    // https_proxy.
    static bool skipWhereHttpsProxyIsNotTheSystems()
    {
        if (QOperatingSystemVersion::currentType() != QOperatingSystemVersion::Windows)
            return false;
        QTest::qSkip("the system's proxy here is not named by https_proxy", __FILE__, __LINE__);
        return true;
    }

    // A plain server of each kind for a TLS front to relay to.
    struct Backends
    {
        Backends()
        {
            http.answer(QStringLiteral("/"), 200, "ok");
            ws.listen();
        }
        quint16 port(Via via) const { return via == Via::Rest ? http.port() : ws.port(); }
        FixtureHttpServer http;
        FixtureWsServer ws;
    };

    // One connection through the client of the case: Qt's words for its failure, or "<no error>".
    static QString connectOnce(Via via, const QString &host, quint16 port)
    {
        if (via == Via::Rest)
            return errorOf([&] { RestClient::get(QStringLiteral("https://%1:%2/").arg(host).arg(port)); });
        const WebSocketComponent::Ptr component = WebSocketComponent::create();
        return errorOf([&] { component->Connect(QStringLiteral("wss://%1:%2").arg(host).arg(port)); });
    }

    static void viaCases()
    {
        QTest::addColumn<Via>("via");
        QTest::newRow("REST") << Via::Rest;
        QTest::newRow("WebSocket") << Via::WebSocket;
    }

    static void refusedCases()
    {
        QTest::addColumn<Served>("served");
        QTest::addColumn<QString>("reason"); // Qt's words for the failed check
        QTest::newRow("unknown authority") << Served::Untrusted << unknownIssuer();
        QTest::newRow("expired") << Served::Expired << QStringLiteral("The certificate has expired");
        QTest::newRow("another host name")
            << Served::OtherHost
            << QStringLiteral("The host name did not match any of the valid hosts for this certificate");
    }

private slots:
    void initTestCase()
    {
        if (!QSslSocket::supportsSsl())
            QSKIP("this Qt has no TLS backend");
        // Known of Wine's Schannel only; anywhere else a failing handshake is a failure of the cases below.
        if (QSslSocket::activeBackend() == QLatin1String("schannel")) {
            const TlsFixtures::Handshake handshake = TlsFixtures::trustedHandshake();
            if (handshake == TlsFixtures::Handshake::ServerFailed)
                QSKIP("Schannel here cannot serve TLS (Wine): the in-process servers of these tests cannot run");
            trustedHandshakeFails = handshake != TlsFixtures::Handshake::Completed;
        }
    }

    void init()
    {
        trust = std::make_unique<TrustedAuthority>(QList<QSslCertificate>{TlsFixtures::authority()});
        TlsSessionCache::clear();
    }

    void cleanup()
    {
        fx.reset();
        trust.reset();
    }

    void catalogueOverHttps()
    {
        if (skipWhereTrustedHandshakesFail())
            return;
        QVERIFY(serve(Served::Trusted));
        QVERIFY(TGwController::GetURLGW().startsWith(QLatin1String("https://127.0.0.1:")));

        const auto states = TGwController::getUFs();
        const std::vector<TUFModel *> ufs = states->ufs();
        QCOMPARE(ufs.size(), size_t(27));
        const auto sp =
            std::find_if(ufs.begin(), ufs.end(), [](const TUFModel *uf) { return uf->Sigla() == QLatin1String("SP"); });
        QVERIFY(sp != ufs.end());
        const auto cities = TGwController::getCitys(**sp);
        TCityModel *saoPaulo = nullptr;
        for (TCityModel *city : cities->Citys())
            if (city->id() == 3550308)
                saoPaulo = city;
        QVERIFY(saoPaulo);
        const auto entities = TGwController::getEntities(*saoPaulo);
        QCOMPARE(entities->Entities().at(0)->CodigoEntidadeSAC(), 1001);
        QCOMPARE(entities->Entities().at(0)->Nome(), QStringLiteral("Prefeitura Municipal de São Paulo"));
        QCOMPARE(fx->standin->httpRequestCount(), 3);
    }

    void summaryOverHttps()
    {
        if (skipWhereTrustedHandshakesFail())
            return;
        QVERIFY(serve(Served::Trusted));
        QVERIFY(TGwController::GetURLWS().startsWith(QLatin1String("https://127.0.0.1:")));
        const std::unique_ptr<JsonValue> summary = TGwController::getNotification(1001, QStringLiteral("demo"));
        QVERIFY(summary);
        QCOMPARE(summary->getInt32(u"total"), 1);
        QCOMPARE(summary->getString(u"name"), QStringLiteral("Maria Demonstração"));
        // The stand-in's own download page is https as well.
        QVERIFY(summary->getString(u"urlUpdate").startsWith(QLatin1String("https://127.0.0.1:")));
        QCOMPARE(fx->standin->lastNotificationBody(), QByteArray(R"({"login": "demo", "sac_id": 1001})"));
    }

    void messagingOverWss()
    {
        if (skipWhereTrustedHandshakesFail())
            return;
        QVERIFY(serve(Served::Trusted));
        QVERIFY(endpointsForTests().MessagingUrl.startsWith(QLatin1String("wss://127.0.0.1:")));
        QStringList log;
        const auto socket = session(&log);
        QStringList received;
        socket->addReceiveMessage(QStringLiteral("all"), [&](QObject *, const QString &, TtypeMessage,
                                                             const QString &text) { received.append(text); });
        QCOMPARE(errorOf([&] { socket->Connect(); }), QStringLiteral("<no error>"));
        QVERIFY2(socket->connected(), qPrintable(log.join(QLatin1Char('\n'))));
        QTRY_COMPARE(fx->standin->loginEnvelopes().size(), 1);
        QCOMPARE(fx->standin->loginEnvelopes().at(0).clientUsername, QStringLiteral("demo_1001_1"));

        QVERIFY(fx->standin->addDocument(QStringLiteral("demo"), 1001, QStringLiteral("Ofício 3/2026")));
        QTRY_COMPARE(received.size(), 1);
        const std::optional<JsonValue> frame = parseJson(received.at(0));
        QVERIFY2(frame && frame->isObject(), qPrintable(received.at(0)));
        QCOMPARE(frame->getString(u"message"), QStringLiteral("Novo documento: Ofício 3/2026"));
        QVERIFY(log.isEmpty());
    }

    void wholeCheckOverTls()
    {
        if (skipWhereTrustedHandshakesFail())
            return;
        QVERIFY(serve(Served::Trusted));
        TFrmProtocoloNotificacoes::timingsForTests().firstTickMs = 3600000; // the tick comes from the test
        fx->writeSettings(QStringLiteral("demo"), QStringLiteral("SP"), 3550308, 1001);
        TFrmProtocoloNotificacoes window;
        guarded([&] { window.TimerShowMessageTimer(); });
        QVERIFY2(fx->boxes.isEmpty(), qPrintable(fx->boxes.value(0).text));
        QCOMPARE(window.findChildren<TFrmNotificacao *>().size(), 1);
        QTRY_COMPARE(fx->standin->loginEnvelopes().size(), 1);
        QVERIFY(!QFile::exists(fx->logPath()));
    }

    void refusedByTheClients_data() { refusedCases(); }
    void refusedByTheClients()
    {
        QFETCH(Served, served);
        QFETCH(QString, reason);
        QVERIFY(serve(served));
        const QString https = QStringLiteral("SSL handshake failed: ") + reason;
        QCOMPARE(errorOf([] { TGwController::getNotification(1001, QStringLiteral("demo")); }), https);
        QCOMPARE(errorOf([] { TGwController::getUFs(); }), https);

        // The socket session raises only errors that speak of a host; it logs the others and retries later.
        QStringList log;
        const auto socket = session(&log);
        const QString error = errorOf([&] { socket->Connect(); });
        if (reason.contains(QLatin1String("host"), Qt::CaseInsensitive)) {
            QCOMPARE(error, QStringLiteral("Falha de conexão com o Socket de mensageria: ") + reason);
            QVERIFY(log.isEmpty());
        } else {
            QCOMPARE(error, QStringLiteral("<no error>"));
            QCOMPARE(log, QStringList{QStringLiteral("TLmSocket.Connect=> ") + reason});
        }
        QVERIFY(!socket->connected());
        verifyNothingReachedTheStandin();
    }

    // What the user sees: the check's error box with Qt's words; a socket error that names a host goes
    // to Brevora.log as well.
    void refusedOnTheProgramsErrorPath_data() { refusedCases(); }
    void refusedOnTheProgramsErrorPath()
    {
        QFETCH(Served, served);
        QFETCH(QString, reason);
        QVERIFY(serve(served));
        TFrmProtocoloNotificacoes::timingsForTests().firstTickMs = 3600000;
        fx->writeSettings(QStringLiteral("demo"), QStringLiteral("SP"), 3550308, 1001);
        TFrmProtocoloNotificacoes window;
        guarded([&] { window.TimerShowMessageTimer(); });

        QCOMPARE(fx->boxes.size(), 1);
        QCOMPARE(fx->boxes.at(0).kind, Dialogs::Kind::Error);
        QCOMPARE(fx->boxes.at(0).title, Dialogs::applicationTitle());
        QCOMPARE(fx->boxes.at(0).text, QStringLiteral("SSL handshake failed: ") + reason + QLatin1Char('.'));
        QVERIFY(window.findChildren<TFrmNotificacao *>().isEmpty());
        QFile log(fx->logPath());
        if (reason.contains(QLatin1String("host"), Qt::CaseInsensitive)) {
            QVERIFY(log.open(QIODevice::ReadOnly));
            QCOMPARE(QString::fromUtf8(log.readAll()).trimmed(),
                     QStringLiteral("Falha de conexão com o Socket de mensageria: ") + reason);
        } else {
            QVERIFY(!log.exists());
        }
        verifyNothingReachedTheStandin();
    }

    void redirectFromHttpsToHttpIsRefused()
    {
        if (skipWhereTrustedHandshakesFail())
            return;
        fx = std::make_unique<ProgramFixture>(); // the stand-in over plain http
        const StandinTls tls = TlsFixtures::identity(Served::Trusted);
        FixtureHttpServer secure(FixtureHttpServer::TlsIdentity{tls.chain.at(0), tls.key});
        secure.redirect(QStringLiteral("/api/v1/notification"), 307,
                        fx->standin->documentsUrl().toString() + QStringLiteral("api/v1/notification"));
        endpointsForTests().DocumentsUrl = secure.url(QStringLiteral("/"));

        QCOMPARE(errorOf([] { TGwController::getNotification(1001, QStringLiteral("demo")); }),
                 QStringLiteral("Insecure redirect"));
        QCOMPARE(secure.requestCount(), 1);
        QCOMPARE(fx->standin->httpRequestCount(), 0);
    }

    // Every connection is a new one; from the second on, the handshake resumes the session the server
    // gave the one before (a new one each time, as tickets are for one use).
    void laterConnectionsResume_data() { viaCases(); }
    void laterConnectionsResume()
    {
        QFETCH(Via, via);
        if (skipWhereSessionsCannotResume())
            return;
        Backends backends;
        ResumingTlsFront front(TlsFixtures::certificatePath(Served::Trusted), TlsFixtures::keyPath(),
                               backends.port(via));
        QVERIFY(front.isListening());
        for (int i = 0; i < 3; ++i)
            QCOMPARE(connectOnce(via, QStringLiteral("127.0.0.1"), front.port()), QStringLiteral("<no error>"));
        QVERIFY(front.waitForHandshakes(3));
        QCOMPARE(front.handshakes(), (QList<bool>{false, true, true}));
    }

    // The same against OpenSSL's own test server, which says on its status page whether the handshake
    // of the request resumed a session.
    void laterRequestsResumeWithOpensslServer()
    {
        if (skipWhereSessionsCannotResume())
            return;
        const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        if (openssl.isEmpty())
            QSKIP("no openssl command here");
        quint16 port = 0;
        {
            QTcpServer probe; // a port free a moment ago
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        }
        QProcess server;
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start(openssl,
                     {QStringLiteral("s_server"), QStringLiteral("-accept"), QStringLiteral("127.0.0.1:%1").arg(port),
                      QStringLiteral("-cert"), TlsFixtures::certificatePath(Served::Trusted), QStringLiteral("-key"),
                      TlsFixtures::keyPath(), QStringLiteral("-www"), QStringLiteral("-quiet")});
        QVERIFY(server.waitForStarted());
        const auto stop = qScopeGuard([&server] {
            server.kill();
            server.waitForFinished();
        });
        QTRY_VERIFY_WITH_TIMEOUT(
            [port] {
                QTcpSocket socket;
                socket.connectToHost(QHostAddress::LocalHost, port);
                return socket.waitForConnected(100);
            }(),
            10000);

        QStringList seen;
        for (int i = 0; i < 3; ++i) {
            const RestResponse page = RestClient::get(QStringLiteral("https://127.0.0.1:%1/").arg(port));
            QCOMPARE(page.statusCode, 200);
            seen.append(page.content.contains(QLatin1String("\nReused, ")) ? QStringLiteral("Reused")
                        : page.content.contains(QLatin1String("\nNew, "))  ? QStringLiteral("New")
                                                                           : page.content);
        }
        QCOMPARE(seen, (QStringList{QStringLiteral("New"), QStringLiteral("Reused"), QStringLiteral("Reused")}));
    }

    // The same server under another name gets no session of the first name's, though it would resume it.
    void sessionGoesOnlyToItsServer_data() { viaCases(); }
    void sessionGoesOnlyToItsServer()
    {
        QFETCH(Via, via);
        if (skipWhereSessionsCannotResume())
            return;
        Backends backends;
        ResumingTlsFront front(TlsFixtures::certificatePath(Served::Trusted), TlsFixtures::keyPath(),
                               backends.port(via));
        QVERIFY(front.isListening());
        QCOMPARE(connectOnce(via, QStringLiteral("127.0.0.1"), front.port()), QStringLiteral("<no error>"));
        QCOMPARE(connectOnce(via, QStringLiteral("localhost"), front.port()), QStringLiteral("<no error>"));
        QVERIFY(front.waitForHandshakes(2));
        QCOMPARE(front.handshakes(), (QList<bool>{false, false}));

        // Offered by hand, the session of 127.0.0.1 would have been resumed under the other name.
        QSslSocket socket;
        socket.setSslConfiguration(TlsSessionCache::offered(QSslConfiguration::defaultConfiguration(),
                                                            QStringLiteral("127.0.0.1"), front.port()));
        socket.connectToHostEncrypted(QStringLiteral("localhost"), front.port());
        QVERIFY2(socket.waitForEncrypted(5000), qPrintable(socket.errorString()));
        socket.flush(); // the client's last word of the handshake may still wait in its buffer
        QVERIFY(front.waitForHandshakes(3));
        QCOMPARE(front.handshakes().value(2), true);
    }

    // A server whose certificate changed cannot resume the session kept of it: the handshake is a full
    // one, and a certificate the client does not trust fails it, session or not.
    void newCertificateIsStillChecked_data() { viaCases(); }
    void newCertificateIsStillChecked()
    {
        QFETCH(Via, via);
        if (skipWhereSessionsCannotResume())
            return;
        Backends backends;
        quint16 port = 0;
        {
            ResumingTlsFront trusted(TlsFixtures::certificatePath(Served::Trusted), TlsFixtures::keyPath(),
                                     backends.port(via));
            QVERIFY(trusted.isListening());
            port = trusted.port();
            QCOMPARE(connectOnce(via, QStringLiteral("127.0.0.1"), port), QStringLiteral("<no error>"));
        }
        QVERIFY(!TlsSessionCache::offered(QSslConfiguration::defaultConfiguration(), QStringLiteral("127.0.0.1"), port)
                     .sessionTicket()
                     .isEmpty());

        ResumingTlsFront untrusted(TlsFixtures::certificatePath(Served::Untrusted), TlsFixtures::keyPath(),
                                   backends.port(via), port);
        QVERIFY(untrusted.isListening());
        const QString reason = unknownIssuer();
        QCOMPARE(connectOnce(via, QStringLiteral("127.0.0.1"), port),
                 via == Via::Rest ? QStringLiteral("SSL handshake failed: ") + reason : reason);
        QVERIFY(untrusted.waitForHandshakes(1));
        QCOMPARE(untrusted.failedHandshakes(), 1);
        QVERIFY(untrusted.handshakes().isEmpty());
        QCOMPARE(backends.http.requestCount(), via == Via::Rest ? 1 : 0);
        QCOMPARE(backends.ws.connectionsAccepted(), via == Via::Rest ? 0 : 1);
    }

    // With a proxy named for https only, the messaging session goes through it as the REST calls do: to
    // a host name only the proxy resolves.
    void httpsProxyCarriesTheSession()
    {
        if (skipWhereHttpsProxyIsNotTheSystems() || skipWhereTrustedHandshakesFail())
            return;
        if (!ResumingTlsFront::isAvailable())
            QSKIP("no TLS server for a host name other than 127.0.0.1 in this build (the tests' front is made with "
                  "OpenSSL)");
        fx = std::make_unique<ProgramFixture>(); // plain http and ws, behind the fronts
        const StandinPorts ports = fx->standin->ports();
        const QString cert = TlsFixtures::certificatePath(Served::Proxied);
        ResumingTlsFront messaging(cert, TlsFixtures::keyPath(), ports.messaging);
        ResumingTlsFront documents(cert, TlsFixtures::keyPath(), ports.documents);
        FixtureConnectProxy proxy({{QStringLiteral("messaging.brevora.test"), QStringLiteral("127.0.0.1")}});
        const HttpsProxyOnly system(proxy.url());
        endpointsForTests().MessagingUrl = QStringLiteral("wss://messaging.brevora.test:%1").arg(messaging.port());
        endpointsForTests().DocumentsUrl = QStringLiteral("https://messaging.brevora.test:%1/").arg(documents.port());

        QStringList log;
        const auto socket = session(&log);
        QCOMPARE(errorOf([&] { socket->Connect(); }), QStringLiteral("<no error>"));
        QVERIFY2(socket->connected(), qPrintable(log.join(QLatin1Char('\n'))));
        QTRY_COMPARE(fx->standin->loginEnvelopes().size(), 1);
        const std::unique_ptr<JsonValue> summary = TGwController::getNotification(1001, QStringLiteral("demo"));
        QVERIFY(summary);
        QCOMPARE(summary->getInt32(u"total"), 1);

        QCOMPARE(proxy.targets(), (QStringList{QStringLiteral("messaging.brevora.test:%1").arg(messaging.port()),
                                               QStringLiteral("messaging.brevora.test:%1").arg(documents.port())}));
        QCOMPARE(proxy.tunnelsOpened(), 2);
    }

    // A proxy that refuses the tunnel to the messaging server, or cannot be reached: the check writes the
    // failure to Brevora.log, as it does any failure to reach that server, and the summary still comes
    // (the stand-in's own address, 127.0.0.1, is never sent to a proxy).
    void proxyFailureReachesTheLog_data()
    {
        QTest::addColumn<bool>("listening");
        QTest::addColumn<QString>("failure");
        QTest::newRow("refuses the tunnel") << true << QStringLiteral("Proxy denied connection");
        QTest::newRow("not listening") << false << QStringLiteral("Proxy connection refused");
    }
    void proxyFailureReachesTheLog()
    {
        QFETCH(bool, listening);
        QFETCH(QString, failure);
        if (skipWhereHttpsProxyIsNotTheSystems())
            return;
        fx = std::make_unique<ProgramFixture>();
        auto proxy = std::make_unique<FixtureConnectProxy>(
            QHash<QString, QString>{{QStringLiteral("messaging.brevora.test"), QStringLiteral("127.0.0.1")}});
        proxy->setRefusing(true);
        const HttpsProxyOnly system(proxy->url());
        const QString target = QStringLiteral("messaging.brevora.test:%1").arg(fx->standin->ports().messaging);
        endpointsForTests().MessagingUrl = QStringLiteral("wss://") + target;
        if (!listening)
            proxy.reset(); // its port is closed from here on

        TFrmProtocoloNotificacoes::timingsForTests().firstTickMs = 3600000;
        fx->writeSettings(QStringLiteral("demo"), QStringLiteral("SP"), 3550308, 1001);
        TFrmProtocoloNotificacoes window;
        guarded([&] { window.TimerShowMessageTimer(); });

        if (proxy)
            QCOMPARE(proxy->targets(), QStringList{target});
        QFile log(fx->logPath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(log.readAll()).trimmed(),
                 QStringLiteral("Falha de conexão com o Socket de mensageria: ") + failure);
        QVERIFY2(fx->boxes.isEmpty(), qPrintable(fx->boxes.value(0).text));
        QCOMPARE(window.findChildren<TFrmNotificacao *>().size(), 1);
        QCOMPARE(fx->standin->messagingConnectionCount(), 0);
    }

    // The stand-in's own authority, made on first use: what a user trusts to try the program over TLS.
    void standinAuthority()
    {
        if (skipWhereTrustedHandshakesFail())
            return;
        if (!CertificateAuthority::isAvailable())
            QSKIP("this build of the stand-in cannot make certificates");
        QTemporaryDir folder;
        QString error;
        const std::optional<StandinTls> first = StandinTls::fromTestAuthority(folder.path(), &error);
        QVERIFY2(first, qPrintable(error));
        QCOMPARE(first->authorityPath, folder.filePath(QLatin1String(CertificateAuthority::CertificateFileName)));
        QCOMPARE(QFile::permissions(folder.filePath(QLatin1String(CertificateAuthority::KeyFileName)))
                     & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
        const QSslCertificate authority = QSslCertificate::fromPath(first->authorityPath).value(0);
        QVERIFY(!authority.isNull());

        // Used again, the folder's authority stays and issues a new server certificate.
        const std::optional<StandinTls> second = StandinTls::fromTestAuthority(folder.path(), &error);
        QVERIFY2(second, qPrintable(error));
        QCOMPARE(QSslCertificate::fromPath(second->authorityPath).value(0), authority);
        QVERIFY(second->chain.at(0) != first->chain.at(0));
        QCOMPARE(second->chain.at(0).issuerDisplayName(), authority.subjectDisplayName());

        // Not trusted, it is refused like any unknown authority; trusted, the program works over TLS.
        QVERIFY(serve(*second));
        QCOMPARE(errorOf([] { TGwController::getNotification(1001, QStringLiteral("demo")); }),
                 QStringLiteral("SSL handshake failed: ") + unknownIssuer());
        const TrustedAuthority standinTrusted({authority});
        QCOMPARE(errorOf([] { TGwController::getNotification(1001, QStringLiteral("demo")); }),
                 QStringLiteral("<no error>"));
        QStringList log;
        const auto socket = session(&log);
        socket->Connect();
        QVERIFY2(socket->connected(), qPrintable(log.join(QLatin1Char('\n'))));
        QTRY_COMPARE(fx->standin->loginEnvelopes().size(), 1);
    }
};

QTEST_MAIN(TestTls)
#include "tst_tls.moc"
