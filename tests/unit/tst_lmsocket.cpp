// The socket session against a fixture WebSocket server on 127.0.0.1: login, reconnects, close codes,
// connect errors, the send retries, the listening task and the destructor.

#include "AppError.h"
#include "BuildSettings.h"
#include "FixtureWsServer.h"
#include "Lib/WebSocket.h"
#include "LoopbackHelpers.h"
#include "Pacing.h"
#include "Resources.h"
#include "TestSeams.h"
#include "controllers/gw.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

using namespace std::chrono_literals;

namespace {

QString loginFrame(const QString &user, int entity, int system)
{
    return QStringLiteral(R"({"type":"username","text":"%1","entCodigo":%2,"variant":"info","typeProcess":"info",)"
                          R"("alias":"","internalEntity":%2,"clientUsername":"%1","auth":"%3","sistema":%4})")
        .arg(user)
        .arg(entity)
        .arg(BuildSettings::socketAuthToken())
        .arg(system);
}

TSendParams plainMessage(const QString &body)
{
    TSendParams params;
    defaultSendParams(params);
    params.typeMessage = TtypeMessage::tmPublic;
    params.body = body;
    return params;
}

} // namespace

class TestLmSocket : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void newSessionIsNotConnected();
    void oneLoginPerConnect();
    void secondConnectIsIgnored();
    void firstTickConnectsAndConnectedTicksDoNothing();
    void reconnectsAfterClose();
    void reconnectWaitsAreDrawnAnew_data();
    void reconnectWaitsAreDrawnAnew();
    void closeCodes_data();
    void closeCodes();
    void hostErrorRaises();
    void otherConnectErrorIsLogged();
    void otherConnectErrorGoesToCallable();
    void retryCounts();
    void retryPausesBlock();
    void reconnectTickDuringWaitingConnect();
    void releasedDuringItsOwnConnect();
    void destroyDisconnectsLiveSession();
    void destroyUnconnectedSessionSendsNothing();
    void incomingSizeIsBounded_data();
    void incomingSizeIsBounded();
    void silentServerIsDroppedAndReconnected();
    void liveServerAnswersPingsAndStays();
    // Last: it installs Qt's Portuguese texts for the rest of the program.
    void hostErrorRaisesInPortuguese();

private:
    void connectToStallingServer(QString &words);

    // The program's draws, from a seed, speedUp times faster.
    static void pace(std::uint64_t seed, int speedUp) { Pacing::shared() = Pacing(seed, speedUp); }

    std::optional<ScopedEndpoints> m_endpoints;
    std::optional<ScopedOverride<TLmSocket::Timings>> m_timings;
    std::optional<ScopedOverride<Pacing>> m_pacing;
    std::unique_ptr<TLmSocket> makeSession(const QString &user = QStringLiteral("U"), int entity = 42);
    QStringList linesStartingWith(const QString &prefix) const;

    std::unique_ptr<FixtureWsServer> m_server;
    QStringList m_log;
};

void TestLmSocket::init()
{
    m_endpoints.emplace();
    m_timings.emplace(TLmSocket::timingsForTests());
    m_pacing.emplace(Pacing::shared());
    m_server = std::make_unique<FixtureWsServer>();
    QVERIFY(m_server->listen());
    endpointsForTests().MarkerFile = QStringLiteral("/nonexistent/brevora-test/LM.INI");
    endpointsForTests().MessagingUrl = m_server->url();
    endpointsForTests().MessagingUrlDev = refusedWebSocketUrl();
    m_log.clear();
}

void TestLmSocket::cleanup()
{
    m_server.reset();
    m_timings.reset();
    m_pacing.reset();
    m_endpoints.reset();
}

std::unique_ptr<TLmSocket> TestLmSocket::makeSession(const QString &user, int entity)
{
    auto session = std::make_unique<TLmSocket>(7, 119, entity, user, entity);
    session->setOnLoginfo([this](const QString &line) { m_log.append(line); });
    return session;
}

QStringList TestLmSocket::linesStartingWith(const QString &prefix) const
{
    QStringList lines;
    for (const QString &line : m_log) {
        if (line.startsWith(prefix))
            lines.append(line);
    }
    return lines;
}

