// The WebSocket component over QWebSocket: blocking Connect, events, errors escaping handlers, release
// from inside its own stack, and settings.

#include "AppError.h"
#include "FixtureWsServer.h"
#include "LoopbackHelpers.h"
#include "WebSocketComponent.h"

#include <QPointer>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// Keeps events as text lines in order of arrival, so a test can compare a whole sequence at once.
// The handlers write through this object's address, so a copy of it would not receive later
// events.
struct Events
{
    QStringList seen; // "connected", "disconnected <code>", "data <text>", "error <code> <text>", "log <text>"

    void attach(WebSocketComponent &component)
    {
        component.OnConnected = [this](QObject *, int, const QString &) { seen << QStringLiteral("connected"); };
        component.OnDisconnected = [this](QObject *, int code, const QString &) {
            seen << QStringLiteral("disconnected %1").arg(code);
        };
        component.OnDataIn = [this](QObject *, int, const QString &text, const QByteArray &, bool) {
            seen << QStringLiteral("data ") + text;
        };
        component.OnError = [this](QObject *, int code, const QString &text) {
            seen << QStringLiteral("error %1 %2").arg(code).arg(text);
        };
        component.OnLog = [this](QObject *, int, const QString &text, const QString &) {
            seen << QStringLiteral("log ") + text;
        };
    }
    // Matches from the start of the line, so "connected" does not pick up "disconnected 1000". The
    // order is kept, and no match gives an empty list.
    QStringList starting(const QString &prefix) const
    {
        QStringList found;
        for (const QString &line : seen) {
            if (line.startsWith(prefix))
                found << line;
        }
        return found;
    }
};

} // namespace

class TestWebSocketComponent : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void connectReturnsAfterOnConnected();
    void secondConnectRaises();
    void connectFailures_data();
    void connectFailures();
    void connectTimesOut();
    void sendText();
    void closes_data();
    void closes();
    void handlerErrorsGoToOnError_data();
    void handlerErrorsGoToOnError();
    void failingOnErrorIsDropped();
    void releaseInsideOwnEvent();
    void releaseWhileConnectWaits();
    void settings();
    void logLines();

private:
    // Made anew for each test and each data row, so its counts of connections, frames and closes
    // start fresh.
    std::unique_ptr<FixtureWsServer> m_server;
};

void TestWebSocketComponent::init()
{
    m_server = std::make_unique<FixtureWsServer>();
    // A failed check in init makes Qt Test skip the test function, so no test runs against a
    // server that is not listening.
    QVERIFY(m_server->listen());
}

void TestWebSocketComponent::cleanup()
{
    // Runs after the test function has returned, when its local components have already been
    // released.
    m_server.reset();
}

void TestWebSocketComponent::connectReturnsAfterOnConnected()
{
    const WebSocketComponent::Ptr component = WebSocketComponent::create();
    bool delivered = false;
    QObject *sender = nullptr;
    component->OnConnected = [&](QObject *ASender, int, const QString &) {
        delivered = true;
        sender = ASender;
    };
    component->Connect(m_server->url());
    // Checked without running the event loop in between, so the handler must have run before
    // Connect returned.
    QVERIFY(delivered);
    QCOMPARE(sender, static_cast<QObject *>(component.get()));
    QVERIFY(component->isConnected());
    QVERIFY(m_server->waitForConnections(1));
}

void TestWebSocketComponent::secondConnectRaises()
{
    const WebSocketComponent::Ptr component = WebSocketComponent::create();
    component->Connect(m_server->url());
    try {
        component->Connect(m_server->url());
        QFAIL("the second Connect did not raise");
    } catch (const AppError &error) {
        QVERIFY2(error.message().contains(QLatin1String("the websocket is already connected")),
                 qPrintable(error.message()));
    }
    QVERIFY(component->isConnected());
    // Gives a wrongly opened second connection time to reach the server before the count is taken.
    QTest::qWait(50);
    QCOMPARE(m_server->connectionsAccepted(), 1);
}

