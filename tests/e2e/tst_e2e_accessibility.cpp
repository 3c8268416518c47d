/*
 * Drives the program end to end and reads its popup back through the accessibility bus over D-Bus.
 * initTestCase builds what both tests share, in dependency order: display, session bus,
 * accessibility bus, then the event subscription that feeds the log. init and cleanup give each
 * test or data row its own servers and program. A test sets the document answer, starts the
 * program, finds the popup by polling the tree from the registry's root, and then reads states,
 * triggers checks or presses an action. Tree reads are blocking calls, while the "showing" signals
 * arrive through the event loop, so counts in the log are current only after a wait.
 */
#include "FixtureHttpServer.h"
#include "FixtureWsServer.h"
#include "PrivateBus.h"
#include "ProgramRun.h"
#include "X11Session.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

namespace {

// An object of the accessibility tree: the bus name of its application and its path there.
struct Node
{
    QString service;
    QString path;
    // Both parts count, since a path is unique only within one application. QList::count in
    // showings() and the popup comparison in the burst loop rely on this operator.
    bool operator==(const Node &other) const { return service == other.service && path == other.path; }
};

// AT-SPI's roles (AtspiRole) and state bits (AtspiStateType).
constexpr uint RoleAlert = 2;
constexpr uint RoleLink = 88;
// These are bit numbers, not masks; hasState() turns them into a word and a bit.
constexpr int StateActive = 1;
constexpr int StateFocused = 12;
constexpr int StateShowing = 25;

} // namespace

// What a screen reader hears of the signals the tree sends: here, each "showing" of an object.
class ShowingLog : public QObject
{
    Q_OBJECT

public:
    // Kept in order of arrival with repeats, because the number of times a node occurs is what the
    // tests measure.
    QList<Node> shown;

public slots:
    void stateChanged(const QDBusMessage &message)
    {
        // The arguments start with the state's name and its new value, 1 for set and 0 for
        // cleared. value() yields an empty variant for a missing argument, so a shorter message is
        // simply not recorded.
        const QList<QVariant> arguments = message.arguments();
        if (arguments.value(0).toString() == QLatin1String("showing") && arguments.value(1).toInt() == 1)
            shown.append({message.service(), message.path()});
    }
};

// The real program on a private display, with a private session bus on which the accessibility bus
// of at-spi2-core runs (its launcher and its registry), as a Linux desktop with a screen reader has
// them. The test plays the screen reader: it registers for the events, reads the tree and presses
// actions over D-Bus. The test also plays the document API and the messaging server.
class TestAccessibility : public QObject
{
    Q_OBJECT

    std::unique_ptr<X11Session> session;
    // Must outlive the launcher and the program, which both get its address in their environment.
    std::unique_ptr<PrivateBus> sessionBus;
    QTemporaryDir runtimeDir;
    std::unique_ptr<QProcess> launcher;
    // Empty until initTestCase has learnt the bus address. call() dereferences it unchecked, so no
    // tree helper may run before that.
    std::optional<QDBusConnection> a11y;
    ShowingLog log;
    std::unique_ptr<FixtureHttpServer> documents;
    std::unique_ptr<FixtureWsServer> messaging;
    std::unique_ptr<ProgramRun> program;

    static constexpr char DemoSettings[] = "[CONFIG]\nLOGIN=demo\nESTADO=SP\nCITY=3550308\nENTIDADE=1001\n";
    static const QString Registry;
    static const QString AccessibleInterface;
    static const QString WebApp;

    // Blocks for up to 5 seconds. A failure comes back as a message of another type than
    // ReplyMessage, which callers must look at where the difference matters.
    QDBusMessage call(const Node &node, const QString &interface, const QString &method,
                      const QList<QVariant> &arguments = {}) const
    {
        QDBusMessage message = QDBusMessage::createMethodCall(node.service, node.path, interface, method);
        message.setArguments(arguments);
        return a11y->call(message, QDBus::Block, 5000);
    }

