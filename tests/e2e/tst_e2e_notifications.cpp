#include "JsonText.h"
#include "ProgramRun.h"
#include "TaskbarPlacement.h"
#include "X11Session.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QtTest>

// The whole road with the real program: the stand-in's inbox, the first check, the socket push,
// the popup above the taskbar, the badge, clicks through to the browser, and failing services.
class TestNotifications : public QObject
{
    Q_OBJECT

    std::unique_ptr<X11Session> session;
    std::unique_ptr<StandinProcess> standin;
    std::unique_ptr<ProgramRun> program;

    static constexpr char DemoSettings[] = "[CONFIG]\nLOGIN=demo\nESTADO=SP\nCITY=3550308\nENTIDADE=1001\n";
    static const QString PopupTitle;
    static const QString WebApp;

    static bool addDocument(const QString &title)
    {
        return StandinProcess::command({QStringLiteral("add-document"), QStringLiteral("--login"), QStringLiteral("demo"),
                                        QStringLiteral("--entidade"), QStringLiteral("1001"), QStringLiteral("--titulo"),
                                        title}) == 0;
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

    void startDemo()
    {
        program = std::make_unique<ProgramRun>(*session);
        program->writeConfig(DemoSettings);
        QVERIFY(program->start());
    }

    QList<X11Session::Window> popups() const { return session->visibleWindows(PopupTitle); }

    // Waits for a popup whose title holds `text`.
    std::optional<X11Session::Window> waitForPopup(const QString &text, int timeoutMs) const
    {
        QElapsedTimer clock;
        clock.start();
        do {
            for (const X11Session::Window &window : popups()) {
                if (window.name.contains(text))
                    return window;
            }
            QTest::qWait(100);
        } while (clock.elapsed() < timeoutMs);
        return std::nullopt;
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
        standin = std::make_unique<StandinProcess>();
        QVERIFY2(standin->isRunning(), qPrintable(standin->errorString()));
    }

    void cleanup()
    {
        program.reset();
        standin.reset();
    }

    void cleanupTestCase() { session.reset(); }

    void inboxWithNewDocumentsShowsBadgeAndPopup()
    {
        // demo starts with one unread document at entity 1001; two more make three.
        QVERIFY(addDocument(QStringLiteral("Ofício 1/2026")));
        QVERIFY(addDocument(QStringLiteral("Memorando 7/2026")));
        QElapsedTimer clock;
        clock.start();
        startDemo();
        const auto popup = waitForPopup(QStringLiteral("Você possui 3 documento(s) novo(s) em sua caixa de entrada."), 8000);
        QVERIFY2(popup, qPrintable(program->output()));
        const qint64 shownAfter = clock.elapsed();
        QVERIFY2(shownAfter >= 1500 && shownAfter <= 6000, qPrintable(QString::number(shownAfter)));
        QVERIFY2(popup->name.contains(QStringLiteral("Olá Maria Demonstração,")), qPrintable(popup->name));

        const QRect taskbar = session->taskbar();
        const QPoint expected = aboveTaskbarPosition(QRect(0, 0, 1920, 1080), taskbar, QRect(0, 0, 1920, taskbar.top()), 396, 120);
        QCOMPARE(popup->geometry, QRect(expected, QSize(396, 120)));

        QTest::qWait(300);
        QVERIFY(session->screenshot(testOutputPath(QStringLiteral("notification_screen.png"))));
        QVERIFY(session->screenshot(testOutputPath(QStringLiteral("notification_popup.png")), popup->geometry));
        QVERIFY2(badgeGreen(testOutputPath(QStringLiteral("notification_tray.png"))) > 0.15, "no badge on the tray icon");

        // It closes by itself about 5 seconds after it was made.
        QTRY_VERIFY_WITH_TIMEOUT(popups().isEmpty(), 9000);
        QVERIFY(clock.elapsed() - shownAfter >= 3500);

        // A document pushed over the messaging server brings a new popup without waiting for the timer.
        clock.restart();
        QVERIFY(addDocument(QStringLiteral("Processo 42/2026")));
        QVERIFY(waitForPopup(QStringLiteral("Você possui 4 documento(s)"), 4000));
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(program->browserCalls().isEmpty());
    }

    void clickOnTheMessageOpensTheWebApplication()
    {
        startDemo();
        const auto popup = waitForPopup(QStringLiteral("Você possui 1 documento(s)"), 8000);
        QVERIFY(popup);
        session->click(popup->geometry.center());
        QTRY_COMPARE_WITH_TIMEOUT(program->browserCalls(), QStringList{WebApp}, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(popups().isEmpty(), 3000);
    }

    void updateLineOnlyWhenTheVersionsDiffer()
    {
        QCOMPARE(postJson(QStringLiteral("http://127.0.0.1:27102/admin/version"),
                          JSON_TEXT({"version":"2.0.0.1","urlUpdate":"http://127.0.0.1:27104/download/Brevora-2.0.0.1.exe"})),
                 200);
        startDemo();
        auto popup = waitForPopup(QStringLiteral("Você possui 1 documento(s)"), 8000);
        QVERIFY(popup);
        QVERIFY(session->screenshot(testOutputPath(QStringLiteral("notification_update_line.png")), popup->geometry));
        // The update line runs along the bottom of the popup.
        const QPoint bottomLine(popup->geometry.left() + 150, popup->geometry.bottom() - 9);
        session->click(bottomLine);
        QTRY_COMPARE_WITH_TIMEOUT(program->browserCalls(),
                                  QStringList{QStringLiteral("http://127.0.0.1:27104/download/Brevora-2.0.0.1.exe")}, 5000);

        // Same version: no update line, and the message reaches down to the bottom margin.
        QCOMPARE(postJson(QStringLiteral("http://127.0.0.1:27102/admin/version"),
                          JSON_TEXT({"version":"2.0.0.0","urlUpdate":"http://127.0.0.1:27104/download/Brevora-2.0.0.0.exe"})),
                 200);
        QVERIFY(addDocument(QStringLiteral("Ofício 9/2026")));
        popup = waitForPopup(QStringLiteral("Você possui 2 documento(s)"), 5000);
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
        QVERIFY(waitForPopup(QStringLiteral("Você possui 1 documento(s)"), 8000));
        QTest::qWait(1000);
        QVERIFY(session->visibleWindows(QStringLiteral("^Brevora$")).isEmpty()); // no error box
        // A refused connection is one the socket client handles itself: nothing for the log file.
        QCOMPARE(program->log(), QByteArray());
        QVERIFY(program->isRunning());
    }

    void documentApiDownGivesOneErrorBoxPerTick()
    {
        standin.reset();
        startDemo();
        QVERIFY2(session->waitForWindow(QStringLiteral("^Brevora$"), 8000), qPrintable(program->output()));
        QTest::qWait(3000);
        QCOMPARE(session->visibleWindows(QStringLiteral("^Brevora$")).size(), 1);
        QVERIFY(session->screenshot(testOutputPath(QStringLiteral("notification_error_box.png"))));
        QVERIFY(popups().isEmpty());
        QVERIFY(program->isRunning());
    }
};

const QString TestNotifications::PopupTitle = QStringLiteral("^Notificação: ");
const QString TestNotifications::WebApp = QStringLiteral("http://127.0.0.1:27104");

QTEST_GUILESS_MAIN(TestNotifications)
#include "tst_e2e_notifications.moc"
