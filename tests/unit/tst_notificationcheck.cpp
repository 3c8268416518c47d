#include "AppError.h"
#include "CaughtError.h"
#include "FixtureHttpServer.h"
#include "FixtureWsServer.h"
#include "JsonText.h"
#include "LoopbackHelpers.h"
#include "NotificationCheck.h"
#include "Pacing.h"
#include "ProgramFixture.h"
#include "UuarioLogin.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

// The notification check on its own, with no window: a presenter that writes down what each check
// read stands where the window would show it.
class TestNotificationCheck : public QObject
{
    Q_OBJECT

    std::unique_ptr<ProgramFixture> fx;
    std::unique_ptr<FixtureHttpServer> documents;
    std::unique_ptr<TUuarioLogin> settings;
    std::unique_ptr<NotificationCheck> check;
    QList<NotificationCheck::Notice> shown;

    void useScriptedDocuments()
    {
        documents = std::make_unique<FixtureHttpServer>();
        endpointsForTests().DocumentsUrl = documents->url(QStringLiteral("/"));
    }
    void answerSummary(const QByteArray &body, int status = 200)
    {
        documents->answer(QStringLiteral("/api/v1/notification"), status, body);
    }

    FakeSystemEvents &system() const { return static_cast<FakeSystemEvents &>(check->systemEvents()); }

    // A loopback port nobody listens on (until a test does).
    static quint16 freePort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        return probe.serverPort();
    }

    void start(const QString &login = QStringLiteral("demo"), int entidade = 1001)
    {
        settings = std::make_unique<TUuarioLogin>();
        settings->setLogin(login);
        settings->setEntidade(entidade);
        check = std::make_unique<NotificationCheck>(*settings);
        connect(check.get(), &NotificationCheck::noticeRead, this,
                [this](const NotificationCheck::Notice &notice) { shown.append(notice); });
    }

    // The program's draws, from a seed, speedUp times faster.
    static void pace(int speedUp) { Pacing::shared() = Pacing(28, speedUp); }

    // The client names of the login envelopes a messaging server received.
    static QStringList clientNames(const FixtureWsServer &server)
    {
        QStringList names;
        for (const QString &frame : server.frames()) {
            const QJsonObject envelope = QJsonDocument::fromJson(frame.toUtf8()).object();
            if (envelope.value(QLatin1String("type")).toString() == QLatin1String("username"))
                names.append(envelope.value(QLatin1String("clientUsername")).toString());
        }
        return names;
    }

