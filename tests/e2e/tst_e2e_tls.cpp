#include "ProgramRun.h"
#include "TlsFixtures.h"
#include "X11Session.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QtTest>

// The real program, built with https and wss addresses, against the stand-in speaking TLS on its
// default ports. The program trusts what its system trusts: it runs where the system's certificate
// store holds the test authority and nothing else (a private mount namespace), with no switch of its
// own. The stand-in's log (a line per request, per WebSocket connection and per login) shows what
// reached it.
class TestTlsEndToEnd : public QObject
{
    Q_OBJECT

    std::unique_ptr<X11Session> session;
    std::unique_ptr<StandinProcess> standin;
    std::unique_ptr<ProgramRun> program;
    QTemporaryDir authorityFolder;

    static constexpr char DemoSettings[] = "[CONFIG]\nLOGIN=demo\nESTADO=SP\nCITY=3550308\nENTIDADE=1001\n";
    static const QString PopupTitle;

    QString standinAuthority() const
    {
        return QDir(authorityFolder.path()).filePath(QStringLiteral("brevora-standin-ca.pem"));
    }

    // The stand-in with a certificate from its own test authority (made on first use).
    void startStandin()
    {
        standin = std::make_unique<StandinProcess>(
            QStringList{QStringLiteral("--tls"), QStringLiteral("--tls-dir"), authorityFolder.path()}, true);
        QVERIFY2(standin->isRunning(), qPrintable(standin->errorString() + standin->log()));
    }

    void startProgram(const QByteArray &settings, const QString &trustedAuthority)
    {
#ifdef BREVORA_TLS_EXE_PATH
        program = std::make_unique<ProgramRun>(*session, QStringLiteral(BREVORA_TLS_EXE_PATH));
#endif
        program->writeConfig(settings);
        program->setSystemTrustStore(trustedAuthority);
        QVERIFY(program->start());
    }

    // A popup is on screen within the time given. What it says is the widget tests' business; here it
    // proves that the summary came over https.
    bool popupShows(int timeoutMs) const
    {
        QElapsedTimer clock;
        clock.start();
        do {
            if (!session->visibleWindows(PopupTitle).isEmpty())
                return true;
            QTest::qWait(100);
        } while (clock.elapsed() < timeoutMs);
        return false;
    }

