/*
 * Checks where windows are put, first the placement arithmetic against worked tables, then real
 * windows on a simulated desktop. main() writes the description of that desktop, points the
 * offscreen platform at it and only then creates the application, because the screens are read at
 * start-up. The same executable plays two roles. Run plainly it executes TestPlacement; started
 * again by TestPlacement with an environment variable naming a screen size, it executes
 * TestScaledWindow on that single screen. The parent judges such a child by the text report it
 * leaves behind.
 */
#include "Main.h"
#include "ProgramFixture.h"
#include "TaskbarPlacement.h"
#include "TestSeams.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

namespace {

// The offscreen platform plays a desktop of two screens whose primary one (listed first) does not
// sit at the origin, and draws window frames.
const QRect Primary(1280, 0, 1920, 1080);
// This screen holds the origin, so a position computed without the primary screen's offset comes
// out 1280 pixels too far left and fails instead of passing by luck.
const QRect Secondary(0, 0, 1280, 1024);

// What a window went through from the moment it was shown.
class ShowRecorder : public QObject
{
public:
    // Set by the first show event; later ones leave it and geometryAtShow alone.
    bool shown = false;
    // Moves and resizes in order of arrival after that first show. An empty list means the window
    // stayed where and as large as it first appeared.
    QList<QEvent::Type> afterShow;
    QRect geometryAtShow;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The cast is unchecked, so the filter may be installed on widgets only.
        auto *widget = static_cast<QWidget *>(watched);
        if (event->type() == QEvent::Show && !shown) {
            shown = true;
            geometryAtShow = widget->geometry();
        } else if (shown && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
            afterShow.append(event->type());
        }
        // False lets every event go on to the window, which behaves as if nobody watched.
        return false;
    }
};

// The offscreen platform's desktop as a file in the current folder: the screens, and frames drawn.
bool writeScreens(const QList<QPair<const char *, QRect>> &screens)
{
    // The name is relative, so the current folder must be set before the call. The file is flushed
    // and closed when config goes out of scope, which leaves it complete for the platform to read.
    QFile config(QStringLiteral("screens.json"));
    if (!config.open(QIODevice::WriteOnly))
        return false;
    QStringList list;
    // The order of the list matters, as its first entry becomes the primary screen. Each arg()
    // fills the lowest marker still open, so the calls have to follow %1 to %5.
    for (const auto &[name, r] : screens)
        list << QStringLiteral(R"({"name": "%1", "x": %2, "y": %3, "width": %4, "height": %5, "logicalDpi": 96})")
                    .arg(QLatin1String(name))
                    .arg(r.x())
                    .arg(r.y())
                    .arg(r.width())
                    .arg(r.height());
    config.write(QStringLiteral(R"({"windowFrameMargins": true, "screens": [%1]})").arg(list.join(u',')).toUtf8());
    return true;
}

// The parent sets this variable to a size such as "1366x768" in the child's environment; main()
// takes the scaled run whenever it is not empty.
const char ScaledRunVariable[] = "BREVORA_PLACEMENT_SCREEN";

} // namespace