// Qt Test calls this before init has made the server, so the fixture's address cannot be a row
// value. An empty url marks that case and the test fills it in.
void TestWebSocketComponent::connectFailures_data()
{
    QTest::addColumn<QString>("url");     // empty: the fixture server, dropping connections at once
    QTest::addColumn<QString>("message"); // Qt's own wording
    QTest::newRow("refused") << refusedWebSocketUrl() << "Connection refused";
    QTest::newRow("dropped before the handshake") << QString() << "The remote host closed the connection";
    QTest::newRow("not a URL") << "ws://a b"
                               << "Invalid URL.";
}

void TestWebSocketComponent::connectFailures()
{
    QFETCH(QString, url);
    QFETCH(QString, message);
    if (url.isEmpty()) {
        // Must be set before Connect, since it governs how the server treats the incoming
        // connection.
        m_server->setStall(true, 0);
        url = m_server->url();
    }
    const WebSocketComponent::Ptr component = WebSocketComponent::create();
    Events events;
    events.attach(*component);
    try {
        component->Connect(url);
        QFAIL("Connect did not raise");
    } catch (const AppError &error) {
        // Compared in full, so a Qt release that words these errors differently would fail here.
        QCOMPARE(error.message(), message);
    }
    QVERIFY(!component->isConnected());
    // Lets events that are still queued arrive, so a late OnDisconnected or OnError would show up
    // in the record.
    QTest::qWait(20);
    // Connect reports the failure itself: no event for a connection that never opened.
    QCOMPARE(events.seen, QStringList());
}

void TestWebSocketComponent::connectTimesOut()
{
    // The stall has to outlast the timeout set below; otherwise the attempt could end with a
    // different error than the timeout.
    m_server->setStall(true, 5000);
    const WebSocketComponent::Ptr component = WebSocketComponent::create();
    component->setTimeout(1);
    try {
        component->Connect(m_server->url());
        QFAIL("Connect did not raise");
    } catch (const AppError &error) {
        QVERIFY2(error.message().startsWith(QLatin1String("Timeout")), qPrintable(error.message()));
    }
    QVERIFY(!component->isConnected());
}

void TestWebSocketComponent::sendText()
{
    const WebSocketComponent::Ptr component = WebSocketComponent::create();
    try {
        component->SendText(QStringLiteral("x"));
        QFAIL("SendText did not raise");
    } catch (const AppError &error) {
        QCOMPARE(error.message(), QStringLiteral("Cannot send: the websocket is not connected."));
    }
    component->Connect(m_server->url());
    // The accented letter shows that text survives the trip as UTF-8, which plain ASCII would not
    // reveal.
    component->SendText(QStringLiteral(u"olá"));
    QVERIFY(m_server->waitForFrames(1));
    // Exactly one frame: the rejected "x" must not have been kept and sent once the connection
    // opened.
    QCOMPARE(m_server->frames(), QStringList{QStringLiteral(u"olá")});
}

// Code 1006 is reserved for a connection that ended without a close frame and is never sent
// itself. Dropping and Interrupt therefore expect it on both sides, while Disconnect goes through
// the closing handshake with 1000.
void TestWebSocketComponent::closes_data()
{
    QTest::addColumn<int>("how"); // 0: the server closes with the code; 1: the server drops; 2: Disconnect;
                                  // 3: Interrupt
    QTest::addColumn<int>("clientCode");
    QTest::addColumn<int>("serverCode");
    QTest::newRow("server closes 1000") << 0 << 1000 << 1000;
    QTest::newRow("server closes 1001") << 0 << 1001 << 1001;
    QTest::newRow("server closes 4000") << 0 << 4000 << 4000;
    QTest::newRow("server drops") << 1 << 1006 << 1006;
    QTest::newRow("Disconnect") << 2 << 1000 << 1000;
    QTest::newRow("Interrupt") << 3 << 1006 << 1006;
}