    // Get wraps the value in a D-Bus variant, which is unwrapped here. A reply that holds none
    // gives an invalid QVariant, read by the callers as an empty string or 0.
    QVariant property(const Node &node, const QString &interface, const QString &name) const
    {
        const QDBusMessage reply =
            call(node, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), {interface, name});
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }

    QString name(const Node &node) const
    {
        return property(node, AccessibleInterface, QStringLiteral("Name")).toString();
    }
    QString description(const Node &node) const
    {
        return property(node, AccessibleInterface, QStringLiteral("Description")).toString();
    }
    // A reply without a number gives 0, which equals neither of the roles searched for.
    uint role(const Node &node) const
    {
        return call(node, AccessibleInterface, QStringLiteral("GetRole")).arguments().value(0).toUInt();
    }
    bool hasState(const Node &node, int state) const
    {
        const QDBusArgument bits =
            call(node, AccessibleInterface, QStringLiteral("GetState")).arguments().value(0).value<QDBusArgument>();
        QList<uint> words;
        bits >> words;
        // The state set arrives as two 32-bit words, low word first. For StateShowing, 25 / 32
        // picks word 0 and 25 % 32 picks bit 25; a state numbered 40 would be bit 8 of word 1. A
        // list of any other length counts as "not set".
        return words.size() == 2 && (words.at(state / 32) & (1u << (state % 32)));
    }

    QList<Node> children(const Node &node) const
    {
        QList<Node> found;
        const QDBusMessage reply = call(node, AccessibleInterface, QStringLiteral("GetChildren"));
        // An object can go away between two calls. Treating an error as "no children" lets a
        // search carry on with the rest of the tree.
        if (reply.type() != QDBusMessage::ReplyMessage)
            return found;
        const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
        // The reply is read as a stream of (bus name, path) structures. Each read moves the
        // position on, so the begin and end calls must pair up and the fields must be taken in
        // this order.
        list.beginArray();
        while (!list.atEnd()) {
            QString service;
            QDBusObjectPath path;
            list.beginStructure();
            list >> service >> path;
            list.endStructure();
            found.append({service, path.path()});
        }
        list.endArray();
        return found;
    }

    // The program's popup that shows, found from the desktop's root: an alert to AT-SPI.
    std::optional<Node> showingPopup() const
    {
        // The registry's root has the applications as children, and their children are the
        // top-level windows. The search stops at that level and returns the first match.
        for (const Node &application : children({Registry, QStringLiteral("/org/a11y/atspi/accessible/root")}))
            for (const Node &window : children(application))
                if (role(window) == RoleAlert && hasState(window, StateShowing))
                    return window;
        return std::nullopt;
    }

    // Looks at least once, even with a timeout of 0. The clock is read only between searches, so
    // slow calls can stretch the wait beyond timeoutMs.
    std::optional<Node> waitForPopup(int timeoutMs) const
    {
        QElapsedTimer clock;
        clock.start();
        do {
            if (const auto found = showingPopup())
                return found;
            // Waiting in the event loop rather than sleeping lets the signals reach the log
            // meanwhile.
            QTest::qWait(100);
        } while (clock.elapsed() < timeoutMs);
        return std::nullopt;
    }

    // The part of the popup with this role and name, anywhere below it.
    std::optional<Node> part(const Node &popup, uint partRole, const QString &partName) const
    {
        // Depth first: a child is tested before what lies below it, and the first match wins. The
        // popup itself is not tested. The name must match exactly.
        for (const Node &child : children(popup)) {
            if (role(child) == partRole && name(child) == partName)
                return child;
            if (const auto below = part(child, partRole, partName))
                return below;
        }
        return std::nullopt;
    }

    int showings(const Node &node) const { return int(log.shown.count(node)); }

    // The extra fields go in just before the closing brace, so they must begin with a comma.
    // answer(1) gives {"total":1,"name":"Maria"}.
    void answer(int total, const QByteArray &extra = {})
    {
        documents->answer(QStringLiteral("/api/v1/notification"), 200,
                          "{\"total\":" + QByteArray::number(total) + ",\"name\":\"Maria\"" + extra + "}");
    }

    // A frame from the messaging server runs a check; answers once the check has asked.
    bool check()
    {
        // Read before the frame is sent, so that the request it causes is sure to raise the count
        // above this value. Set the answer before calling check(), as the request may come at
        // once.
        const int before = documents->requestCount();
        messaging->sendText(QStringLiteral(R"({"type":"tmPublic","message":"Novo documento"})"));
        QElapsedTimer clock;
        clock.start();
        while (documents->requestCount() == before && clock.elapsed() < 5000)
            QTest::qWait(20);
        QTest::qWait(300); // its popup is drawn and told
        return documents->requestCount() > before;
    }

    void startProgram()
    {
        program = std::make_unique<ProgramRun>(*session);
        program->writeConfig(DemoSettings);
        // The program has to be on the same session bus as the launcher, since that is where the
        // accessibility bus is looked up.
        program->setEnvironmentValue(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionBus->address());
        program->setEnvironmentValue(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());
        // Makes Qt build its accessibility tree without waiting for the desktop to report an
        // active screen reader.
        program->setEnvironmentValue(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        QVERIFY(program->start());
    }

private slots:
    void initTestCase()
    {
        session = std::make_unique<X11Session>();
        QVERIFY2(session->isReady(), "Xvfb with icewm did not start");
        sessionBus = std::make_unique<PrivateBus>();
        QVERIFY2(sessionBus->isRunning(), qPrintable(sessionBus->errorString()));
        QVERIFY(runtimeDir.isValid());

        // The accessibility bus, as a desktop session starts it; its socket goes to the private
        // runtime folder, not to the user's own.
        const QString launcherPath = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
        QVERIFY2(QFileInfo::exists(launcherPath), "at-spi2-core is not installed");
        launcher = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionBus->address());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());
        // Without it the launcher cannot reach the display the test run itself was started from.
        environment.remove(QStringLiteral("DISPLAY"));
        launcher->setProcessEnvironment(environment);
        launcher->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        launcher->start(launcherPath, {QStringLiteral("--launch-immediately")});
        QVERIFY(launcher->waitForStarted(5000));

        QDBusConnection bus = QDBusConnection::connectToBus(sessionBus->address(), QStringLiteral("session"));
        QVERIFY(bus.isConnected());
        QString address;
        QElapsedTimer clock;
        clock.start();
        // A started process has not necessarily claimed its bus name yet. Until it has, GetAddress
        // fails, the address stays empty and the loop asks again.
        while (address.isEmpty() && clock.elapsed() < 10000) {
            const QDBusMessage reply =
                bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                        QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
                         QDBus::Block, 2000);
            if (reply.type() == QDBusMessage::ReplyMessage)
                address = reply.arguments().value(0).toString();
            if (address.isEmpty())
                QTest::qWait(100);
        }
        QVERIFY2(!address.isEmpty(), "the accessibility bus did not come up");
        a11y = QDBusConnection::connectToBus(address, QStringLiteral("a11y"));
        QVERIFY2(a11y->isConnected(), qPrintable(address + QLatin1String(": ") + a11y->lastError().message()));

        // As a screen reader does: applications send the events someone listens to.
        const QDBusMessage registered =
            call({Registry, QStringLiteral("/org/a11y/atspi/registry")}, QStringLiteral("org.a11y.atspi.Registry"),
                 QStringLiteral("RegisterEvent"),
                 {QStringLiteral("object:state-changed:showing"), QStringList(), QString()});
        QVERIFY2(registered.type() == QDBusMessage::ReplyMessage, qPrintable(registered.errorMessage()));
        // The empty service and path match any sender, so the log hears programs that start later.
        // The slot takes the whole message because it needs the sender and path as well as the
        // arguments.
        QVERIFY(a11y->connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
                              QStringLiteral("StateChanged"), &log, SLOT(stateChanged(QDBusMessage))));
    }

    void init()
    {
        session->run(QStringLiteral("xdotool"),
                     {QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")});
        // The log outlives each program, so showings from an earlier test must not count in the
        // next.
        log.shown.clear();
        documents = std::make_unique<FixtureHttpServer>(quint16(27102));
        // The constructor returns no result, so comparing the port tells whether the wanted one
        // was obtained.
        QVERIFY2(documents->port() == 27102, "port 27102 is taken");
        messaging = std::make_unique<FixtureWsServer>();
        QVERIFY2(messaging->listen(27103), "port 27103 is taken");
    }

    void cleanup()
    {
        // The program goes first, so that it does not see its servers drop while it still runs. Qt
        // Test calls this after a failed test too.
        program.reset();
        messaging.reset();
        documents.reset();
    }

    void cleanupTestCase()
    {
        a11y.reset();
        // Qt keeps a named connection open until it is disconnected by name; dropping the member
        // alone would not close it.
        QDBusConnection::disconnectFromBus(QStringLiteral("a11y"));
        QDBusConnection::disconnectFromBus(QStringLiteral("session"));
        // Still null when initTestCase failed before creating it, as this function runs even then.
        if (launcher)
            endProcess(*launcher);
        sessionBus.reset();
        session.reset();
    }

    // The popup is an alert that takes no focus; screen readers hear it when it shows and each
    // time a check changes what it says, never when a check finds the same; one popup at a time.
    void popupIsAnAlertToldOncePerChange()
    {
        // Set before the start, because the program's first check asks for it without a frame from
        // the messaging server.
        answer(1);
        startProgram();
        // check() sends through this connection, so it must exist before the burst.
        QVERIFY(messaging->waitForConnections(1, 10000));
        const auto popup = waitForPopup(10000);
        QVERIFY2(popup, "no popup in the accessibility tree");
        QCOMPARE(name(*popup), QStringLiteral("Olá Maria,"));
        QCOMPARE(
            description(*popup),
            QStringLiteral("Você possui 1 documento(s) novo(s) em sua caixa de entrada. Clique aqui para visualizar."));
        QVERIFY(!hasState(*popup, StateFocused));
        QVERIFY(!hasState(*popup, StateActive));
        const QList<X11Session::Window> windows = session->visibleWindows(QStringLiteral("^Notificação$"));
        QCOMPARE(windows.size(), 1);
        // Asks the window system as well, independently of the states the popup reports about
        // itself.
        const QString active = session->run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}).trimmed();
        QVERIFY2(active != windows.first().id, "the popup took the focus");
        // The signal may arrive after polling has already found the popup, hence the retry.
        QTRY_COMPARE(showings(*popup), 1);

        // A burst: the same count, a new one, the same again, another.
        const int totals[] = {1, 2, 2, 5, 5};
        // Starts at 1 for the first showing. The totals 1, 2, 2, 5, 5 then take it through 1, 2,
        // 2, 3, 3.
        int told = 1;
        int previous = 1;
        for (const int total : totals) {
            answer(total);
            QVERIFY(check());
            if (total != previous)
                ++told;
            previous = total;
            // Compared once, without retrying, so a surplus showing fails too; check() has already
            // allowed time for the signal.
            QCOMPARE(showings(*popup), told);
            // The same node must still show: a change updates the popup in place and does not
            // replace it.
            QVERIFY(showingPopup() == popup);
            QCOMPARE(session->visibleWindows(QStringLiteral("^Notificação$")).size(), 1);
            QVERIFY(description(*popup).startsWith(QStringLiteral("Você possui %1 documento(s)").arg(total)));
        }
        QCOMPARE(told, 3);
        QVERIFY(!hasState(*popup, StateFocused));
    }

    // Its two links are actions a screen reader can press: the same as a click on them.
    void linksArePressable_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("opens");
        QTest::newRow("message") << QStringLiteral(
            "Você possui 3 documento(s) novo(s) em sua caixa de entrada. Clique aqui para visualizar.")
                                 << WebApp;
        QTest::newRow("update line") << QStringLiteral("Nova versão disponível, clique aqui para fazer o download.")
                                     << QStringLiteral("http://127.0.0.1:27104/download/Brevora.exe");
    }
    void linksArePressable()
    {
        QFETCH(QString, link);
        // The total has to agree with the count in the first row's link text, and urlUpdate with
        // the address the second row expects.
        answer(3, ",\"version\":\"9.9.9.9\",\"urlUpdate\":\"http://127.0.0.1:27104/download/Brevora.exe\"");
        startProgram();
        const auto popup = waitForPopup(10000);
        QVERIFY2(popup, "no popup in the accessibility tree");
        const auto target = part(*popup, RoleLink, link);
        QVERIFY2(target, "no link of that name");
        const QString actionInterface = QStringLiteral("org.a11y.atspi.Action");
        QCOMPARE(property(*target, actionInterface, QStringLiteral("NActions")).toInt(), 1);
        // Actions are numbered from 0, and the line above made sure there is just one.
        const QDBusMessage pressed = call(*target, actionInterface, QStringLiteral("DoAction"), {0});
        QVERIFY2(pressed.type() == QDBusMessage::ReplyMessage, qPrintable(pressed.errorMessage()));
        // The reply to the press may come before the browser is called. The comparison after it
        // then demands exactly one call, with the expected address.
        QTRY_VERIFY_WITH_TIMEOUT(!program->browserCalls().isEmpty(), 5000);
        QFETCH(QString, opens);
        QCOMPARE(program->browserCalls(), QStringList{opens});
        QTRY_VERIFY_WITH_TIMEOUT(session->visibleWindows(QStringLiteral("^Notificação$")).isEmpty(), 3000);
    }
};

const QString TestAccessibility::Registry = QStringLiteral("org.a11y.atspi.Registry");
const QString TestAccessibility::AccessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString TestAccessibility::WebApp = QStringLiteral("http://127.0.0.1:27104");

// The test process needs no display of its own, only an event loop for D-Bus and the servers.
QTEST_GUILESS_MAIN(TestAccessibility)
#include "tst_e2e_accessibility.moc"