// The configuration window on one screen at one scale factor, in a process of its own (the scale is
// the process's): run by TestPlacement::configurationWindowInsideTheWorkArea.
class TestScaledWindow : public QObject
{
    Q_OBJECT

private slots:
    void wholeWindowInsideTheWorkArea()
    {
        ProgramFixture fx;
        fx.writeSettings(QStringLiteral("demo"), QStringLiteral("SP"), 3550308, 1001);
        TFrmProtocoloNotificacoes window;
        window.TrayClick();
        QVERIFY(window.isVisible());
        QVERIFY(fx.boxes.isEmpty());
        // Lets events still queued by the showing run, so that the geometry measured below is the
        // settled one.
        QTest::qWait(50);

        const QScreen *screen = QGuiApplication::primaryScreen();
        const QRect work = screen->availableGeometry();
        const QRect frame = window.frameGeometry();
        // The parent searches the report for this line's "scale ...: work area" part to know that
        // the requested scale took effect. Changing the wording breaks that check.
        qInfo("scale %g: work area %d,%d %dx%d, window frame %d,%d %dx%d", screen->devicePixelRatio(), work.x(),
              work.y(), work.width(), work.height(), frame.x(), frame.y(), frame.width(), frame.height());
        QVERIFY(frame.height() > window.height()); // the title bar counts
        QVERIFY(work.contains(frame));
        // Screen geometry is in device-independent pixels, so it is multiplied by the ratio to
        // name the picture: 960x540 at scale 2 becomes 1920x1080. The scale in the name keeps the
        // pictures of different runs apart.
        QVERIFY(
            window.grab().save(testOutputPath(QStringLiteral("config_window_%1x%2_scale%3.png")
                                                  .arg(qRound(screen->geometry().width() * screen->devicePixelRatio()))
                                                  .arg(qRound(screen->geometry().height() * screen->devicePixelRatio()))
                                                  .arg(screen->devicePixelRatio()))));

        // QRect's right() and bottom() lie one pixel inside the edge, but they do so for both
        // rectangles, so the differences are the true frame widths.
        const QMargins margins(window.geometry().left() - frame.left(), window.geometry().top() - frame.top(),
                               frame.right() - window.geometry().right(), frame.bottom() - window.geometry().bottom());
        // At scale 2 a 1920x1080 screen is only 540 high, and 540 plus a title bar cannot fit;
        // there only the containment checked above and the reachability checked below apply. At
        // scale 1.5 it is 720 high, which leaves 180 for the frame.
        if (540 + margins.top() + margins.bottom() <= work.height()) {
            // Where it fits: the window's own size, at the place above the taskbar.
            QCOMPARE(window.size(), QSize(427, 540));
            QCOMPARE(frame.topLeft(),
                     aboveTaskbarPosition(screen->geometry(), std::nullopt, work, frame.width(), frame.height()));
        }

        // Every control can be reached, and Tab brings it into view.
        const auto *scroll = window.findChild<QScrollArea *>();
        QVERIFY(scroll);
        // QApplication::focusWidget() answers for the active window, so the window must be active
        // before the focus is set and followed.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.findChild<QWidget *>(QStringLiteral("cbEstado"))->setFocus();
        QStringList reached;
        for (int i = 0; i < 6; ++i) {
            QWidget *focused = QApplication::focusWidget();
            QVERIFY(focused);
            reached << focused->objectName();
            // Both rectangles are brought into the window's coordinates, since the viewport and
            // the control have different parents and their own positions cannot be compared.
            const QRect visible(scroll->viewport()->mapTo(&window, QPoint(0, 0)), scroll->viewport()->size());
            const QRect control(focused->mapTo(&window, QPoint(0, 0)), focused->size());
            QVERIFY2(visible.contains(control), qPrintable(focused->objectName()));
            // Moves the focus on for the next round. The sixth Tab leaves the last control, and
            // where it lands is not looked at.
            QTest::keyClick(focused, Qt::Key_Tab);
        }
        // Pins the tab order as well as the set of controls: a control added between these six, or
        // two swapped, fails here.
        QCOMPARE(reached, (QStringList{"cbEstado", "cbMunicipio", "cbEntidade", "EdtLogin", "btnEntrar",
                                       "btnFecharConfiguracao"}));
    }
};

