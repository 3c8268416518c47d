// What TLmSocket does with the text frames the messaging server sends: "ping" answered, everything else
// handed to the registered receive handlers. Frames travel over a real connection to a fixture server.

#include "AppError.h"
#include "FixtureWsServer.h"
#include "Lib/WebSocket.h"
#include "TestSeams.h"
#include "controllers/gw.h"

#include <QTest>

#include <algorithm>
#include <memory>

namespace {

// Marks the end of a test's frames: the next frame the handlers see after the one under test.
const QString kMarker = QStringLiteral("end-of-case");

// One handler invocation as recorder() saw it. The type is kept as an int so that the data table
// can list plain numbers, and -1 matches none of the expected ones. The field order matters,
// because recorder() fills the struct by position.
struct Call
{
    QObject *sender = nullptr;
    QString key;
    int type = -1;
    QString message;
};

} // namespace

// Each test and data row gets its own server and logged-in session from init(). A test registers
// handlers, sends frames through deliver() or straight from the server, then checks three traces:
// m_calls for what handlers received, the server's frames for what the client sent back, and m_log
// for reported errors.
class TestDispatch : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void dispatch_data();
    void dispatch();
    void twoKeysEachCalledOnceWithOwnKey();
    void noHandlerRegistered();
    void handlerErrorStopsTheRemainingHandlers();
    void registry();

private:
    // Created before init() changes the endpoints and released after the session and server are
    // gone.
    std::optional<ScopedEndpoints> m_endpoints;
    // Sends the frame, then the marker, and waits until the handler under "all" has seen the marker.
    bool deliver(const QString &frame);
    // The returned handler writes to this object's m_calls, so it must not be called after the
    // test object is gone.
    TonReceiveMessage recorder(const QString &tag = QString());

    std::unique_ptr<FixtureWsServer> m_server;
    std::unique_ptr<TLmSocket> m_session;
    QList<Call> m_calls;
    QStringList m_log;
};

void TestDispatch::init()
{
    m_endpoints.emplace();
    m_server = std::make_unique<FixtureWsServer>();
    QVERIFY(m_server->listen());
    // The endpoints have to be set before the session connects, and the server has to be listening
    // before its address is taken.
    endpointsForTests().MarkerFile = QStringLiteral("/nonexistent/brevora-test/LM.INI");
    endpointsForTests().MessagingUrl = m_server->url();
    m_calls.clear();
    m_log.clear();
    m_session = std::make_unique<TLmSocket>(1, 119, 42, QStringLiteral("U"), 0);
    // Installed before Connect() so that lines logged while connecting are caught as well.
    m_session->setOnLoginfo([this](const QString &line) { m_log.append(line); });
    QVERIFY(m_session->Connect());
    // The login has to arrive before the frames are cleared. Arriving later, it would be counted
    // as an answer to the frame under test, where the ping row expects exactly one "pong".
    QVERIFY(m_server->waitForFrames(1)); // the login
    m_server->clearFrames();
}

void TestDispatch::cleanup()
{
    // The session goes first: its callbacks write to m_log and m_calls, and its connection leads
    // to the server.
    m_session.reset();
    m_server.reset();
    m_endpoints.reset();
}

// Without a tag the key is recorded as received. With one it becomes "tag:key", so the tag
// "second" under the key "all" gives "second:all", which tells apart handlers registered under the
// same key.
TonReceiveMessage TestDispatch::recorder(const QString &tag)
{
    return
        [this, tag](QObject *ASender, const QString &AKeyValue, TtypeMessage ATtypeMessage, const QString &Amessage) {
            m_calls.append({ASender, tag.isEmpty() ? AKeyValue : tag + QLatin1Char(':') + AKeyValue, int(ATtypeMessage),
                            Amessage});
        };
}