void TestLmSocket::newSessionIsNotConnected()
{
    const auto session = makeSession();
    QVERIFY(!session->connected());
    QCOMPARE(session->timeout(), 0);
    QVERIFY(session->WebSocket());
    QCOMPARE(session->WebSocket()->Timeout(), 100);
    QVERIFY(!TLmSocket::isMaquinaLumora()); // no marker file: production address
    QCOMPARE(m_server->tcpConnections(), 0);
}

void TestLmSocket::oneLoginPerConnect()
{
    const auto session = makeSession(QStringLiteral("U"), 42);
    QVERIFY(session->Connect());
    QVERIFY(session->connected());
    QVERIFY(m_server->waitForFrames(1));
    QTest::qWait(100);
    QCOMPARE(m_server->frames(), QStringList{loginFrame(QStringLiteral("U"), 42, 119)});
    QCOMPARE(m_server->connectionsAccepted(), 1);
    QVERIFY(m_log.isEmpty());
}

void TestLmSocket::secondConnectIsIgnored()
{
    pace(1, 250);
    const auto session = makeSession();
    int connectErrors = 0;
    session->setOnConnectError([&](const QString &, const QString &, const QString &) { ++connectErrors; });
    QVERIFY(session->Connect());
    QVERIFY(m_server->waitForFrames(1));

    session->Connect(); // the component answers "already connected": nothing is sent or reported
    QVERIFY(session->connected());
    QTest::qWait(150); // several reconnect ticks: a live session is left alone
    QCOMPARE(m_server->frames().size(), 1);
    QCOMPARE(m_server->connectionsAccepted(), 1);
    QCOMPARE(connectErrors, 0);
    QVERIFY(m_log.isEmpty());
}

void TestLmSocket::firstTickConnectsAndConnectedTicksDoNothing()
{
    pace(1, 170);
    const auto session = makeSession();
    QVERIFY(m_server->waitForFrames(1));
    QTRY_VERIFY(session->connected());
    QCOMPARE(m_log, QStringList{QStringLiteral("[reconnect]")});
    QTRY_VERIFY(!session->reconnectTicking()); // a connected session wakes nothing up
    QTest::qWait(200);
    QCOMPARE(m_log, QStringList{QStringLiteral("[reconnect]")});
    QCOMPARE(m_server->connectionsAccepted(), 1);
    QCOMPARE(m_server->frames(), QStringList{loginFrame(QStringLiteral("U"), 42, 119)});
}

void TestLmSocket::reconnectsAfterClose()
{
    pace(1, 170);
    const auto session = makeSession();
    QVERIFY(session->Connect());
    QVERIFY(m_server->waitForFrames(1));
    // Watched, not just remembered: a fresh component may well be allocated where the freed one was.
    const QPointer<WebSocketComponent> first = session->WebSocket();
    QVERIFY(first);
    QTRY_VERIFY(!session->reconnectTicking()); // so the ticks below must start again on the close

    m_server->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("bye"));
    QVERIFY(m_server->waitForConnections(2));
    QVERIFY(m_server->waitForFrames(2));
    QTRY_VERIFY(session->connected());
    QCOMPARE(m_server->frames().at(1), m_server->frames().at(0)); // the same login again
    QVERIFY(first.isNull() && session->WebSocket());              // on a fresh component
    QCOMPARE(m_log, (QStringList{QStringLiteral("StatusCode: 1000 Description: bye"), QStringLiteral("[reconnect]")}));
    QTRY_VERIFY(!session->reconnectTicking());
}

void TestLmSocket::reconnectWaitsAreDrawnAnew_data()
{
    QTest::addColumn<bool>("offline");
    QTest::addColumn<int>("speedUp");
    QTest::addColumn<int>("low"); // the bounds and the mean of the drawn waits, in the program's ms
    QTest::addColumn<int>("high");
    QTest::addColumn<int>("mean");
    QTest::newRow("online") << false << 20 << 2500 << 7500 << 5000;
    QTest::newRow("offline by the system's word") << true << 150 << 45000 << 75000 << 60000;
}

