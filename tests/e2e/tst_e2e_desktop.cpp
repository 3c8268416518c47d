#include "ProgramRun.h"
#include "X11Session.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

// Brevora as an installed tray program: one per session, settings where the user can write them,
// and a word when the desktop has no notification area.
class TestDesktop : public QObject
{
    Q_OBJECT

    std::unique_ptr<X11Session> session;
    std::unique_ptr<StandinProcess> standin;

    static const QString ConfigTitle;
    static const QString PopupTitle;
    // demo's choice: one unread document.
    static constexpr char DemoSettings[] = "[CONFIG]\nLOGIN=demo\nESTADO=SP\nCITY=3550308\nENTIDADE=1001\n";
    // A complete choice with an empty inbox: the program goes straight to the tray and stays quiet.
    static constexpr char QuietSettings[] = "[CONFIG]\nLOGIN=joao.silva\nESTADO=MG\nCITY=3106200\nENTIDADE=3002\n";

    QString windowPid(const QString &id) const
    {
        return session->run(QStringLiteral("xdotool"), {QStringLiteral("getwindowpid"), id}).trimmed();
    }

    QString activeWindow() const
    {
        return session->run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}).trimmed();
    }

    void typeKeys(const QString &text) const
    {
        session->run(QStringLiteral("xdotool"),
                     {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("80"), text});
        QTest::qWait(1200); // longer than a list's type-ahead interval, and time for the next list to load
    }

    // What a command prints, trimmed; empty when it fails.
    static QString command(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForFinished(10000) || process.exitCode() != 0)
            return QString();
        return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    }

    void pressKey(const QString &key) const
    {
        session->run(QStringLiteral("xdotool"), {QStringLiteral("key"), key});
        QTest::qWait(300);
    }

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

    // Visible windows of a process other than its tray icon, its popups and its configuration window:
    // a tray message's bubble.
    QList<QString> otherWindowsOf(qint64 pid) const
    {
        QList<QString> ids =
            session
                ->run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                  QStringLiteral("--pid"), QString::number(pid), QString()})
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QList<QString> known;
        for (const auto &window :
             session->trayIcons() + session->visibleWindows(PopupTitle) + session->visibleWindows(ConfigTitle))
            known.append(window.id);
        ids.removeIf([&](const QString &id) { return known.contains(id.trimmed()); });
        return ids;
    }

    void secondStartWithAChoiceChecksInTheTray()
    {
        ProgramRun first(*session);
        first.writeConfig(DemoSettings);
        QVERIFY(first.start());
        QTRY_COMPARE_WITH_TIMEOUT(session->trayIcons().size(), 1, 15000);
        // The start's own check shows demo's unread document; its popup goes after 5 s.
        QVERIFY2(session->waitForWindow(PopupTitle, 15000), qPrintable(first.output()));
        QTRY_VERIFY_WITH_TIMEOUT(session->visibleWindows(PopupTitle).isEmpty(), 15000);
        QTest::qWait(1000);
        const QList<QString> before = otherWindowsOf(first.processId());

        // Started again, from another copy as a menu entry would: it hands over and ends cleanly (the
        // time limits are wide because a loaded machine starts a debug build slowly).
        ProgramRun second(*session);
        QVERIFY(second.start());
        QVERIFY2(second.waitForExit(60000), "the second start did not end");
        QVERIFY2(second.exitCode() == 0, qPrintable(second.output()));

        // The running one says so in a tray message and checks at once: a popup, and no window to close.
        const auto popup = session->waitForWindow(PopupTitle, 15000);
        QVERIFY2(popup, qPrintable(first.output()));
        QCOMPARE(windowPid(popup->id), QString::number(first.processId()));
        const auto isNew = [&before](const QString &id) { return !before.contains(id); };
        QTRY_VERIFY_WITH_TIMEOUT(std::ranges::any_of(otherWindowsOf(first.processId()), isNew), 5000);
        QVERIFY(session->screenshot(testOutputPath(QStringLiteral("second_start_message.png"))));
        QVERIFY(session->visibleWindows(ConfigTitle).isEmpty());

        // And it still runs once the popup has gone.
        QTRY_VERIFY_WITH_TIMEOUT(session->visibleWindows(PopupTitle).isEmpty(), 15000);
        QTest::qWait(1000);
        QVERIFY2(first.isRunning(), qPrintable(first.output()));
        QCOMPARE(session->trayIcons().size(), 1);
    }

    void secondStartWithoutAChoiceBringsTheWindowForward()
    {
        ProgramRun first(*session);
        QVERIFY(first.start());
        QTRY_COMPARE_WITH_TIMEOUT(session->trayIcons().size(), 1, 15000);
        QVERIFY(session->waitForWindow(ConfigTitle, 15000));

        ProgramRun second(*session);
        QVERIFY(second.start());
        QVERIFY2(second.waitForExit(60000), "the second start did not end");
        QVERIFY2(second.exitCode() == 0, qPrintable(second.output()));

        // The running one shows its configuration window in front, as "Configurações" does.
        const auto window = session->waitForWindow(ConfigTitle, 15000);
        QVERIFY2(window, qPrintable(first.output()));
        QCOMPARE(windowPid(window->id), QString::number(first.processId()));
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), window->id, 5000);
        QVERIFY(session->screenshot(testOutputPath(QStringLiteral("second_start_window.png"))));
        QTest::qWait(1000);
        QVERIFY2(first.isRunning(), qPrintable(first.output())); // it survives its own answer

        // One more start while the window is open: still one program, one window, one tray icon.
        ProgramRun third(*session);
        QVERIFY(third.start());
        QVERIFY(third.waitForExit(60000));
        QCOMPARE(third.exitCode(), 0);
        QTest::qWait(500);
        QCOMPARE(session->visibleWindows(ConfigTitle).size(), 1);
        QCOMPARE(session->trayIcons().size(), 1);
        QVERIFY(first.isRunning());
    }

    void aCrashedRunDoesNotBlockTheNextStart()
    {
        ProgramRun crashed(*session);
        crashed.writeConfig(QuietSettings);
        QVERIFY(crashed.start());
        QTRY_COMPARE_WITH_TIMEOUT(session->trayIcons().size(), 1, 15000);
        crashed.kill(); // its lock file and socket stay behind
        QTRY_VERIFY_WITH_TIMEOUT(session->trayIcons().isEmpty(), 10000);

        ProgramRun next(*session);
        next.writeConfig(QuietSettings);
        QVERIFY(next.start());
        QTRY_COMPARE_WITH_TIMEOUT(session->trayIcons().size(), 1, 15000);
        QTest::qWait(1000);
        QVERIFY2(next.isRunning(), qPrintable(next.output()));
    }

    void readOnlyProgramFolderKeepsTheSettingsInTheUserFolder()
    {
        // The folder must be read-only for the user that runs the program. Root writes into any folder
        // whatever its permission bits (the program finds that out by trying), so as root the program
        // runs as the unprivileged user "nobody".
        QStringList launcher;
        QString user = command(QStringLiteral("id"), {QStringLiteral("-un")});
        if (command(QStringLiteral("id"), {QStringLiteral("-u")}) == QLatin1String("0")) {
            const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
            user = QStringLiteral("nobody");
            const QString uid = command(QStringLiteral("id"), {QStringLiteral("-u"), user});
            const QString gid = command(QStringLiteral("id"), {QStringLiteral("-g"), user});
            if (setpriv.isEmpty() || uid.isEmpty() || gid.isEmpty())
                QSKIP("running as root without setpriv or the user nobody: no read-only folder can be made");
            launcher = {setpriv, QStringLiteral("--reuid=") + uid, QStringLiteral("--regid=") + gid,
                        QStringLiteral("--clear-groups"), QStringLiteral("--")};
        }

        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString runtime = home.filePath(QStringLiteral("runtime"));
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QProcess chown;
        chown.start(QStringLiteral("chown"), {QStringLiteral("-R"), user, home.path()});
        QVERIFY(chown.waitForFinished(10000) && chown.exitCode() == 0);
        const QString userConfig = home.filePath(QStringLiteral(".config/Brevora/config.ini"));

        ProgramRun program(*session);
        const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                            | QFile::ReadOther | QFile::ExeOther;
        QVERIFY(QFile::setPermissions(program.folder() + QStringLiteral("/Brevora"), readOnly));
        QVERIFY(QFile::setPermissions(program.folder(), readOnly));
        struct Restore
        {
            QString folder;
            ~Restore() { QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); }
        } restore{program.folder()};
        program.setLauncher(launcher);
        program.setEnvironmentValue(QStringLiteral("HOME"), home.path());
        program.setEnvironmentValue(QStringLiteral("XDG_CONFIG_HOME"), QString());
        program.setEnvironmentValue(QStringLiteral("XDG_RUNTIME_DIR"), runtime);

        // A first start: no settings anywhere, so the configuration window opens. Pick São Paulo (SP),
        // São Paulo and its city hall with the keyboard, type the login and press ENTRAR.
        QVERIFY(program.start());
        const auto window = session->waitForWindow(ConfigTitle, 15000);
        QVERIFY2(window, qPrintable(program.output()));
        session->run(QStringLiteral("xdotool"),
                     {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window->id});
        QTest::qWait(500);
        typeKeys(QStringLiteral("São"));
        pressKey(QStringLiteral("Tab"));
        typeKeys(QStringLiteral("São"));
        pressKey(QStringLiteral("Tab")); // the entity, its first one selected
        pressKey(QStringLiteral("Tab"));
        typeKeys(QStringLiteral("demo"));
        QVERIFY(session->screenshot(testOutputPath(QStringLiteral("read_only_folder_choice.png")), window->geometry));
        pressKey(QStringLiteral("Tab"));
        pressKey(QStringLiteral("space"));
        QTRY_VERIFY_WITH_TIMEOUT(session->visibleWindows(ConfigTitle).isEmpty(), 10000);

        // Saved in the user's configuration folder; nothing was written beside the executable.
        QFile saved(userConfig);
        QVERIFY2(saved.open(QIODevice::ReadOnly), qPrintable(program.output()));
        QCOMPARE(saved.readAll(), QByteArray("[CONFIG]\nLOGIN=demo\nESTADO=SP\nCITY=3550308\nENTIDADE=1001\n"));
        QCOMPARE(QDir(program.folder()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Brevora")});
        program.stop();

        // The next start reads it: straight to the tray, and the check for the saved login brings the
        // popup (the demo login has a new document; without settings no check would run).
        QVERIFY(program.start());
        QTRY_COMPARE_WITH_TIMEOUT(session->trayIcons().size(), 1, 15000);
        QVERIFY(session->waitForWindow(QStringLiteral("^Notificação$"), 10000));
        QVERIFY(session->visibleWindows(ConfigTitle).isEmpty());
        program.stop();
    }

    void withoutANotificationAreaABoxSaysSoOnce()
    {
        // A desktop without a panel: no tray to dock in.
        X11Session bare(false);
        QVERIFY2(bare.isReady(), "Xvfb did not start");
        ProgramRun program(bare);
        program.writeConfig(QuietSettings);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(program.start());

        // The program waits for one for half a minute before it says anything.
        const auto box = bare.waitForWindow(QStringLiteral("^Brevora$"), 120000);
        QVERIFY2(box, qPrintable(program.output()));
        QVERIFY2(clock.elapsed() >= 25000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(bare.screenshot(testOutputPath(QStringLiteral("no_notification_area.png")), box->geometry));
        QCOMPARE(bare.visibleWindows(QStringLiteral("^Brevora$")).size(), 1);
        QVERIFY(program.isRunning());

        // A panel that comes up later gets the icon all the same.
        QVERIFY(bare.startWindowManager());
        QTRY_COMPARE_WITH_TIMEOUT(bare.trayIcons().size(), 1, 15000);
        program.stop();
    }
};

const QString TestDesktop::ConfigTitle = QStringLiteral("^Notificações de protocolo\\.$");
const QString TestDesktop::PopupTitle = QStringLiteral("^Notificação$");

QTEST_GUILESS_MAIN(TestDesktop)
#include "tst_e2e_desktop.moc"
