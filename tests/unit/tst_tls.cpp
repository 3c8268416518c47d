// The program over TLS against the stand-in speaking https and wss: with the test authority trusted the
// way the system's authorities are (the default TLS configuration), the catalogue, the summary and the
// messaging session work; a certificate from an unknown authority, an expired one and one for another
// host name are refused before anything is sent, on the error path of each caller.

#include "CaughtError.h"
#include "CertificateAuthority.h"
#include "ErrorHandler.h"
#include "FixtureHttpServer.h"
#include "Lib/WebSocket.h"
#include "Main.h"
#include "Models/City.h"
#include "Models/entities.h"
#include "Models/uf.h"
#include "Notificacao.h"
#include "ProgramFixture.h"
#include "TlsFixtures.h"

#include <QFile>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Served = TlsFixtures::Served;

class TestTls : public QObject
{
    Q_OBJECT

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

    void init() { trust = std::make_unique<TrustedAuthority>(QList<QSslCertificate>{TlsFixtures::authority()}); }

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