void TestWebSocketComponent::closes()
{
    QFETCH(int, how);
    QFETCH(int, clientCode);
    QFETCH(int, serverCode);
    const WebSocketComponent::Ptr component = WebSocketComponent::create();
    Events events;
    events.attach(*component);
    component->Connect(m_server->url());
    // Connect can return before the server has registered its side, and the server needs the
    // connection before it can close or drop it.
    QVERIFY(m_server->waitForConnections(1));
    switch (how) {
    case 0:
        // Here serverCode is also the input: the server sends it, and both ends must then report
        // it.
        m_server->close(QWebSocketProtocol::CloseCode(serverCode));
        break;
    case 1:
        m_server->abort();
        break;
    case 2:
        component->Disconnect();
        break;
    default:
        component->Interrupt();
        break;
    }
    // The close arrives through the event loop, so this keeps polling. Comparing the whole list
    // also rejects a second disconnect already recorded.
    QTRY_COMPARE(events.starting(QStringLiteral("disconnected")),
                 QStringList{QStringLiteral("disconnected %1").arg(clientCode)});
    // Each end finishes closing on its own, so the server is waited for separately.
    QVERIFY(m_server->waitForCloses(1));
    QCOMPARE(m_server->closeCodes(), QList<int>{serverCode});
    QVERIFY(!component->isConnected());
}

// The expected text is the name of the failing handler followed by the error's message. An object
// that is no exception has no message and gets a fixed text.
void TestWebSocketComponent::handlerErrorsGoToOnError_data()
{
    QTest::addColumn<int>("kind"); // 0: AppError; 1: another std::exception; 2: not an exception class
    QTest::addColumn<QString>("description");
    QTest::newRow("AppError") << 0 << QStringLiteral(u"OnDataIn: falhou ção");
    QTest::newRow("std::exception") << 1 << "OnDataIn: bad thing";
    QTest::newRow("anything else") << 2 << "OnDataIn: unknown error";
}

void TestWebSocketComponent::handlerErrorsGoToOnError()
{
    QFETCH(int, kind);
    QFETCH(QString, description);
    const WebSocketComponent::Ptr component = WebSocketComponent::create();
    // Both handlers append here, so one comparison proves the order: the first text, the report of
    // its failure, then the second text.
    QStringList received;
    QList<int> codes;
    component->OnError = [&](QObject *, int code, const QString &text) {
        codes << code;
        received << text;
    };
    component->OnDataIn = [&](QObject *, int, const QString &text, const QByteArray &, bool) {
        received << text;
        if (text != QLatin1String("first"))
            return;
        if (kind == 0)
            throw AppError(QStringLiteral(u"falhou ção"));
        if (kind == 1)
            throw std::runtime_error("bad thing");
        // An int does not derive from std::exception, so only a catch-all in the component can
        // stop it.
        throw 42;
    };
    component->Connect(m_server->url());
    QVERIFY(m_server->waitForConnections(1));
    m_server->sendText(QStringLiteral("first"));
    // Sent without waiting for the first, so it shows that the failure did not cost the message
    // behind it.
    m_server->sendText(QStringLiteral("second"));
    // The error stays inside the component; the connection and later events go on.
    QTRY_COMPARE(received, (QStringList{QStringLiteral("first"), description, QStringLiteral("second")}));
    QCOMPARE(codes, QList<int>{WebSocketComponent::EventHandlerError});
    QVERIFY(component->isConnected());
}

