#include "ProgramRun.h"
#include "TaskbarPlacement.h"
#include "X11Session.h"

#include <QElapsedTimer>
#include <QImage>
#include <QRegularExpression>
#include <QtTest>

// The real program on a real X display with icewm: what a user sees at start.
class TestStartup : public QObject
{
    Q_OBJECT

    std::unique_ptr<X11Session> session;
    std::unique_ptr<StandinProcess> standin;

    static const QString ConfigTitle;

private slots:
    void initTestCase()
    {
        session = std::make_unique<X11Session>();
        QVERIFY2(session->isReady(), "Xvfb with icewm did not start");
        standin = std::make_unique<StandinProcess>();
        QVERIFY2(standin->isRunning(), qPrintable(standin->errorString()));
    }

    void cleanupTestCase()
    {
        standin.reset();
        session.reset();
    }

private:
    // Checks that the configuration window stands framed where the formula puts it for icewm's
    // taskbar, that it appeared there at once, and that it has no taskbar button. `frame` receives
    // the frame's extents.
    void checkConfigurationWindowPlace(const X11Session::Window &placed, RootWatch &watch, QMargins &frame)
    {
        QCOMPARE(placed.geometry.size(), QSize(427, 540));
        const QRect taskbar = session->taskbar();
        QVERIFY(!taskbar.isEmpty());
        const QString text = session->run(QStringLiteral("xprop"),
                                          {QStringLiteral("-id"), placed.id, QStringLiteral("_NET_FRAME_EXTENTS")});
        const QStringList extents = text.section(QLatin1Char('='), 1).split(QLatin1Char(','));
        QCOMPARE(extents.size(), 4);
        const int left = extents.at(0).trimmed().toInt(), right = extents.at(1).trimmed().toInt();
        const int top = extents.at(2).trimmed().toInt(), bottom = extents.at(3).trimmed().toInt();
        frame = QMargins(left, top, right, bottom);
        const QSize outer(427 + left + right, 540 + top + bottom);
        const QPoint expected = aboveTaskbarPosition(QRect(0, 0, 1920, 1080), taskbar, QRect(0, 0, 1920, taskbar.top()),
                                                     outer.width(), outer.height());
        QCOMPARE(placed.geometry.topLeft() - QPoint(left, top), expected);
        QVERIFY(placed.geometry.bottom() + bottom < taskbar.top());
        const QRect place(expected, outer);
        QCOMPARE(watch.placesSinceMapped(place), QList<QRect>{place});
        QVERIFY(session->windowStates(placed.id).contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")));
    }

private slots:
    void withoutSettingsTheConfigurationWindowOpensAboveTheTaskbar()
    {
        RootWatch watch(*session);
        QVERIFY(watch.isRunning());
        ProgramRun program(*session);
        QVERIFY(program.start());
        const auto placed = session->waitForWindow(ConfigTitle, 15000);
        QVERIFY2(placed, qPrintable(program.output()));
        QTest::qWait(500); // time for a move, were there one
        QMargins frame;
        checkConfigurationWindowPlace(*placed, watch, frame);
        if (QTest::currentTestFailed())
            return;

        QVERIFY(!session->trayIcons().isEmpty());
        QVERIFY(session->screenshot(testOutputPath(QStringLiteral("startup_configuration.png"))));

        // The title bar's close button (at the right end of icewm's title bar) ends the program, like
        // "Fechar".
        session->click(QPoint(placed->geometry.right() + frame.right() - 9, placed->geometry.top() - frame.top() / 2));
        QVERIFY2(program.waitForExit(10000), "the program did not end when its window was closed");
        // A clean end; in a sanitizer build a leak report would make it fail.
        QVERIFY2(program.exitCode() == 0, qPrintable(program.output()));
    }

    // At 150 % and 200 % the screen of 1920x1080 is a small one: the whole window, icewm's title bar
    // included, still stands inside the work area, above the taskbar and below the screen's top.
    void configurationWindowInsideTheWorkAreaWhenScaled_data()
    {
        QTest::addColumn<QString>("scale");
        QTest::newRow("150 %") << QStringLiteral("1.5");
        QTest::newRow("200 %") << QStringLiteral("2");
    }
    void configurationWindowInsideTheWorkAreaWhenScaled()
    {
        QFETCH(QString, scale);
        ProgramRun program(*session);
        program.setEnvironmentValue(QStringLiteral("QT_SCALE_FACTOR"), scale);
        QVERIFY(program.start());
        const auto placed = session->waitForWindow(ConfigTitle, 15000);
        QVERIFY2(placed, qPrintable(program.output()));
        QTest::qWait(500); // time for a move, were there one
        const auto shown = session->waitForWindow(ConfigTitle, 1000);
        QVERIFY(shown);
        const QString text = session->run(QStringLiteral("xprop"),
                                          {QStringLiteral("-id"), shown->id, QStringLiteral("_NET_FRAME_EXTENTS")});
        const QStringList extents = text.section(QLatin1Char('='), 1).split(QLatin1Char(','));
        QCOMPARE(extents.size(), 4);
        const QMargins frame(extents.at(0).trimmed().toInt(), extents.at(2).trimmed().toInt(),
                             extents.at(1).trimmed().toInt(), extents.at(3).trimmed().toInt());
        QVERIFY(frame.top() > 10); // a title bar
        const QRect outer = shown->geometry.marginsAdded(frame);
        const QRect work(0, 0, 1920, session->taskbar().top());
        QVERIFY(session->screenshot(testOutputPath(QStringLiteral("configuration_scaled_%1.png").arg(scale))));
        QVERIFY2(work.contains(outer), qPrintable(QStringLiteral("frame %1,%2 %3x%4")
                                                      .arg(outer.x())
                                                      .arg(outer.y())
                                                      .arg(outer.width())
                                                      .arg(outer.height())));
        program.stop();
    }

    void rememberedChoiceIsRestoredWhenTheWindowOpens()
    {
        // No entity yet, but a remembered state, municipality and login: the window opens with them.
        ProgramRun program(*session);
        program.writeConfig("[CONFIG]\nLOGIN=demo\nESTADO=SP\nCITY=3550308\nENTIDADE=0\n");
        QVERIFY(program.start());
        const auto window = session->waitForWindow(ConfigTitle, 15000);
        QVERIFY2(window, qPrintable(program.output()));
        session->run(QStringLiteral("xdotool"),
                     {QStringLiteral("mousemove"), QStringLiteral("10"), QStringLiteral("10")});
        QTest::qWait(800);
        const auto placed = session->waitForWindow(ConfigTitle, 1000);
        if (!placed)
            session->screenshot(testOutputPath(QStringLiteral("configuration_restored_failed.png")));
        QVERIFY2(placed, qPrintable(QStringLiteral("running %1, exit %2: %3")
                                        .arg(program.isRunning())
                                        .arg(program.exitCode())
                                        .arg(program.output())));
        QVERIFY(session->screenshot(testOutputPath(QStringLiteral("configuration_restored.png")), placed->geometry));
        program.stop();
    }

    void configurationFromTheTrayMenuOpensAtItsPlace()
    {
        ProgramRun program(*session);
        program.writeConfig("[CONFIG]\nLOGIN=joao.silva\nESTADO=MG\nCITY=3106200\nENTIDADE=3002\n");
        QVERIFY(program.start());
        QTRY_VERIFY_WITH_TIMEOUT(!session->trayIcons().isEmpty(), 15000);
        QTest::qWait(2500); // past the first check
        RootWatch watch(*session);
        QVERIFY(watch.isRunning());
        // The tray menu by its keys: the version line is a label, then "Verificar atualização",
        // then "Configurações".
        const QPoint icon = session->trayIcons().first().geometry.center();
        session->run(QStringLiteral("xdotool"),
                     {QStringLiteral("mousemove"), QString::number(icon.x()), QString::number(icon.y()),
                      QStringLiteral("click"), QStringLiteral("3")});
        QTest::qWait(500);
        session->run(QStringLiteral("xdotool"),
                     {QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")});
        const auto placed = session->waitForWindow(ConfigTitle, 10000);
        QVERIFY2(placed, qPrintable(program.output()));
        QTest::qWait(500);
        QMargins frame;
        checkConfigurationWindowPlace(*placed, watch, frame);
        QVERIFY(session->screenshot(testOutputPath(QStringLiteral("configuration_from_menu.png"))));
        program.stop();
    }

    // A second start runs a check in the program already there. Its balloon ("already running") and
    // the popup of that check would stand at the same corner: the popup says enough, so the balloon
    // comes only when the check shows nothing.
    void secondStartNeverShowsTheBalloonOverThePopup_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<bool>("popup");
        QTest::newRow("documents waiting")
            << QByteArray("[CONFIG]\nLOGIN=demo\nESTADO=SP\nCITY=3550308\nENTIDADE=1001\n") << true;
        QTest::newRow("nothing new") << QByteArray(
            "[CONFIG]\nLOGIN=joao.silva\nESTADO=MG\nCITY=3106200\nENTIDADE=3002\n")
                                     << false;
    }
    void secondStartNeverShowsTheBalloonOverThePopup()
    {
        QFETCH(QByteArray, settings);
        QFETCH(bool, popup);
        const QString popupTitle = QStringLiteral("^Notificação$");
        // The tray's balloon: a window of the program's class, wider than its tray icon, that is no
        // popup (xdotool finds it by its class only).
        const auto balloons = [&] {
            QStringList found;
            const QStringList ids =
                session
                    ->run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                      QStringLiteral("--class"), QStringLiteral("^Brevora$")})
                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            static const QRegularExpression size(QStringLiteral("Geometry: (\\d+)x(\\d+)"));
            for (const QString &id : ids) {
                const auto match =
                    size.match(session->run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), id}));
                const QString name = session->run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), id});
                if (match.hasMatch() && match.captured(1).toInt() > 100 && name.trimmed() == QLatin1String("Brevora"))
                    found.append(id);
            }
            return found;
        };
        ProgramRun program(*session);
        program.writeConfig(settings);
        QVERIFY(program.start());
        QTRY_VERIFY_WITH_TIMEOUT(!session->trayIcons().isEmpty(), 15000);
        // The first check's popup comes and goes (or nothing comes).
        if (popup)
            QVERIFY(session->waitForWindow(popupTitle, 8000));
        else
            QTest::qWait(3500);
        QTRY_VERIFY_WITH_TIMEOUT(session->visibleWindows(popupTitle).isEmpty(), 9000);

        ProgramRun second(*session);
        second.writeConfig(settings);
        QVERIFY(second.start());
        QVERIFY(second.waitForExit(15000));
        bool sawPopup = false, sawBalloon = false, sawBoth = false;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 3000) {
            const bool popupShows = !session->visibleWindows(popupTitle).isEmpty();
            const bool balloonShows = !balloons().isEmpty();
            sawPopup = sawPopup || popupShows;
            sawBalloon = sawBalloon || balloonShows;
            sawBoth = sawBoth || (popupShows && balloonShows);
            if (popupShows || balloonShows)
                QVERIFY(
                    session->screenshot(testOutputPath(QStringLiteral("second_start_%1.png")
                                                           .arg(QString::fromLatin1(QTest::currentDataTag())
                                                                    .replace(QLatin1Char(' '), QLatin1Char('_'))))));
            QTest::qWait(100);
        }
        QVERIFY(!sawBoth);
        QCOMPARE(sawPopup, popup);
        QCOMPARE(sawBalloon, !popup);
        QVERIFY(program.isRunning());
        program.stop();
    }

    void withCompleteSettingsOnlyTheTrayIconShows()
    {
        ProgramRun program(*session);
        program.writeConfig("[CONFIG]\nLOGIN=joao.silva\nESTADO=MG\nCITY=3106200\nENTIDADE=3002\n");
        QVERIFY(program.start());
        QTRY_VERIFY_WITH_TIMEOUT(!session->trayIcons().isEmpty(), 15000);
        QTest::qWait(1000);
        QVERIFY(session->visibleWindows(ConfigTitle).isEmpty());
        QVERIFY(program.isRunning());
        // No taskbar button: icewm's task pane lists no window of ours.
        QVERIFY(session->visibleWindows(QStringLiteral("Brevora")).isEmpty());

        const QRect icon = session->trayIcons().first().geometry;
        QVERIFY(session->screenshot(testOutputPath(QStringLiteral("startup_tray.png"))));
        QVERIFY(
            session->screenshot(testOutputPath(QStringLiteral("startup_tray_icon.png")), icon.adjusted(-4, -4, 4, 4)));
        const QImage picture(testOutputPath(QStringLiteral("startup_tray_icon.png")));
        QVERIFY(!picture.isNull());
    }
};

const QString TestStartup::ConfigTitle = QStringLiteral("^Notificações de protocolo\\.$");

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_e2e_startup.moc"
