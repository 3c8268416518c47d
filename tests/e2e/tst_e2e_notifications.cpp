#include "FixtureHttpServer.h"
#include "FixtureWsServer.h"
#include "JsonText.h"
#include "PrivateBus.h"
#include "ProgramRun.h"
#include "SystemBusSignals.h"
#include "TaskbarPlacement.h"
#include "X11Session.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QtTest>

#include <algorithm>

// The whole road with the real program: the stand-in's inbox, the first check, the socket push,
// the popup above the taskbar, the badge, clicks through to the browser, and failing services.
class TestNotifications : public QObject
{
    Q_OBJECT

    std::unique_ptr<X11Session> session;
    std::unique_ptr<StandinProcess> standin;
    std::unique_ptr<ProgramRun> program;
    std::unique_ptr<FixtureHttpServer> documents;
    std::unique_ptr<FixtureWsServer> messaging;

    static constexpr char DemoSettings[] = "[CONFIG]\nLOGIN=demo\nESTADO=SP\nCITY=3550308\nENTIDADE=1001\n";
    static const QString PopupTitle;
    static const QString WebApp;

    static bool addDocument(const QString &title)
    {
        return StandinProcess::command({QStringLiteral("add-document"), QStringLiteral("--login"),
                                        QStringLiteral("demo"), QStringLiteral("--entidade"), QStringLiteral("1001"),
                                        QStringLiteral("--titulo"), title})
               == 0;
    }