// Every wait before an attempt, the first after the drop included, is the next draw of the seeded
// generator, so sessions dropped together come back spread: the waits measured at a server that
// drops every attempt follow the draws, and the draws cover the range around their mean.
void TestLmSocket::reconnectWaitsAreDrawnAnew()
{
    QFETCH(bool, offline);
    QFETCH(int, speedUp);
    QFETCH(int, low);
    QFETCH(int, high);
    QFETCH(int, mean);
    constexpr std::uint64_t Seed = 28;
    constexpr int Attempts = 8;
    const auto draw = [offline](Pacing &pacing) {
        return int((offline ? pacing.offlineReconnectWait() : pacing.reconnectWait()).count());
    };

    Pacing reference(Seed);
    double sum = 0;
    int least = high;
    int most = low;
    for (int i = 0; i < 10000; ++i) {
        const int wait = draw(reference);
        sum += wait;
        least = qMin(least, wait);
        most = qMax(most, wait);
    }
    QVERIFY2(least >= low && most <= high, qPrintable(QStringLiteral("%1-%2").arg(least).arg(most)));
    QVERIFY2(least < low + (high - low) / 50 && most > high - (high - low) / 50,
             qPrintable(QStringLiteral("%1-%2").arg(least).arg(most)));
    QVERIFY2(qAbs(sum / 10000 - mean) < mean / 100.0, qPrintable(QString::number(sum / 10000)));

    pace(Seed, speedUp);
    reference = Pacing(Seed);
    const auto session = makeSession();
    session->setOfflinePace(offline);
    QVERIFY(session->Connect());
    QVERIFY(m_server->waitForFrames(1));
    QList<qint64> attempts;
    QElapsedTimer clock;
    clock.start();
    connect(m_server.get(), &FixtureWsServer::tcpConnected, this, [&] { attempts.append(clock.elapsed()); });
    m_server->setStall(true, 0); // from now on every attempt is dropped before its handshake
    attempts.append(clock.elapsed());
    m_server->abort();
    QTRY_VERIFY_WITH_TIMEOUT(attempts.size() > Attempts, high * Attempts * 2 / speedUp);

    // The constructor drew the first wait (and the offline pace another), cancelled by the connect;
    // the drop draws the next.
    reference.reconnectWait();
    if (offline)
        reference.offlineReconnectWait();
    QList<int> measured;
    for (int i = 1; i <= Attempts; ++i) {
        const int expected = draw(reference) / speedUp;
        const int waited = int(attempts.at(i) - attempts.at(i - 1));
        measured.append(waited * speedUp);
        // A timer may fire 5 % early or late, and the attempt itself takes a moment.
        QVERIFY2(waited >= expected * 95 / 100 && waited <= expected * 105 / 100 + 40,
                 qPrintable(QStringLiteral("attempt %1: waited %2 ms, drawn %3 ms").arg(i).arg(waited).arg(expected)));
    }
    const auto [shortest, longest] = std::minmax_element(measured.begin(), measured.end());
    QVERIFY2(*longest - *shortest > (high - low) / 4, qPrintable(QStringLiteral("%1-%2").arg(*shortest).arg(*longest)));
}

void TestLmSocket::closeCodes_data()
{
    QTest::addColumn<int>("how"); // 0: the server closes with the code; 1: the server drops the connection;
                                  // 2: the component reports the code (Qt reads an empty close frame as 1000)
    QTest::addColumn<int>("code");

    QTest::newRow("1000 normal closure") << 0 << 1000;
    QTest::newRow("1001 going away") << 0 << 1001;
    QTest::newRow("1008 policy violation") << 0 << 1008;
    QTest::newRow("1006 dropped without a close") << 1 << 1006;
    QTest::newRow("1005 reported") << 2 << 1005;
    QTest::newRow("1011 reported") << 2 << 1011;
}

void TestLmSocket::closeCodes()
{
    QFETCH(int, how);
    QFETCH(int, code);

    const auto session = makeSession();
    QVERIFY(session->Connect());
    QVERIFY(m_server->waitForFrames(1));

    switch (how) {
    case 0:
        m_server->close(QWebSocketProtocol::CloseCode(code));
        break;
    case 1:
        m_server->abort();
        break;
    default:
        session->WebSocket()->OnDisconnected(session->WebSocket(), code, QString());
        break;
    }
    QTRY_VERIFY(!session->connected());
    const QStringList lines = linesStartingWith(QStringLiteral("StatusCode: "));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.at(0).startsWith(QStringLiteral("StatusCode: %1 Description: ").arg(code)), qPrintable(lines.at(0)));
}