private slots:
    void init()
    {
        fx = std::make_unique<ProgramFixture>();
        shown.clear();
    }

    void cleanup()
    {
        check.reset();
        settings.reset();
        documents.reset();
        fx.reset();
    }

    void preconditionSkipsEverything_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<int>("entidade");
        QTest::newRow("entity 0") << QStringLiteral("demo") << 0;
        QTest::newRow("empty login") << QString() << 1001;
    }
    void preconditionSkipsEverything()
    {
        QFETCH(QString, login);
        QFETCH(int, entidade);
        useScriptedDocuments();
        answerSummary(JSON_TEXT({"total": 3}));
        start(login, entidade);
        check->checkNotifications();
        QCOMPARE(documents->requestCount(), 0);
        QVERIFY(!check->socket());
        QVERIFY(shown.isEmpty());
    }

    // What reaches the presenter: the count as it came, and the login for a name the summary lacks.
    void whatACheckReads_data()
    {
        QTest::addColumn<QByteArray>("summary");
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("url");
        QTest::newRow("everything") << QByteArray(
            JSON_TEXT({"total":3,"name":"Maria Silva","version":"2.0.0.1","urlUpdate":"http://127.0.0.1:9/u"}))
            << 3 << QStringLiteral("Maria Silva") << QStringLiteral("2.0.0.1")
            << QStringLiteral("http://127.0.0.1:9/u");
        QTest::newRow("nothing") << QByteArray("{}") << 0 << QStringLiteral("demo") << QString() << QString();
        QTest::newRow("total as text") << QByteArray(JSON_TEXT({"total":"3"}))
                                                     << 0 << QStringLiteral("demo") << QString() << QString();
        QTest::newRow("empty name") << QByteArray(JSON_TEXT({"total":1,"name":""}))
                                                  << 1 << QString() << QString() << QString();
        QTest::newRow("name a number") << QByteArray(JSON_TEXT({"total":1,"name":123,"version":3,"urlUpdate":7}))
                                                     << 1 << QStringLiteral("demo") << QString() << QString();
    }
    void whatACheckReads()
    {
        QFETCH(QByteArray, summary);
        useScriptedDocuments();
        answerSummary(summary);
        start();
        check->checkNotifications();
        QCOMPARE(shown.size(), 1);
        QTEST(shown.first().total, "total");
        QTEST(shown.first().name, "name");
        QTEST(shown.first().version, "version");
        QTEST(shown.first().urlUpdate, "url");
    }

    // A failed summary leaves the check with its text, and nothing reaches the presenter.
    void summaryFailureLeavesTheCheck()
    {
        useScriptedDocuments();
        answerSummary(JSON_TEXT({"mensagem":"Usuário bloqueado"}), 400);
        start();
        try {
            check->checkNotifications();
            QFAIL("the check did not raise");
        } catch (const AppError &error) {
            QCOMPARE(error.message(), QStringLiteral("Usuário bloqueado"));
        }
        QVERIFY(shown.isEmpty());
        QVERIFY(check->socket()); // the socket step ran all the same
    }

    void failedMessagingConnectGoesToTheLog()
    {
        // A server that drops every connection before the handshake: a failure Connect passes on.
        QTcpServer dropping;
        QVERIFY(dropping.listen(QHostAddress::LocalHost));
        connect(&dropping, &QTcpServer::newConnection, &dropping, [&dropping] {
            while (QTcpSocket *socket = dropping.nextPendingConnection())
                socket->abort();
        });
        endpointsForTests().MessagingUrl = QStringLiteral("ws://127.0.0.1:%1").arg(dropping.serverPort());
        useScriptedDocuments();
        answerSummary(JSON_TEXT({"total":1}));
        start();
        check->checkNotifications();
        QCOMPARE(documents->requestCount(), 1);
        QCOMPARE(shown.size(), 1);
        QFile log(fx->logPath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        QVERIFY2(text.startsWith("Falha de conexão com o Socket de mensageria: "), text.constData());
        QVERIFY(!text.endsWith('\n'));
        QVERIFY(!text.startsWith("\xEF\xBB\xBF"));
    }

    void socketLogsInAndItsMessagesRunTheCheck()
    {
        start();
        const qint64 before =
            QDateTime(QDateTime::currentDateTime().date(), QDateTime::currentDateTime().time(), Qt::UTC)
                .toSecsSinceEpoch();
        check->checkNotifications();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().total, 1); // demo's seeded unread document
        QVERIFY(check->socket() && check->socket()->connected());
        QTRY_COMPARE(fx->standin->loginEnvelopes().size(), 1);
        const QString client = fx->standin->loginEnvelopes().first().clientUsername;
        const QRegularExpression shape(QStringLiteral("^demo_1001(\\d+)_desktop_orvianex$"));
        const auto match = shape.match(client);
        QVERIFY2(match.hasMatch(), qPrintable(client));
        QVERIFY(qAbs(match.captured(1).toLongLong() - before) <= 5);

        QVERIFY(fx->standin->addDocument(QStringLiteral("demo"), 1001, QStringLiteral("Ofício 12/2026")));
        QTRY_COMPARE(shown.size(), 2);
        QCOMPARE(shown.last().total, 2);
        QCOMPARE(shown.last().name, QStringLiteral("Maria Demonstração"));
        QCOMPARE(fx->standin->loginEnvelopes().size(), 1); // connected once, logged in once
    }

    // A hostile or broken messaging server pushes frames in bursts: each burst costs at most two summary
    // requests (one for the frames so far, one for those that came while it ran), and a "ping" among
    // them is answered as soon as it is read, not after a queue of blocking requests.
    void burstOfFramesFoldsIntoFewChecks()
    {
        FixtureWsServer messaging;
        QVERIFY(messaging.listen());
        endpointsForTests().MessagingUrl = messaging.url();
        useScriptedDocuments();
        FixtureHttpServer::Answer slow;
        slow.body = JSON_TEXT({"total": 0});
        slow.delayMs = 300;
        documents->setAnswer(QStringLiteral("/api/v1/notification"), slow);
        start();
        check->checkNotifications();
        QVERIFY(messaging.waitForFrames(1)); // the login
        messaging.clearFrames();
        documents->clearRequests();

        for (int i = 0; i < 40; ++i)
            messaging.sendText(QStringLiteral("{\"type\":\"tmPublic\",\"message\":\"Novo documento %1\"}").arg(i));
        messaging.sendText(QStringLiteral("ping"));
        QVERIFY2(messaging.waitForFrames(1, 3000), "the ping waited behind the checks");
        QCOMPARE(messaging.frames(), QStringList{QStringLiteral("pong")});
        QTRY_VERIFY(documents->requestCount() >= 1);
        QTRY_VERIFY(!check->socketCheckPending());
        QVERIFY2(documents->requestCount() <= 2, qPrintable(QString::number(documents->requestCount())));

        // A frame after the burst is a new one: it gets its check.
        const int before = documents->requestCount();
        messaging.sendText(QStringLiteral("novo"));
        QTRY_COMPARE(documents->requestCount(), before + 1);
    }

    // A flood of frames over a few fold intervals, against a document API that answers at once: the
    // requests stay a handful (not one per frame nor one per turn of the event loop), a positive count
    // shows no more often than that, and the frame that came last has a check after it, which sees
    // what the server had by then.
    void floodOfFramesGivesBoundedChecks()
    {
        NotificationCheck::timingsForTests().foldInterval = std::chrono::milliseconds(500);
        FixtureWsServer messaging;
        QVERIFY(messaging.listen());
        endpointsForTests().MessagingUrl = messaging.url();
        useScriptedDocuments();
        answerSummary(JSON_TEXT({"total":3}));
        start();
        check->checkNotifications();
        QVERIFY(messaging.waitForFrames(1)); // the login
        documents->clearRequests();
        shown.clear();

        constexpr int Frames = 300; // one every 5 ms: 1.5 s, three fold intervals
        int sent = 0;
        qint64 sendingMs = 0;
        QElapsedTimer clock;
        QTimer sender;
        connect(&sender, &QTimer::timeout, this, [&] {
            if (sent == Frames - 1)
                answerSummary(JSON_TEXT({"total":4})); // what the last frame announces
            messaging.sendText(QStringLiteral("{\"type\":\"tmPublic\",\"message\":\"Novo %1\"}").arg(sent));
            if (++sent == Frames) {
                sender.stop();
                sendingMs = clock.elapsed();
            }
        });
        clock.start();
        sender.start(5);
        QTRY_VERIFY_WITH_TIMEOUT(!sender.isActive(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty() && shown.last().total == 4, 5000);
        QTRY_VERIFY(!check->socketCheckPending());
        QTest::qWait(700); // nothing more comes of the flood
        // One check at once, then at most one per fold interval while the frames come, and the one
        // after the last.
        const int bound = 2 + int(sendingMs / 500);
        QVERIFY2(documents->requestCount() <= bound,
                 qPrintable(QStringLiteral("%1 requests, bound %2").arg(documents->requestCount()).arg(bound)));
        QCOMPARE(int(shown.size()), documents->requestCount());
    }

    // A messaging server that takes the connection and never answers the upgrade: the summary goes out
    // first, and the wait for the socket is bounded.
    void stalledMessagingServerDoesNotHoldTheSummary()
    {
        FixtureWsServer messaging;
        messaging.setStall(true, 10000);
        QVERIFY(messaging.listen());
        endpointsForTests().MessagingUrl = messaging.url();
        TLmSocket::timingsForTests().handshake = std::chrono::milliseconds(500);
        useScriptedDocuments();
        answerSummary(JSON_TEXT({"total":1}));
        start();
        int requestsWhenSocketOpened = -1;
        int shownWhenSocketOpened = -1;
        connect(&messaging, &FixtureWsServer::tcpConnected, this, [&] {
            requestsWhenSocketOpened = documents->requestCount();
            shownWhenSocketOpened = int(shown.size());
        });
        QElapsedTimer clock;
        clock.start();
        check->checkNotifications();
        QCOMPARE(requestsWhenSocketOpened, 1);
        QCOMPARE(shownWhenSocketOpened, 1);
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(check->socket() && !check->socket()->connected());
    }

    // A session that comes back by itself after an outage is followed by one check, so what came while
    // it was down shows now; the first connection, opened by a check, adds none.
    void sessionBackAfterAnOutageChecksOnce()
    {
        pace(50);
        FixtureWsServer messaging;
        QVERIFY(messaging.listen());
        endpointsForTests().MessagingUrl = messaging.url();
        useScriptedDocuments();
        answerSummary(JSON_TEXT({"total": 2}));
        start();
        check->checkNotifications();
        QVERIFY(messaging.waitForConnections(1));
        QTest::qWait(400);
        QCOMPARE(documents->requestCount(), 1);

        messaging.abort();
        QVERIFY(messaging.waitForConnections(2));
        QTRY_COMPARE(documents->requestCount(), 2);
        QTest::qWait(400);
        QCOMPARE(documents->requestCount(), 2);
        QCOMPARE(shown.size(), 2);
    }

    // After a wake the session (dead by then) goes at once and the check that fell due waits a moment,
    // then fails without a word and is tried again until the document API answers; a tick in between
    // fails quietly too. Once a summary is read, nothing more is tried.
    void wakeChecksQuietlyUntilTheApiAnswers()
    {
        NotificationCheck::Timings &timings = NotificationCheck::timingsForTests();
        timings.wakeSettle = std::chrono::milliseconds(200);
        timings.wakeRetry = std::chrono::milliseconds(150);
        timings.wakeGrace = std::chrono::milliseconds(10000);
        FixtureWsServer messaging;
        QVERIFY(messaging.listen());
        endpointsForTests().MessagingUrl = messaging.url();
        useScriptedDocuments();
        answerSummary(JSON_TEXT({"total": 1}));
        start();
        int reported = 0;
        connect(check.get(), &NotificationCheck::heldCheckFailed, this, [&] { ++reported; });
        check->checkNotifications();
        QVERIFY(messaging.waitForConnections(1));
        answerSummary(JSON_TEXT({"mensagem": "Serviço indisponível"}), 503);
        documents->clearRequests();
        shown.clear();

        system().wake();
        QVERIFY(!check->socket());
        QTest::qWait(100);
        QCOMPARE(documents->requestCount(), 0); // not at the first instant
        QTRY_VERIFY(documents->requestCount() >= 2);
        check->checkNotifications(); // a tick: held back as well, nothing leaves
        QVERIFY(check->holdingFailure());
        QVERIFY(shown.isEmpty());

        answerSummary(JSON_TEXT({"total": 4}));
        QTRY_COMPARE(shown.size(), 1);
        QCOMPARE(shown.first().total, 4);
        QVERIFY(messaging.waitForConnections(2)); // a new session
        const int requests = documents->requestCount();
        QTest::qWait(500);
        QCOMPARE(documents->requestCount(), requests);
        QVERIFY(!check->holdingFailure());
        QCOMPARE(reported, 0);
    }

    // A document API still down once the wake's wait is over is the user's to know, once; later ticks
    // fail as they always did.
    void failureOutlastingTheWakeIsReportedOnce()
    {
        NotificationCheck::Timings &timings = NotificationCheck::timingsForTests();
        timings.wakeSettle = std::chrono::milliseconds(50);
        timings.wakeRetry = std::chrono::milliseconds(150);
        timings.wakeGrace = std::chrono::milliseconds(600);
        useScriptedDocuments();
        answerSummary(JSON_TEXT({"mensagem": "Serviço indisponível"}), 503);
        start();
        int reported = 0;
        connect(check.get(), &NotificationCheck::heldCheckFailed, this, [&] {
            ++reported;
            QVERIFY(std::current_exception()); // the window shows the failure it is told of
        });
        system().wake();
        QTRY_COMPARE_WITH_TIMEOUT(reported, 1, 5000);
        const int requests = documents->requestCount();
        QTest::qWait(500);
        QCOMPARE(reported, 1);
        QCOMPARE(documents->requestCount(), requests);
        QVERIFY(!check->holdingFailure());
        QCOMPARE(errorOf([&] { check->checkNotifications(); }), QStringLiteral("Serviço indisponível"));
    }

    // Offline by the system's word (which may be wrong: an interface its network service does not
    // manage reads as down), a failed check says nothing and the session keeps trying at the offline
    // pace, about once a minute. What works outranks the system: a server that answers one of those
    // attempts, or a summary read by a retry, ends the offline state at once.
    void offlineByTheSystemsWordStillReachesTheServer_data()
    {
        QTest::addColumn<bool>("messagingAnswers"); // else the document API comes back first
        QTest::newRow("the messaging server answers") << true;
        QTest::newRow("the document API answers") << false;
    }
    void offlineByTheSystemsWordStillReachesTheServer()
    {
        QFETCH(bool, messagingAnswers);
        pace(100); // offline waits of 450-750 ms, the others of 25-75 ms
        const quint16 port = freePort();
        endpointsForTests().MessagingUrl = QStringLiteral("ws://127.0.0.1:%1").arg(port);
        useScriptedDocuments();
        answerSummary(JSON_TEXT({"mensagem": "Serviço indisponível"}), 503);
        start();
        int reported = 0;
        connect(check.get(), &NotificationCheck::heldCheckFailed, this, [&] { ++reported; });
        system().setOnline(false);
        QVERIFY(check->offline());
        check->checkNotifications(NotificationCheck::Origin::Period); // quiet: nothing leaves
        QVERIFY(check->holdingFailure());
        QVERIFY(check->socket() && !check->socket()->connected());
        QVERIFY(check->socket()->offlinePace());
        QVERIFY(check->socket()->reconnectTicking()); // still trying

        // Slowly: in 1.2 s (at least one offline wait, at most two) no more than two retries.
        QTest::qWait(1200);
        QVERIFY2(documents->requestCount() >= 2 && documents->requestCount() <= 3,
                 qPrintable(QString::number(documents->requestCount())));
        QVERIFY(shown.isEmpty());
        QCOMPARE(reported, 0);

        FixtureWsServer messaging;
        if (messagingAnswers) {
            QVERIFY(messaging.listen(port));
            QTRY_VERIFY_WITH_TIMEOUT(check->socket()->connected(), 3000);
            // The held check ran at once, and its failure is the user's to see now.
            QTRY_COMPARE(reported, 1);
        } else {
            answerSummary(JSON_TEXT({"total": 2}));
            QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, 3000);
            QCOMPARE(shown.first().total, 2);
            QCOMPARE(reported, 0);
        }
        QVERIFY(!check->offline());
        QVERIFY(!check->holdingFailure());
        QVERIFY(!check->socket()->offlinePace()); // back to the normal pace, the system still saying no
        QVERIFY(!system().online());

        // Normal failure handling from now on: a failing check leaves with its text.
        answerSummary(JSON_TEXT({"mensagem": "Serviço indisponível"}), 503);
        QCOMPARE(errorOf([&] { check->checkNotifications(NotificationCheck::Origin::Period); }),
                 QStringLiteral("Serviço indisponível"));
    }

    // Offline by the system's word failures stay quiet, but a failing server must not go unheard for
    // good where the system is wrong: the first failing check of the timer once the spell has lasted
    // offlineQuiet leaves with its text, once a spell. A new spell may tell again.
    void offlineFailuresTellOnceASpell()
    {
        NotificationCheck::timingsForTests().offlineQuiet = std::chrono::milliseconds(300);
        endpointsForTests().MessagingUrl = refusedWebSocketUrl();
        useScriptedDocuments();
        answerSummary(JSON_TEXT({"mensagem": "Serviço indisponível"}), 503);
        start();
        system().setOnline(false);
        const auto periodic = [&] {
            return errorOf([&] { check->checkNotifications(NotificationCheck::Origin::Period); });
        };
        const auto other = [&] { return errorOf([&] { check->checkNotifications(); }); };
        const QString failure = QStringLiteral("Serviço indisponível");
        const QString quiet = QStringLiteral("<no error>");

        QCOMPARE(periodic(), quiet); // the spell is young
        QTest::qWait(400);
        QCOMPARE(other(), quiet);         // a frame's or a retry's check never tells
        QCOMPARE(periodic(), failure);    // the timer's, once the spell is old enough
        QCOMPARE(periodic(), quiet);      // once
        QVERIFY(check->holdingFailure()); // and it is still tried again

        system().setOnline(true);
        system().setOnline(false); // a new spell
        QCOMPARE(periodic(), quiet);
        QTest::qWait(400);
        QCOMPARE(periodic(), failure);
    }

    // One name per client: the session that a wake replaces and the one that reconnects by itself log
    // in under the name the first one had; ENTRAR with another choice makes a new one.
    void oneClientNameAcrossWakesAndReconnects()
    {
        pace(50);
        NotificationCheck::timingsForTests().wakeSettle = std::chrono::milliseconds(50);
        FixtureWsServer messaging;
        QVERIFY(messaging.listen());
        endpointsForTests().MessagingUrl = messaging.url();
        useScriptedDocuments();
        answerSummary(JSON_TEXT({"total": 0}));
        start();
        check->checkNotifications();
        QVERIFY(messaging.waitForFrames(1));
        const QString name = clientNames(messaging).value(0);
        QVERIFY2(name.startsWith(QStringLiteral("demo_1001")), qPrintable(name));

        QTest::qWait(1100); // a name made now would carry another second
        system().wake();
        QTRY_COMPARE(clientNames(messaging).size(), 2);
        messaging.abort(); // and the session comes back by itself
        QTRY_COMPARE(clientNames(messaging).size(), 3);
        check->dropSocket(); // ENTRAR with the same choice
        check->checkNotifications();
        QTRY_COMPARE(clientNames(messaging).size(), 4);
        QCOMPARE(clientNames(messaging), QStringList(4, name));

        check->dropSocket(); // ENTRAR with another login
        settings->setLogin(QStringLiteral("carla"));
        check->checkNotifications();
        QTRY_COMPARE(clientNames(messaging).size(), 5);
        QVERIFY(clientNames(messaging).last().startsWith(QStringLiteral("carla_1001")));
        QCOMPARE(check->clientName(), clientNames(messaging).last());
    }

    // ENTRAR drops the client; the next check makes a new one with the settings as they are then.
    void droppedSocketIsMadeAnew()
    {
        start();
        check->checkNotifications();
        QTRY_COMPARE(fx->standin->loginEnvelopes().size(), 1);
        check->dropSocket();
        QVERIFY(!check->socket());
        settings->setLogin(QStringLiteral("carla"));
        settings->setEntidade(4001);
        check->checkNotifications();
        QTRY_COMPARE(fx->standin->loginEnvelopes().size(), 2);
        QVERIFY(fx->standin->loginEnvelopes().last().clientUsername.startsWith(QStringLiteral("carla_4001")));
        QCOMPARE(shown.last().total, 2);
    }
};

QTEST_GUILESS_MAIN(TestNotificationCheck)
#include "tst_notificationcheck.moc"