// Frames on one connection arrive in order, so once the marker has been seen the frame before it
// has been handled, even if it reached no handler. A recorder must already be registered, or the
// wait runs out after five seconds and the result is false.
bool TestDispatch::deliver(const QString &frame)
{
    m_server->sendText(frame);
    m_server->sendText(kMarker);
    // Waiting this way keeps the event loop running, which the session needs to receive frames.
    const bool seen = QTest::qWaitFor(
        [this] {
            for (const Call &call : std::as_const(m_calls)) {
                if (call.message == kMarker)
                    return true;
            }
            return false;
        },
        5000);
    // Drop the marker's own calls.
    m_calls.removeIf([](const Call &call) { return call.message == kMarker; });
    return seen;
}

// The numbers under "types" are TtypeMessage values as ints. Plain text, a missing type and a null
// type all give 0, the same as "tmunknow"; a type that names no member gives 255. An empty list
// means that no handler may be called.
void TestDispatch::dispatch_data()
{
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QList<int>>("types");     // one entry per expected handler call
    QTest::addColumn<QString>("message");      // what the handler receives
    QTest::addColumn<QStringList>("sentBack"); // frames the client sends back
    QTest::addColumn<bool>("errorLogged");     // the dispatch reported an error

    const QList<int> none;
    QTest::newRow("ping") << "ping" << none << QString() << QStringList{"pong"} << false;
    QTest::newRow("PING is no ping") << "PING" << QList<int>{0} << "PING" << QStringList() << false;
    QTest::newRow("ping with a space is no ping") << "ping " << QList<int>{0} << "ping " << QStringList() << false;
    QTest::newRow("plain text") << "novo documento" << QList<int>{0} << "novo documento" << QStringList() << false;

    QTest::newRow("tmPublic") << R"({"type":"tmPublic"})" << QList<int>{1} << R"({"type":"tmPublic"})" << QStringList()
                              << false;
    QTest::newRow("TMPUBLIC") << R"({"type":"TMPUBLIC"})" << QList<int>{1} << R"({"type":"TMPUBLIC"})" << QStringList()
                              << false;
    QTest::newRow("tmunknow") << R"({"type":"tmunknow"})" << QList<int>{0} << R"({"type":"tmunknow"})" << QStringList()
                              << false;
    QTest::newRow("tmPrivate") << R"({"type":"tmPrivate"})" << QList<int>{2} << R"({"type":"tmPrivate"})"
                               << QStringList() << false;
    QTest::newRow("TmGroup") << R"({"type":"TmGroup"})" << QList<int>{3} << R"({"type":"TmGroup"})" << QStringList()
                             << false;
    QTest::newRow("tmuser") << R"({"type":"tmuser"})" << QList<int>{4} << R"({"type":"tmuser"})" << QStringList()
                            << false;
    QTest::newRow("tmGetAll") << R"({"type":"tmGetAll"})" << QList<int>{5} << R"({"type":"tmGetAll"})" << QStringList()
                              << false;
    QTest::newRow("public_msg names no member")
        << R"({"type":"public_msg"})" << QList<int>{255} << R"({"type":"public_msg"})" << QStringList() << false;
    // U+017F folds to "s" under Unicode rules; only ASCII letters are compared without case.
    QTest::newRow("non-ASCII letter does not fold") << QStringLiteral(u"{\"type\":\"tmU\u017Fer\"}") << QList<int>{255}
                                                    << R"({"type":"tmU\u017Fer"})" << QStringList() << false;
    // The number 4 is also the value that "tmuser" maps to, yet it gives 255: the type is matched
    // by member name, and "4" is not one.
    QTest::newRow("number type read as text")
        << R"({"type":4})" << QList<int>{255} << R"({"type":4})" << QStringList() << false;
    QTest::newRow("null type: tmUnknow") << R"({"type":null})" << QList<int>{0} << R"({"type":null})" << QStringList()
                                         << false;
    QTest::newRow("empty object") << "{}" << QList<int>{0} << "{}" << QStringList() << false;
    QTest::newRow("spaces and é: compact and escaped")
        << QStringLiteral(u"{ \"type\" : \"tmGroup\" ,\n \"n\" : \"é/x\" , \"v\": [1 , 2.0e3] }") << QList<int>{3}
        << R"({"type":"tmGroup","n":"\u00E9\/x","v":[1,2.0e3]})" << QStringList() << false;

    // These four are valid JSON but not objects. They reach no handler, get no reply and leave an
    // error in the log. The quoted "ping" shows that the ping check looks at the raw frame, quotes
    // included.
    QTest::newRow("array reaches no handler") << "[1,2]" << none << QString() << QStringList() << true;
    QTest::newRow("number reaches no handler") << "42" << none << QString() << QStringList() << true;
    QTest::newRow("string reaches no handler") << R"("ping")" << none << QString() << QStringList() << true;
    QTest::newRow("null reaches no handler") << "null" << none << QString() << QStringList() << true;
}