// A server that drops the connection before the handshake: Qt says the remote host closed the
// connection, one of the failures that concern the host (an unresolvable name would be another, but
// asking a resolver would send traffic off this machine). Connect raises it with the session's prefix
// and logs nothing; `words` gets the network layer's own words after the prefix.
void TestLmSocket::connectToStallingServer(QString &words)
{
    m_server->setStall(true, 0);
    endpointsForTests().MessagingUrl = m_server->url();
    const auto session = makeSession();
    QElapsedTimer clock;
    clock.start();
    try {
        session->Connect();
        QFAIL("Connect did not raise");
    } catch (const AppError &error) {
        const QString prefix = QStringLiteral("Falha de conexão com o Socket de mensageria: ");
        QVERIFY2(error.message().startsWith(prefix), qPrintable(error.message()));
        words = error.message().mid(prefix.size());
    }
    QVERIFY(clock.elapsed() < 10000);
    QVERIFY(!session->connected());
    QVERIFY(m_log.isEmpty());
}

void TestLmSocket::hostErrorRaises()
{
    QString words;
    connectToStallingServer(words);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(words.contains(QLatin1String("host"), Qt::CaseInsensitive), qPrintable(words));
}

void TestLmSocket::hostErrorRaisesInPortuguese()
{
    // The program speaks Portuguese, Qt's own texts included: "host" is no longer among the words of a
    // failure that concerns the host, and it still leaves Connect.
    QVERIFY(loadQtTranslation());
    QString words;
    connectToStallingServer(words);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(!words.contains(QLatin1String("host"), Qt::CaseInsensitive), qPrintable(words));
}

void TestLmSocket::otherConnectErrorIsLogged()
{
    endpointsForTests().MessagingUrl = refusedWebSocketUrl();
    const auto session = makeSession();
    QVERIFY(!session->Connect()); // returns normally
    QCOMPARE(m_log, QStringList{QStringLiteral("TLmSocket.Connect=> Connection refused")});
}

void TestLmSocket::otherConnectErrorGoesToCallable()
{
    endpointsForTests().MessagingUrl = refusedWebSocketUrl();
    const auto session = makeSession();
    QStringList received;
    session->setOnConnectError([&](const QString &AMessage, const QString &AInfo1, const QString &AInfo2) {
        received << AMessage << AInfo1 << AInfo2;
    });
    QVERIFY(!session->Connect());
    QCOMPARE(received, (QStringList{QStringLiteral("Connection refused"), QString(), QString()}));
    QVERIFY(m_log.isEmpty());
}