    static int postJson(const QString &url, const QByteArray &body)
    {
        QNetworkAccessManager manager;
        QNetworkRequest request{QUrl(url)};
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        std::unique_ptr<QNetworkReply> reply(manager.post(request, body));
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    // The login envelopes the stand-in's messaging servers have received so far.
    static int loginCount()
    {
        QNetworkAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(
            manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:27102/admin/logins")))));
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        return int(QJsonDocument::fromJson(reply->readAll()).array().size());
    }

    static int admin(const QString &route, const QByteArray &body)
    {
        return postJson(QStringLiteral("http://127.0.0.1:27102/admin/") + route, body);
    }

    void startDemo()
    {
        program = std::make_unique<ProgramRun>(*session);
        program->writeConfig(DemoSettings);
        QVERIFY(program->start());
    }

    QList<X11Session::Window> popups() const { return session->visibleWindows(PopupTitle); }

    // Waits for a popup other than the ones given.
    std::optional<X11Session::Window> waitForPopup(int timeoutMs, const QList<X11Session::Window> &known = {}) const
    {
        QElapsedTimer clock;
        clock.start();
        do {
            for (const X11Session::Window &window : popups()) {
                if (std::none_of(known.begin(), known.end(),
                                 [&](const X11Session::Window &old) { return old.id == window.id; }))
                    return window;
            }
            QTest::qWait(100);
        } while (clock.elapsed() < timeoutMs);
        return std::nullopt;
    }

    QList<X11Session::Window> errorBoxes() const { return session->visibleWindows(QStringLiteral("^Brevora$")); }

    // The test plays the document API and the messaging server on the addresses the program is built
    // with, in place of the stand-in.
    void playTheServices()
    {
        standin.reset();
        documents = std::make_unique<FixtureHttpServer>(quint16(27102));
        QVERIFY2(documents->port() == 27102, "port 27102 is taken");
        messaging = std::make_unique<FixtureWsServer>();
        QVERIFY2(messaging->listen(27103), "port 27103 is taken");
    }

    // Share of clearly green pixels in the lower right quarter of the tray icon: the badge.
    double badgeGreen(const QString &file) const
    {
        const QRect icon = session->trayIcons().value(0).geometry;
        if (icon.isEmpty() || !session->screenshot(file, icon))
            return -1;
        const QImage image(file);
        int green = 0, all = 0;
        for (int y = image.height() / 2; y < image.height(); ++y) {
            for (int x = image.width() / 2; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                ++all;
                if (c.green() > 100 && c.green() > c.red() + 40 && c.green() > c.blue() + 20)
                    ++green;
            }
        }
        return all ? double(green) / all : -1;
    }

private slots:
    void initTestCase()
    {
        session = std::make_unique<X11Session>();
        QVERIFY2(session->isReady(), "Xvfb with icewm did not start");
    }

    void init()
    {
        // A popup stays open while the pointer rests on it: an earlier test's click must not hold the
        // next test's popups open.
        session->run(QStringLiteral("xdotool"),
                     {QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")});
        standin = std::make_unique<StandinProcess>();
        QVERIFY2(standin->isRunning(), qPrintable(standin->errorString()));
    }

    void cleanup()
    {
        program.reset();
        messaging.reset();
        documents.reset();
        standin.reset();
    }

    void cleanupTestCase() { session.reset(); }

    void inboxWithNewDocumentsShowsBadgeAndPopup()
    {
        // demo starts with one unread document at entity 1001; two more make three.
        QVERIFY(addDocument(QStringLiteral("Ofício 1/2026")));
        QVERIFY(addDocument(QStringLiteral("Memorando 7/2026")));
        RootWatch watch(*session);
        QVERIFY(watch.isRunning());
        QElapsedTimer clock;
        clock.start();
        startDemo();
        const auto popup = waitForPopup(8000);
        QVERIFY2(popup, qPrintable(program->output()));
        const qint64 shownAfter = clock.elapsed();
        QVERIFY2(shownAfter >= 1500 && shownAfter <= 6000, qPrintable(QString::number(shownAfter)));

        const QRect taskbar = session->taskbar();
        const QPoint expected =
            aboveTaskbarPosition(QRect(0, 0, 1920, 1080), taskbar, QRect(0, 0, 1920, taskbar.top()), 396, 120);
        const QRect place(expected, QSize(396, 120));
        QCOMPARE(popup->geometry, place);
        // It appeared at that place and stayed there, and it has no taskbar button.
        QCOMPARE(watch.placesSinceMapped(place), QList<QRect>{place});
        QVERIFY(session->windowStates(popup->id).contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")));

        QTest::qWait(300);
        QVERIFY(session->screenshot(testOutputPath(QStringLiteral("notification_screen.png"))));
        QVERIFY(session->screenshot(testOutputPath(QStringLiteral("notification_popup.png")), popup->geometry));
        QVERIFY2(badgeGreen(testOutputPath(QStringLiteral("notification_tray.png"))) > 0.15,
                 "no badge on the tray icon");

        // It closes by itself about 5 seconds after it was made.
        QTRY_VERIFY_WITH_TIMEOUT(popups().isEmpty(), 9000);
        QVERIFY(clock.elapsed() - shownAfter >= 3500);

        // A document pushed over the messaging server brings a new popup without waiting for the timer.
        clock.restart();
        QVERIFY(addDocument(QStringLiteral("Processo 42/2026")));
        QVERIFY(waitForPopup(4000));
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(program->browserCalls().isEmpty());
    }

    void clickOnTheMessageOpensTheWebApplication()
    {
        startDemo();
        const auto popup = waitForPopup(8000);
        QVERIFY(popup);
        session->click(popup->geometry.center());
        QTRY_COMPARE_WITH_TIMEOUT(program->browserCalls(), QStringList{WebApp}, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(popups().isEmpty(), 3000);
    }

    void updateLineOnlyWhenTheVersionsDiffer()
    {
        QCOMPARE(postJson(
            QStringLiteral("http://127.0.0.1:27102/admin/version"),
            JSON_TEXT({"version":"2.0.0.1","urlUpdate":"http://127.0.0.1:27104/download/Brevora-2.0.0.1.exe"})), 200);
        startDemo();
        auto popup = waitForPopup(8000);
        QVERIFY(popup);
        QVERIFY(session->screenshot(testOutputPath(QStringLiteral("notification_update_line.png")), popup->geometry));
        // The update line runs along the bottom of the popup.
        const QPoint bottomLine(popup->geometry.left() + 150, popup->geometry.bottom() - 9);
        session->click(bottomLine);
        QTRY_COMPARE_WITH_TIMEOUT(program->browserCalls(),
                                  QStringList{QStringLiteral("http://127.0.0.1:27104/download/Brevora-2.0.0.1.exe")},
                                  5000);

        // Same version: no update line, and the message reaches down to the bottom margin.
        QCOMPARE(postJson(
            QStringLiteral("http://127.0.0.1:27102/admin/version"),
            JSON_TEXT({"version":"2.0.0.0","urlUpdate":"http://127.0.0.1:27104/download/Brevora-2.0.0.0.exe"})), 200);
        QVERIFY(addDocument(QStringLiteral("Ofício 9/2026")));
        popup = waitForPopup(5000);
        QVERIFY(popup);
        session->click(bottomLine);
        QTRY_COMPARE_WITH_TIMEOUT(program->browserCalls().size(), 2, 5000);
        QCOMPARE(program->browserCalls().last(), WebApp);
    }

    void messagingServerDownStillNotifiesFromTheTimer()
    {
        standin.reset();
        standin = std::make_unique<StandinProcess>(QStringList{QStringLiteral("--without-messaging")});
        QVERIFY2(standin->isRunning(), qPrintable(standin->errorString()));
        startDemo();
        QVERIFY(waitForPopup(8000));
        QTest::qWait(1000);
        QVERIFY(errorBoxes().isEmpty());
        // A refused connection is one the socket client handles itself: nothing for the log file.
        QCOMPARE(program->log(), QByteArray());
        QVERIFY(program->isRunning());
    }

    void documentApiDownGivesAnErrorBox()
    {
        // Further ticks while the box is open add no box (the widget tests run several ticks).
        standin.reset();
        startDemo();
        QVERIFY2(session->waitForWindow(QStringLiteral("^Brevora$"), 8000), qPrintable(program->output()));
        QTest::qWait(3000);
        QCOMPARE(errorBoxes().size(), 1);
        QVERIFY(session->screenshot(testOutputPath(QStringLiteral("notification_error_box.png"))));
        QVERIFY(popups().isEmpty());
        QVERIFY(program->isRunning());
    }

    void refusalWithASummaryGivesAnErrorBoxNotAPopup()
    {
        playTheServices();
        documents->answer(QStringLiteral("/api/v1/notification"), 500,
                          JSON_TEXT({"total":3,"name":"Maria Demonstração","version":"2.0.0.0"}));
        startDemo();
        // The test's own event loop runs meanwhile, for the messaging server it plays.
        QTRY_VERIFY_WITH_TIMEOUT(!errorBoxes().isEmpty(), 10000);
        QTest::qWait(1000);
        QCOMPARE(documents->requestCount(), 1);
        QCOMPARE(errorBoxes().size(), 1);
        QVERIFY(popups().isEmpty());
        QVERIFY(session->screenshot(testOutputPath(QStringLiteral("notification_refusal_box.png"))));
        QVERIFY2(badgeGreen(testOutputPath(QStringLiteral("notification_refusal_tray.png"))) < 0.05,
                 "a badge on the tray icon");
    }

    // A popup that appears under a pointer resting there closes on time: the pointer was not brought
    // to it. Once that pointer moves on the popup, the popup waits for it to leave.
    void popupUnderARestingPointerClosesOnTime()
    {
        startDemo();
        const auto first = waitForPopup(8000);
        QVERIFY(first);
        const QPoint middle = first->geometry.center();
        QTRY_VERIFY_WITH_TIMEOUT(popups().isEmpty(), 9000);
        const auto pointTo = [this](const QPoint &point) {
            session->run(QStringLiteral("xdotool"),
                         {QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y())});
        };
        pointTo(middle);

        QVERIFY(addDocument(QStringLiteral("Ofício 4/2027")));
        const auto second = waitForPopup(5000);
        QVERIFY(second);
        QVERIFY(second->geometry.contains(middle));
        QElapsedTimer shown;
        shown.start();
        QTRY_VERIFY_WITH_TIMEOUT(popups().isEmpty(), 9000);
        QVERIFY2(shown.elapsed() < 6500, qPrintable(QString::number(shown.elapsed())));

        QVERIFY(addDocument(QStringLiteral("Ofício 5/2027")));
        QVERIFY(waitForPopup(5000));
        pointTo(middle + QPoint(8, 4));
        QTest::qWait(7000);
        QCOMPARE(popups().size(), 1);
        pointTo(QPoint(0, 0));
        QTRY_VERIFY_WITH_TIMEOUT(popups().isEmpty(), 8000);
        QVERIFY(program->browserCalls().isEmpty());
    }

    // The messaging server goes down, a document arrives meanwhile, the server comes back: the program
    // reconnects by itself and checks, so the popup comes within seconds, not at the next tick.
    void messagingBackAfterAnOutageBringsWhatCameMeanwhile()
    {
        startDemo();
        QVERIFY(waitForPopup(8000));
        QTRY_VERIFY_WITH_TIMEOUT(popups().isEmpty(), 9000);
        QCOMPARE(admin(QStringLiteral("messaging"), R"({"running":false})"), 200);
        QVERIFY(addDocument(QStringLiteral("Ofício 3/2027")));
        QTest::qWait(3000);
        QVERIFY(popups().isEmpty()); // nothing could tell the program

        QElapsedTimer clock;
        clock.start();
        QCOMPARE(admin(QStringLiteral("messaging"), R"({"running":true})"), 200);
        QVERIFY2(waitForPopup(10000), qPrintable(program->output()));
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(errorBoxes().isEmpty());
    }

    // The machine wakes (logind says so on the system bus) while the document API is still down: no
    // error box while it comes back, the popup once it answers, and a new messaging session.
    void wakeWithTheDocumentApiDownShowsNoBoxThenThePopup()
    {
        PrivateBus bus;
        QVERIFY2(bus.isRunning(), qPrintable(bus.errorString()));
        QDBusConnection logind = SystemBusSignals::join(bus.address(), QStringLiteral("logind"));
        const auto leave = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("logind")); });
        QVERIFY(logind.registerService(QStringLiteral("org.freedesktop.login1")));

        program = std::make_unique<ProgramRun>(*session);
        program->writeConfig(DemoSettings);
        program->setEnvironmentValue(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus.address());
        QVERIFY(program->start());
        QVERIFY(waitForPopup(8000));
        QTRY_VERIFY_WITH_TIMEOUT(popups().isEmpty(), 9000);
        QTRY_COMPARE_WITH_TIMEOUT(loginCount(), 1, 5000);

        QCOMPARE(admin(QStringLiteral("outage"), R"({"seconds":6})"), 200);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(SystemBusSignals::prepareForSleep(logind, true));
        QVERIFY(SystemBusSignals::prepareForSleep(logind, false));
        while (clock.elapsed() < 5500) {
            QVERIFY2(errorBoxes().isEmpty(), "an error box while the network came back");
            QVERIFY(popups().isEmpty());
            QTest::qWait(250);
        }
        QVERIFY2(waitForPopup(10000), qPrintable(program->output()));
        QVERIFY(errorBoxes().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(loginCount(), 2, 5000);
        QVERIFY(program->isRunning());
    }

    void badgeClearsWhenTheTotalDropsToZero()
    {
        playTheServices();
        documents->answer(QStringLiteral("/api/v1/notification"), 200,
                          JSON_TEXT({"total":2,"name":"Maria Demonstração","version":"2.0.0.0"}));
        startDemo();
        QTRY_VERIFY_WITH_TIMEOUT(messaging->connectionsAccepted() == 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(documents->requestCount(), 1, 5000);
        QVERIFY(waitForPopup(5000));
        QTRY_VERIFY_WITH_TIMEOUT(badgeGreen(testOutputPath(QStringLiteral("notification_badge_2.png"))) > 0.15, 5000);

        // The documents are read; the next message from the server runs the check, which finds none.
        documents->answer(QStringLiteral("/api/v1/notification"), 200,
                          JSON_TEXT({"total":0,"name":"Maria Demonstração","version":"2.0.0.0"}));
        messaging->sendText(QStringLiteral(R"({"type":"tmPublic","message":"Documento lido"})"));
        QTRY_COMPARE_WITH_TIMEOUT(documents->requestCount(), 2, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(badgeGreen(testOutputPath(QStringLiteral("notification_badge_0.png"))) < 0.05, 5000);
        QVERIFY(errorBoxes().isEmpty());
    }
};

const QString TestNotifications::PopupTitle = QStringLiteral("^Notificação$");
const QString TestNotifications::WebApp = QStringLiteral("http://127.0.0.1:27104");

QTEST_GUILESS_MAIN(TestNotifications)
#include "tst_e2e_notifications.moc"