// Goes from pure arithmetic to live windows: formula and insideWorkArea need no window at all,
// showsAtItsPlace uses plain widgets in this process, and the configuration window runs in child
// processes.
class TestPlacement : public QObject
{
    Q_OBJECT

private slots:
    void formula_data()
    {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QRect>("taskbar"); // a null rect means no taskbar
        QTest::addColumn<QRect>("available");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QPoint>("expected");

        // How the expected points come about: x is the right edge less the width less a margin
        // that agrees with 8% of the width, cut to whole pixels. For 396 that is 31.68, so 31, and
        // 1920 - 396 - 31 = 1493. For a bar along the bottom the gap agrees with 1.7 times its
        // height: 40 gives 68, and 1080 - 120 - 68 = 892. The other rows use a gap of 30.
        const QRect hd(0, 0, 1920, 1080);
        QTest::newRow("40-pixel taskbar")
            << hd << QRect(0, 1040, 1920, 40) << QRect(0, 0, 1920, 1040) << 396 << 120 << QPoint(1493, 892); // gap 68
        QTest::newRow("48-pixel taskbar") << hd << QRect(0, 1032, 1920, 48) << QRect(0, 0, 1920, 1032) << 396 << 120
                                          << QPoint(1493, 1080 - 120 - 81); // gap 81.6 truncated
        QTest::newRow("top -2 gives 30") << hd << QRect(0, -2, 1920, 44) << QRect(0, 42, 1920, 1038) << 396 << 120
                                         << QPoint(1493, 1080 - 120 - 30);
        QTest::newRow("top -2, tall bar, still 30")
            << hd << QRect(-2, -2, 1924, 300) << QRect(0, 298, 1920, 782) << 396 << 120 << QPoint(1493, 930);
        QTest::newRow("no taskbar") << hd << QRect() << QRect(0, 0, 1920, 1080) << 396 << 120 << QPoint(1493, 930);
        QTest::newRow("configuration window") << hd << QRect(0, 1040, 1920, 40) << QRect(0, 0, 1920, 1040) << 427 << 540
                                              << QPoint(1920 - 427 - 34, 1080 - 540 - 68);
        // 8% of 399 is 31.92, so rounding would give 32 where cutting gives 31. The bar of 30
        // pixels gives a gap of 51.
        QTest::newRow("width product truncated")
            << QRect(0, 0, 800, 600) << QRect(0, 570, 800, 30) << QRect(0, 0, 800, 570) << 399 << 93
            << QPoint(800 - 399 - 31, 600 - 93 - 51);
        // Taskbars on other edges: bottom right of the work area, never above the screen.
        QTest::newRow("left edge") << hd << QRect(0, 0, 60, 1080) << QRect(60, 0, 1860, 1080) << 396 << 120
                                   << QPoint(1493, 930);
        // The margin counts from the work area here, not from the screen: the bar takes 60 pixels,
        // so the window ends 31 pixels left of 1860.
        QTest::newRow("right edge") << hd << QRect(1860, 0, 60, 1080) << QRect(0, 0, 1860, 1080) << 396 << 120
                                    << QPoint(1860 - 396 - 31, 930);
        QTest::newRow("top edge") << hd << QRect(0, 0, 1920, 40) << QRect(0, 40, 1920, 1040) << 396 << 120
                                  << QPoint(1493, 930);
        // A primary screen away from the origin: the same place, on that screen.
        QTest::newRow("primary right of another") << QRect(1280, 0, 1920, 1080) << QRect(1280, 1040, 1920, 40)
                                                  << QRect(1280, 0, 1920, 1040) << 396 << 120 << QPoint(2773, 892);
        QTest::newRow("primary below another") << QRect(0, 1024, 1920, 1080) << QRect(0, 2064, 1920, 40)
                                               << QRect(0, 1024, 1920, 1040) << 396 << 120 << QPoint(1493, 1916);
        // Both coordinates can mislead here: the right edge of this screen is 0, so x is 0 - 396 -
        // 31 = -427, a valid negative position.
        QTest::newRow("primary left of the origin, top -2")
            << QRect(-1920, 0, 1920, 1080) << QRect(-1920, -2, 1920, 44) << QRect(-1920, 42, 1920, 1038) << 396 << 120
            << QPoint(-427, 930);
        QTest::newRow("primary away, taskbar on its left edge")
            << QRect(1280, 0, 1920, 1080) << QRect(1280, 0, 60, 1080) << QRect(1340, 0, 1860, 1080) << 396 << 120
            << QPoint(2773, 930);
        // A bar that lies outside the given screen must not influence the gap, so the result is
        // the one without a taskbar: 1080 - 120 - 30 = 930.
        QTest::newRow("taskbar on another screen") << QRect(1280, 0, 1920, 1080) << QRect(0, 984, 1280, 40)
                                                   << QRect(1280, 0, 1920, 1080) << 396 << 120 << QPoint(2773, 930);
    }
    void formula()
    {
        QFETCH(QRect, screen);
        QFETCH(QRect, taskbar);
        QFETCH(QRect, available);
        QFETCH(int, width);
        QFETCH(int, height);
        // A null rectangle cannot stand for "no taskbar" in the call itself, so it is turned into
        // an empty optional.
        const std::optional<QRect> bar = taskbar.isNull() ? std::nullopt : std::optional<QRect>(taskbar);
        const QPoint position = aboveTaskbarPosition(screen, bar, available, width, height);
        QTEST(position, "expected");
        // Holds for all rows, whatever their expected point: the whole window, not just its
        // corner, lies on the screen.
        QVERIFY(screen.contains(QRect(position, QSize(width, height))));
    }