void TestLmSocket::retryCounts()
{
    TLmSocket::timingsForTests().retryPause = 0ms;
    const QString live = m_server->url();
    endpointsForTests().MessagingUrl = refusedWebSocketUrl();
    const auto session = makeSession();
    const QString prefix = QStringLiteral("TLmSocket.SendMessage[error(");
    const auto counts = [&] {
        QList<int> found;
        static const QRegularExpression pattern(QStringLiteral(R"(^TLmSocket\.SendMessage\[error\((\d+)\)\]=>)"));
        for (const QString &line : linesStartingWith(prefix))
            found.append(pattern.match(line).captured(1).toInt());
        return found;
    };

    // Ten failures of one message: counts 0 to 9, then it gives up.
    session->SendMessage(plainMessage(QStringLiteral("a")));
    QCOMPARE(counts(), (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    QCOMPARE(linesStartingWith(prefix).at(0),
             QStringLiteral("TLmSocket.SendMessage[error(0)]=>Cannot send: the websocket is not connected."));
    // Each attempt tried to connect first.
    QCOMPARE(linesStartingWith(QStringLiteral("TLmSocket.Connect=> ")).size(), 10);

    // The next failing send is logged with 10 once and not retried.
    m_log.clear();
    session->SendMessage(plainMessage(QStringLiteral("b")));
    QCOMPARE(counts(), QList<int>{10});

    // A successful send resets the count: the login goes first, then the message.
    endpointsForTests().MessagingUrl = live;
    m_log.clear();
    session->SendMessage(plainMessage(QStringLiteral("c")));
    QVERIFY(m_server->waitForFrames(2));
    QCOMPARE(m_server->frames().at(0), loginFrame(QStringLiteral("U"), 42, 119));
    QVERIFY(m_server->frames().at(1).contains(QLatin1String(R"("message":"c")")));
    QVERIFY(m_log.isEmpty());

    // Failing again starts from 0.
    m_server->close(QWebSocketProtocol::CloseCodeNormal);
    QTRY_VERIFY(!session->connected());
    endpointsForTests().MessagingUrl = refusedWebSocketUrl();
    m_log.clear();
    session->SendMessage(plainMessage(QStringLiteral("d")));
    QCOMPARE(counts(), (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

void TestLmSocket::retryPausesBlock()
{
    TLmSocket::timingsForTests().retryPause = 30ms;
    endpointsForTests().MessagingUrl = refusedWebSocketUrl();
    const auto session = makeSession();
    QElapsedTimer clock;
    clock.start();
    session->SendMessage(plainMessage(QStringLiteral("a")));
    QVERIFY2(clock.elapsed() >= 10 * 30, qPrintable(QString::number(clock.elapsed())));
}

void TestLmSocket::reconnectTickDuringWaitingConnect()
{
    pace(1, 500);
    // The server takes the connection but never answers the handshake, and drops it after 400 ms; Connect
    // waits in its local event loop meanwhile, where reconnect ticks arrive every 10 ms.
    m_server->setStall(true, 400);
    const auto session = makeSession();
    const QPointer<WebSocketComponent> waiting = session->WebSocket();
    QVERIFY(waiting);

    bool looked = false;
    bool sameComponent = false;
    QStringList logDuringWait;
    int tcpDuringWait = -1;
    QTimer::singleShot(250, [&] {
        looked = true;
        sameComponent = session->WebSocket() == waiting;
        logDuringWait = m_log;
        tcpDuringWait = m_server->tcpConnections();
    });
    try {
        session->Connect();
        QFAIL("Connect did not raise");
    } catch (const AppError &error) {
        // Qt: "The remote host closed the connection".
        QVERIFY2(error.message().startsWith(QStringLiteral("Falha de conexão com o Socket de mensageria: ")),
                 qPrintable(error.message()));
    }
    QVERIFY(looked);
    QVERIFY(sameComponent);
    QVERIFY(logDuringWait.isEmpty());
    QCOMPARE(tcpDuringWait, 1);

    // Once Connect has returned, the ticks take over again.
    m_server->setStall(false);
    QVERIFY(m_server->waitForFrames(1));
    QTRY_VERIFY(session->connected());
    QVERIFY(waiting.isNull() && session->WebSocket());
    QCOMPARE(m_log.value(0), QStringLiteral("[reconnect]"));
}

void TestLmSocket::releasedDuringItsOwnConnect()
{
    pace(1, 500);
    // The owner lets go of the session while its Connect waits in the local event loop (the server never
    // answers the handshake, and drops the connection after 400 ms): the session goes once Connect has
    // returned, and nothing of it reaches the owner or the server any more.
    m_server->setStall(true, 400);
    TLmSocket::Ptr session = TLmSocket::create(7, 119, 42, QStringLiteral("U"), 42);
    session->setOnLoginfo([this](const QString &line) { m_log.append(line); });
    const QPointer<WebSocketComponent> component = session->WebSocket();
    QTimer::singleShot(100, [&session] { session.reset(); });
    TLmSocket *const connecting = session.get();
    try {
        connecting->Connect();
        QFAIL("Connect did not raise");
    } catch (const AppError &error) {
        QVERIFY2(error.message().startsWith(QStringLiteral("Falha de conexão com o Socket de mensageria: ")),
                 qPrintable(error.message()));
    }
    QVERIFY(!session);
    QTRY_VERIFY(component.isNull());
    QTest::qWait(100); // ten reconnect intervals
    QCOMPARE(m_server->tcpConnections(), 1);
    QVERIFY(m_log.isEmpty());
}

void TestLmSocket::destroyDisconnectsLiveSession()
{
    auto session = makeSession();
    QVERIFY(session->Connect());
    QVERIFY(m_server->waitForFrames(1));
    session.reset();
    QVERIFY(m_server->waitForCloses(1));
    QCOMPARE(m_server->closeCodes(), QList<int>{1000});
}

void TestLmSocket::destroyUnconnectedSessionSendsNothing()
{
    auto session = makeSession();
    session.reset();
    QTest::qWait(50);
    QCOMPARE(m_server->tcpConnections(), 0);
}

void TestLmSocket::incomingSizeIsBounded_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("fragment"); // 0: the whole message in one frame
    QTest::addColumn<bool>("delivered");
    const int bound = int(WebSocketComponent::MaxIncomingMessageSize);
    QTest::newRow("one frame over the bound") << 2 * bound << 0 << false;
    QTest::newRow("fragments over the bound") << 2 * bound << 64 * 1024 << false;
    QTest::newRow("fragments under the bound") << bound - 1024 << 64 * 1024 << true;
}

void TestLmSocket::incomingSizeIsBounded()
{
    pace(1, 170);
    QFETCH(int, size);
    QFETCH(int, fragment);
    QFETCH(bool, delivered);
    m_server->setOutgoingFrameSize(quint64(fragment));
    const auto session = makeSession();
    QList<int> received;
    session->addReceiveMessage(QStringLiteral("all"),
                               [&](QObject *, const QString &, TtypeMessage, const QString &Amessage) {
                                   received.append(int(Amessage.size()));
                               });
    QVERIFY(session->Connect());
    QVERIFY(m_server->waitForFrames(1));

    m_server->sendText(QString(size, u'x'));
    if (delivered) {
        QTRY_COMPARE(received, QList<int>{size});
        QVERIFY(session->connected());
        QVERIFY(m_server->closeCodes().isEmpty());
        return;
    }
    // The server sees the connection end, but not always the close frame: the client closes with the
    // rest of the message still unread, so TCP may reset the connection and the frame is lost with it.
    // The code the client closed with is in its own log.
    QVERIFY(m_server->waitForCloses(1));
    QVERIFY(received.isEmpty());
    QVERIFY(m_server->waitForConnections(2)); // and in again
    QTRY_VERIFY(session->connected());
    const QStringList closes = linesStartingWith(QStringLiteral("StatusCode: "));
    QCOMPARE(closes.size(), 1);
    QVERIFY2(closes.first().startsWith(QStringLiteral("StatusCode: 1009 ")), qPrintable(closes.first()));
}

// A link that died without a word: the protocol's own ping goes unanswered, the session drops the
// connection and connects anew.
void TestLmSocket::silentServerIsDroppedAndReconnected()
{
    pace(1, 170);
    TLmSocket::timingsForTests().quiet = 100ms;
    TLmSocket::timingsForTests().pongWait = 200ms;
    m_server->setSilent(true);
    auto session = std::make_unique<TLmSocket>(7, 119, 42, QStringLiteral("U"), 42);
    session->setOnLoginfo([this](const QString &line) {
        m_log.append(line);
        if (line.startsWith(QStringLiteral("StatusCode: ")))
            m_server->setSilent(false); // the next connection finds a live server
    });
    QVERIFY(session->Connect());
    QVERIFY(session->connected());
    QCOMPARE(m_server->silentConnections(), 1);

    QTRY_VERIFY_WITH_TIMEOUT(!linesStartingWith(QStringLiteral("StatusCode: ")).isEmpty(), 5000);
    QCOMPARE(linesStartingWith(QStringLiteral("StatusCode: ")),
             QStringList{QStringLiteral("StatusCode: 1006 Description: No answer to a ping within 0.2 s.")});
    QVERIFY(m_server->waitForConnections(1));
    QVERIFY(m_server->waitForFrames(1)); // logged in again
    QTRY_VERIFY(session->connected());
}

// A live server answers the pings by itself: the link stays, quiet period after quiet period.
void TestLmSocket::liveServerAnswersPingsAndStays()
{
    TLmSocket::timingsForTests().quiet = 50ms;
    TLmSocket::timingsForTests().pongWait = 1000ms;
    const auto session = makeSession();
    QVERIFY(session->Connect());
    QVERIFY(m_server->waitForFrames(1));
    session->WebSocket()->Config(QStringLiteral("LogLevel=1")); // the component tells each ping
    const QString ping = QStringLiteral("Nothing received for 0.05 s: ping");
    QTRY_VERIFY(m_log.count(ping) >= 5);
    QVERIFY(session->connected());
    QVERIFY(linesStartingWith(QStringLiteral("StatusCode: ")).isEmpty());
    QCOMPARE(m_server->connectionsAccepted(), 1);
    QCOMPARE(m_server->openConnections(), 1);
}

QTEST_MAIN(TestLmSocket)
#include "tst_lmsocket.moc"