    // The test's own client, trusting the authority for this one request.
    static int postJson(const QString &url, const QByteArray &body, const QString &authority)
    {
        QNetworkAccessManager manager;
        QNetworkRequest request{QUrl(url)};
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(QSslCertificate::fromPath(authority));
        request.setSslConfiguration(tls);
        request.setTransferTimeout(10000);
        const std::unique_ptr<QNetworkReply> reply(manager.post(request, body));
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    // Lines of the stand-in's log that tell of a client: requests, connections, logins.
    QStringList clientLines() const
    {
        static const QRegularExpression client(
            QStringLiteral(R"(\] (GET|POST|PUT|DELETE|HEAD|OPTIONS|PATCH|OTHER) |\] connection from |\] login )"));
        QStringList lines;
        for (const QString &line : standin->log().split(QLatin1Char('\n')))
            if (client.match(line).hasMatch())
                lines.append(line);
        return lines;
    }

private slots:
    void initTestCase()
    {
#ifndef BREVORA_TLS_EXE_PATH
        QSKIP("no build of the program with https and wss addresses here");
#endif
        if (!ProgramRun::privateTrustStoreWorks())
            QSKIP("no private mount namespace here: the program's system trust store cannot be given the test "
                  "authority");
        session = std::make_unique<X11Session>();
        QVERIFY2(session->isReady(), "Xvfb with icewm did not start");
    }

    void cleanup()
    {
        program.reset();
        standin.reset();
    }

    void cleanupTestCase()
    {
        session.reset();
    }

    // The summary over https, the session over wss and a pushed document.
    void trustedAuthorityNotifies()
    {
        startStandin();
        QVERIFY2(standin->log().contains(QStringLiteral("the certificate authority to trust is ") + standinAuthority()),
                 qPrintable(standin->log()));
        startProgram(DemoSettings, standinAuthority());
        QVERIFY2(popupShows(10000), qPrintable(program->output() + standin->log()));
        QTRY_VERIFY_WITH_TIMEOUT(standin->log().contains(QStringLiteral("[messaging prod] login demo_1001")), 5000);
        QVERIFY(standin->log().contains(QStringLiteral("[documents prod] POST /api/v1/notification -> 200")));

        QTRY_VERIFY_WITH_TIMEOUT(session->visibleWindows(PopupTitle).isEmpty(), 9000); // it closes by itself
        QCOMPARE(postJson(QStringLiteral("https://127.0.0.1:27102/admin/documents"),
                          R"({"login": "demo", "entidade": 1001, "titulo": "Ofício 5/2026"})", standinAuthority()),
                 200);
        QVERIFY2(popupShows(4000), qPrintable(standin->log()));
        QVERIFY(session->screenshot(testOutputPath(QStringLiteral("tls_popup.png"))));
        QCOMPARE(program->log(), QByteArray());
        QVERIFY(session->visibleWindows(QStringLiteral("^Brevora$")).isEmpty());
    }

    // The configuration window fills its lists from the gateway over https.
    void trustedAuthorityCatalogue()
    {
        startStandin();
        startProgram("[CONFIG]\nLOGIN=demo\nESTADO=SP\nCITY=3550308\nENTIDADE=0\n", standinAuthority());
        QVERIFY2(session->waitForWindow(QStringLiteral("^Notificações de protocolo\\.$"), 15000),
                 qPrintable(program->output()));
        for (const QString &path : {QStringLiteral("/api/v1/ufs/94"), QStringLiteral("/api/v1/citys/SP/94"),
                                    QStringLiteral("/api/v1/entities/3550308/94")})
            QTRY_VERIFY2_WITH_TIMEOUT(standin->log().contains(QStringLiteral("[gateway prod] GET %1 -> 200").arg(path)),
                                      qPrintable(standin->log()), 10000);
        QVERIFY(session->screenshot(testOutputPath(QStringLiteral("tls_configuration.png"))));
        QVERIFY(session->visibleWindows(QStringLiteral("^Brevora$")).isEmpty());
    }

    void refusedCertificates_data()
    {
        QTest::addColumn<TlsFixtures::Served>("served");
        QTest::addColumn<QString>("socketLog"); // what Brevora.log holds afterwards
        QTest::newRow("unknown authority") << TlsFixtures::Served::Untrusted << QString();
        QTest::newRow("expired") << TlsFixtures::Served::Expired << QString();
        QTest::newRow("another host name")
            << TlsFixtures::Served::OtherHost
            << QStringLiteral("Falha de conexão com o Socket de mensageria: O nome da máquina não correspondeu a "
                              "nenhuma das máquinas válidas para este certificado");
    }

    // An error box on every check, no popup, and nothing reaches the stand-in.
    void refusedCertificates()
    {
        QFETCH(TlsFixtures::Served, served);
        QFETCH(QString, socketLog);
        standin = std::make_unique<StandinProcess>(QStringList{QStringLiteral("--tls"), QStringLiteral("--tls-cert"),
                                                               TlsFixtures::certificatePath(served),
                                                               QStringLiteral("--tls-key"), TlsFixtures::keyPath()},
                                                   true);
        QVERIFY2(standin->isRunning(), qPrintable(standin->errorString() + standin->log()));
        startProgram(DemoSettings, TlsFixtures::authorityPath());

        QVERIFY2(session->waitForWindow(QStringLiteral("^Brevora$"), 10000), qPrintable(program->output()));
        QVERIFY(session->screenshot(testOutputPath(QStringLiteral("tls_refused_%1.png")
                                                       .arg(QString::fromLatin1(QTest::currentDataTag()))
                                                       .replace(QLatin1Char(' '), QLatin1Char('_')))));
        QTest::qWait(1000);
        QVERIFY(session->visibleWindows(PopupTitle).isEmpty());
        QCOMPARE(QString::fromUtf8(program->log()).trimmed(), socketLog);
        QCOMPARE(clientLines(), QStringList());
        QVERIFY(program->isRunning());
    }
};

const QString TestTlsEndToEnd::PopupTitle = QStringLiteral("^Notificação$");

QTEST_GUILESS_MAIN(TestTlsEndToEnd)
#include "tst_e2e_tls.moc"