// An OnError that throws must not be reported to OnError again, which would repeat without end.
// Two messages each fail once, so the count must be 2; more would mean that its own failure was
// passed back to it.
void TestWebSocketComponent::failingOnErrorIsDropped()
{
    const WebSocketComponent::Ptr component = WebSocketComponent::create();
    int errors = 0;
    QStringList data;
    component->OnError = [&](QObject *, int, const QString &) {
        ++errors;
        throw AppError(QStringLiteral("again"));
    };
    component->OnDataIn = [&](QObject *, int, const QString &text, const QByteArray &, bool) {
        data << text;
        throw AppError(QStringLiteral("boom"));
    };
    component->Connect(m_server->url());
    QVERIFY(m_server->waitForConnections(1));
    m_server->sendText(QStringLiteral("a"));
    m_server->sendText(QStringLiteral("b"));
    QTRY_COMPARE(data, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    QCOMPARE(errors, 2); // once per failing OnDataIn, never for its own failure
    QVERIFY(component->isConnected());
}

void TestWebSocketComponent::releaseInsideOwnEvent()
{
    WebSocketComponent::Ptr owner = WebSocketComponent::create();
    // QPointer does not own the object and becomes null when it is destroyed, so it can watch the
    // release without delaying it.
    QPointer<WebSocketComponent> watch(owner.get());
    int data = 0;
    bool stillThereAfterRelease = false;
    owner->OnDataIn = [&](QObject *, int, const QString &, const QByteArray &, bool) {
        ++data;
        owner.reset(); // the owner lets go from inside the component's own event
        // This still uses the lambda's captures after the release, so the component has to keep
        // the running handler alive as well as itself until the handler returns.
        stillThereAfterRelease = !watch.isNull();
    };
    owner->Connect(m_server->url());
    QVERIFY(m_server->waitForConnections(1));
    m_server->sendText(QStringLiteral("a"));
    // Follows a message whose handler releases the component, so it would raise data to 2 if the
    // handlers were still attached.
    m_server->sendText(QStringLiteral("b"));
    QTRY_VERIFY(watch.isNull()); // gone once its stack has unwound
    QVERIFY(stillThereAfterRelease);
    QCOMPARE(data, 1); // the handlers were detached at release
    // Releasing the component must also end the connection, without a call to Disconnect.
    QVERIFY(m_server->waitForCloses(1));
}

void TestWebSocketComponent::releaseWhileConnectWaits()
{
    // Keeps the handshake open well beyond the 100 ms timer, so the release happens while Connect
    // is still waiting.
    m_server->setStall(true, 5000);
    WebSocketComponent::Ptr owner = WebSocketComponent::create();
    // Owner is null once the timer has fired; this names the same object without sharing
    // ownership.
    WebSocketComponent *const component = owner.get();
    QPointer<WebSocketComponent> watch(component);
    bool aliveDuringWait = false;
    // Must be armed before Connect, which blocks. It can fire during the call because Connect runs
    // an event loop of its own.
    QTimer::singleShot(100, [&] {
        owner.reset(); // while Connect waits in its local loop
        aliveDuringWait = !watch.isNull();
    });
    try {
        component->Connect(m_server->url());
        QFAIL("Connect did not raise");
    } catch (const AppError &error) {
        QCOMPARE(error.message(), QStringLiteral("The connection attempt was interrupted."));
    }
    QVERIFY(aliveDuringWait);
    // Connect has to leave its stack by raising before the object may go, so the destruction is
    // awaited here.
    QTRY_VERIFY(watch.isNull());
}

// Config reads a setting when given a name and sets it when given name=value, returning an empty
// string then. Names ignore case, and an unknown one gives an empty string instead of raising.
void TestWebSocketComponent::settings()
{
    const WebSocketComponent::Ptr component = WebSocketComponent::create();
    QCOMPARE(component->Timeout(), 60);
    QCOMPARE(component->Config(QStringLiteral("LogLevel")), QStringLiteral("0"));
    QCOMPARE(component->Config(QStringLiteral("LogLevel=2")), QString());
    QCOMPARE(component->Config(QStringLiteral("loglevel")), QStringLiteral("2"));
    QCOMPARE(component->Config(QStringLiteral("Unknown")), QString());

    component->Connect(m_server->url());
    // Timeout and LogLevel both differ from their defaults at this point, and a connection is
    // open, so the checks after Reset show that all three were really changed.
    component->setTimeout(5);
    component->Reset();
    QCOMPARE(component->Timeout(), 60);
    QCOMPARE(component->Config(QStringLiteral("LogLevel")), QStringLiteral("0"));
    QVERIFY(!component->isConnected());
}

void TestWebSocketComponent::logLines()
{
    const WebSocketComponent::Ptr component = WebSocketComponent::create();
    Events events;
    events.attach(*component);
    component->Connect(m_server->url());
    QCOMPARE(events.starting(QStringLiteral("log")), QStringList()); // LogLevel 0: silent
    component->Disconnect();
    // The close must be complete before the next Connect. Otherwise that call could be refused as
    // already connected, or a late disconnect line could land in the cleared record.
    QTRY_VERIFY(!events.starting(QStringLiteral("disconnected")).isEmpty());

    component->Config(QStringLiteral("LogLevel=1"));
    events.seen.clear();
    component->Connect(m_server->url());
    // Compares the whole record: the log line about success comes before OnConnected, and all
    // three entries are there when Connect returns.
    QCOMPARE(events.seen, (QStringList{QStringLiteral("log Connecting to ") + m_server->url(),
                                       QStringLiteral("log Connected"), QStringLiteral("connected")}));
}

QTEST_MAIN(TestWebSocketComponent)
#include "tst_websocketcomponent.moc"