void TestDispatch::dispatch()
{
    QFETCH(QString, frame);
    QFETCH(QList<int>, types);
    QFETCH(QString, message);
    QFETCH(QStringList, sentBack);
    QFETCH(bool, errorLogged);

    // Registered before deliver(), which depends on a handler to see the marker.
    m_session->addReceiveMessage(QStringLiteral("all"), recorder());
    QVERIFY(deliver(frame));

    QCOMPARE(m_calls.size(), types.size());
    for (int i = 0; i < types.size(); ++i) {
        QCOMPARE(m_calls.at(i).type, types.at(i));
        QCOMPARE(m_calls.at(i).message, message);
        QCOMPARE(m_calls.at(i).key, QStringLiteral("all"));
        // The sender is the session's socket object, not the session itself.
        QCOMPARE(m_calls.at(i).sender, static_cast<QObject *>(m_session->WebSocket()));
    }
    // Anything sent back went out before the marker was handled; give it the time to arrive.
    if (sentBack.isEmpty())
        QTest::qWait(50);
    else
        QVERIFY(m_server->waitForFrames(int(sentBack.size())));
    // Comparing the whole list also catches replies that were not expected.
    QCOMPARE(m_server->frames(), sentBack);
    const bool logged = std::any_of(m_log.cbegin(), m_log.cend(), [](const QString &line) {
        return line.startsWith(QLatin1String("OnDataIn: Invalid class typecast"));
    });
    // Works both ways: a logged typecast error fails the rows that expect none.
    QCOMPARE(logged, errorLogged);
    // Even a frame that caused an error must leave the connection open.
    QVERIFY(m_session->connected());
}

void TestDispatch::twoKeysEachCalledOnceWithOwnKey()
{
    m_session->addReceiveMessage(QStringLiteral("all"), recorder());
    m_session->addReceiveMessage(QStringLiteral("other"), recorder());
    QVERIFY(deliver(QStringLiteral(R"({"type":"tmUser"})")));
    QStringList keys;
    for (const Call &call : std::as_const(m_calls)) {
        QCOMPARE(call.type, 4);
        keys.append(call.key);
    }
    // Sorted because the order in which handlers run is not part of what is tested. Exactly two
    // entries means that each handler ran once.
    keys.sort();
    QCOMPARE(keys, (QStringList{"all", "other"}));
}

void TestDispatch::noHandlerRegistered()
{
    // Nothing registered: a JSON message is dropped, a ping is still answered. A handler added last
    // tells when the server's frames have all been handled.
    m_server->sendText(QStringLiteral(R"({"type":"tmPublic"})"));
    // Sent after the JSON message, so its "pong" proves that the message had already been
    // processed when the handler is added below.
    m_server->sendText(QStringLiteral("ping"));
    QVERIFY(m_server->waitForFrames(1));
    QCOMPARE(m_server->frames(), QStringList{QStringLiteral("pong")});
    m_session->addReceiveMessage(QStringLiteral("all"), recorder());
    QVERIFY(deliver(QStringLiteral("after")));
    // Only "after" is recorded: the earlier tmPublic message was dropped, not kept for handlers
    // added later.
    QCOMPARE(m_calls.size(), 1);
    QCOMPARE(m_calls.at(0).message, QStringLiteral("after"));
    QVERIFY(m_log.isEmpty());
}