    void insideWorkArea_data()
    {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("expected");
        const QRect work(0, 0, 1366, 728);
        QTest::newRow("inside: unchanged") << QRect(900, 100, 460, 600) << work << QRect(900, 100, 460, 600);
        QTest::newRow("title bar above the top") << QRect(900, -80, 460, 600) << work << QRect(900, 0, 460, 600);
        // The bottom would be at 800 in a work area 728 high, so the frame moves up to 728 - 600 =
        // 128. It is moved, never shrunk: each row keeps its size.
        QTest::newRow("over the taskbar") << QRect(900, 200, 460, 600) << work << QRect(900, 128, 460, 600);
        // Likewise sideways: 1366 - 460 = 906.
        QTest::newRow("past the right edge") << QRect(1000, 100, 460, 600) << work << QRect(906, 100, 460, 600);
        // When both edges cannot fit, the top wins, which keeps the title bar within reach.
        QTest::newRow("taller than the work area: its top inside")
            << QRect(900, -100, 460, 900) << work << QRect(900, 0, 460, 900);
        QTest::newRow("work area away from the origin")
            << QRect(1280, -30, 460, 600) << QRect(1280, 40, 1920, 1040) << QRect(1280, 40, 460, 600);
    }
    void insideWorkArea()
    {
        QFETCH(QRect, frame);
        QFETCH(QRect, available);
        // The leading :: is needed, because inside the class the plain name means this test
        // method.
        QTEST(::insideWorkArea(frame, available), "expected");
    }