void TestDispatch::handlerErrorStopsTheRemainingHandlers()
{
    // Two failing handlers: whichever runs first stops the other, so exactly one runs per message.
    int calls = 0;
    // The handlers hold a reference to the local counter, so both are removed further down, before
    // the function ends.
    const auto failing = [&calls](QObject *, const QString &AKeyValue, TtypeMessage, const QString &) {
        ++calls;
        throw AppError(QStringLiteral("handler %1 failed").arg(AKeyValue));
    };
    m_session->addReceiveMessage(QStringLiteral("a"), failing);
    m_session->addReceiveMessage(QStringLiteral("b"), failing);
    m_server->sendText(QStringLiteral(R"({"type":"tmPublic"})"));
    // These handlers record nothing in m_calls, so the log line is the sign that one has run.
    QVERIFY(QTest::qWaitFor([&] { return !m_log.isEmpty(); }, 5000));
    // Gives a second handler time to show up before the counts are checked.
    QTest::qWait(50);
    QCOMPARE(calls, 1);
    QCOMPARE(m_log.size(), 1);
    // Start and end are checked apart because either handler may run first: the line reads
    // "OnDataIn: handler a failed" or the same with b.
    QVERIFY2(m_log.at(0).startsWith(QLatin1String("OnDataIn: handler ")), qPrintable(m_log.at(0)));
    QVERIFY(m_log.at(0).endsWith(QLatin1String(" failed")));

    // The session and the connection carry on: the next message is dispatched again.
    m_session->removeReceiveMessage(QStringLiteral("a"));
    m_session->removeReceiveMessage(QStringLiteral("b"));
    m_session->addReceiveMessage(QStringLiteral("all"), recorder());
    QVERIFY(deliver(QStringLiteral("next")));
    QCOMPARE(m_calls.size(), 1);
    QVERIFY(m_session->connected());
}

void TestDispatch::registry()
{
    // Three additions under two distinct keys leave two entries, since keys are case-sensitive and
    // a repeated key replaces its handler.
    m_session->addReceiveMessage(QStringLiteral("all"), recorder(QStringLiteral("first")));
    m_session->addReceiveMessage(QStringLiteral("all"), recorder(QStringLiteral("second"))); // replaces
    m_session->addReceiveMessage(QStringLiteral("ALL"), recorder(QStringLiteral("upper")));  // another key
    m_session->removeReceiveMessage(QStringLiteral("absent"));                               // no effect
    QCOMPARE(m_session->onReceiveMessages().size(), 2);
    QVERIFY(m_session->onReceiveMessages().contains(QStringLiteral("ALL")));

    QVERIFY(deliver(QStringLiteral("x")));
    QStringList keys;
    for (const Call &call : std::as_const(m_calls))
        keys.append(call.key);
    keys.sort();
    // No "first:all" here: the replaced handler is no longer called.
    QCOMPARE(keys, (QStringList{"second:all", "upper:ALL"}));

    m_session->removeReceiveMessage(QStringLiteral("ALL"));
    QCOMPARE(m_session->onReceiveMessages().size(), 1);
    // The property is the registry itself.
    m_session->onReceiveMessages().remove(QStringLiteral("all"));
    // Holds only if onReceiveMessages() gives access to the session's own container; removing from
    // a copy would leave the entry in place.
    QVERIFY(m_session->onReceiveMessages().isEmpty());
}

QTEST_MAIN(TestDispatch)
#include "tst_dispatch.moc"