    // The whole configuration window, title bar included, inside the work area at every scale, each
    // control reachable; each case in a process of its own.
    void configurationWindowInsideTheWorkArea_data()
    {
        // Both values stay text, as they are passed on through the environment and become part of
        // the report's name.
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("scale");
        for (const char *screen : {"1366x768", "1920x1080"})
            for (const char *scale : {"1", "1.5", "2"})
                QTest::addRow("%s at %s", screen, scale) << QString::fromLatin1(screen) << QString::fromLatin1(scale);
    }
    void configurationWindowInsideTheWorkArea()
    {
        QFETCH(QString, screen);
        QFETCH(QString, scale);
        QProcess child;
        // Starts from the parent's own environment, so the child still finds its libraries, and
        // adds just the two variables that differ.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QLatin1String(ScaledRunVariable), screen);
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The report goes into a file: under Wine what a child writes into a pipe can get lost, and a
        // program that served HTTP from its own threads can hang in the mingw run time's teardown
        // once its report is complete.
        const QString report = QDir::current().absoluteFilePath(QStringLiteral("scaled-%1-%2.txt").arg(screen, scale));
        // An old report would satisfy the wait below at once.
        QFile::remove(report);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("-o"), report + QStringLiteral(",txt")});
        QVERIFY(child.waitForStarted());
        const auto readReport = [&report] {
            QFile file(report);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        // Waits for the report's closing line rather than for the process to end. A child that
        // dies early ends the wait too, and the missing totals then fail the test.
        QTRY_VERIFY_WITH_TIMEOUT(
            readReport().contains("********* Finished testing of") || child.state() == QProcess::NotRunning, 180000);
        // The result is already in the file, so a child that lingers is killed without harm to it.
        // waitForFinished() also returns false for a process that has ended before, and kill()
        // then has nothing to do.
        if (!child.waitForFinished(10000))
            child.kill();
        child.waitForFinished(5000);
        const QByteArray output = readReport() + child.readAll();
        // The exit code is not consulted. The space and comma before the 0 matter: " passed, 10
        // failed" does not match.
        QVERIFY2(output.contains("Totals: ") && output.contains(" passed, 0 failed"), output.constData());
        QVERIFY2(output.contains("scale " + scale.toLatin1() + ": work area"), output.constData());
    }

    void desktopAsConfigured()
    {
        // Guards the tests below, which compute with the constants: if the platform ignored its
        // file, this names the cause.
        QCOMPARE(QGuiApplication::primaryScreen()->geometry(), Primary);
        QCOMPARE(QGuiApplication::screens().size(), 2);
    }

    void showsAtItsPlace_data()
    {
        QTest::addColumn<Qt::WindowFlags>("flags");
        QTest::addColumn<QSize>("size");
        // The height asked of showAboveTaskbar(), which may differ from the window's own: the
        // popup row starts 93 high and must come out 120 high.
        QTest::addColumn<int>("height");
        QTest::newRow("framed, like the configuration window")
            << Qt::WindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
            << QSize(427, 540) << 540;
        QTest::newRow("frameless, like the popup")
            << Qt::WindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) << QSize(396, 93) << 120;
    }
    void showsAtItsPlace()
    {
        QFETCH(Qt::WindowFlags, flags);
        QFETCH(QSize, size);
        QFETCH(int, height);
        // A fresh window first, then one with a past: its earlier show and its stale position at
        // (10, 10) must not leak into the placement.
        for (int showing = 1; showing <= 2; ++showing) {
            QWidget window(nullptr, flags);
            window.resize(size);
            if (showing == 2) { // shown and hidden before, as the configuration window is
                window.show();
                QVERIFY(QTest::qWaitForWindowExposed(&window));
                window.move(10, 10);
                window.hide();
            }
            // Installed after the earlier show and hide, so that only the showing under test is
            // recorded.
            ShowRecorder recorder;
            window.installEventFilter(&recorder);
            showAboveTaskbar(&window, height);
            QTest::qWait(50);

            const QMargins frame(window.geometry().left() - window.frameGeometry().left(),
                                 window.geometry().top() - window.frameGeometry().top(),
                                 window.frameGeometry().right() - window.geometry().right(),
                                 window.frameGeometry().bottom() - window.geometry().bottom());
            if (!flags.testFlag(Qt::FramelessWindowHint))
                QVERIFY(!frame.isNull()); // the platform draws frames: they must count
            // The position is worked out for the frame, not for the bare window. For the frameless
            // row the margins are 0, which gives 1280 + 1920 - 396 - 31 = 2773 and 1080 - 120 - 30
            // = 930.
            const QPoint corner =
                aboveTaskbarPosition(Primary, std::nullopt, Primary, size.width() + frame.left() + frame.right(),
                                     height + frame.top() + frame.bottom());
            QCOMPARE(window.frameGeometry().topLeft(), corner);
            QCOMPARE(window.size(), QSize(size.width(), height));
            QVERIFY(Primary.contains(window.frameGeometry()));
            // Shown there at once: neither shown elsewhere first nor moved or resized afterwards.
            QVERIFY(recorder.shown);
            // Together with the empty list below, this proves that size and place were set before
            // the window became visible.
            QCOMPARE(recorder.geometryAtShow, window.geometry());
            QCOMPARE(recorder.afterShow, QList<QEvent::Type>());
        }
    }
};

int main(int argc, char *argv[])
{
    // Declared before the application, so it outlives it; the desktop file and the children's
    // reports go away with it at the end.
    QTemporaryDir folder;
    // The platform's arguments are split at ':', which a Windows path has after its drive letter: the
    // file is named from the current folder instead.
    QDir::setCurrent(folder.path());
    // Must be set before QApplication is constructed, which is when the platform is chosen.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=screens.json");
    if (const QByteArray screen = qgetenv(ScaledRunVariable); !screen.isEmpty()) {
        const QList<QByteArray> size = screen.split('x');
        // "1366x768" splits into two numbers. The single screen sits at the origin, and the run
        // ends with code 1 if the size has another form or the file cannot be written.
        if (size.size() != 2 || !writeScreens({{"screen", QRect(0, 0, size[0].toInt(), size[1].toInt())}}))
            return 1;
        QApplication app(argc, argv);
        TestScaledWindow test;
        return QTest::qExec(&test, argc, argv);
    }
    // Primary comes first, since the order decides which screen is the primary one.
    if (!writeScreens({{"primary", Primary}, {"secondary", Secondary}}))
        return 1;
    QApplication app(argc, argv);
    TestPlacement test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_placement.moc"
