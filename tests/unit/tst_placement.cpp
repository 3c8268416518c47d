/*
 * Checks where a window lands when it is placed above the taskbar. One group of tests feeds
 * aboveTaskbarPosition() fixed rectangles and compares the corner it returns. The other shows real
 * widgets through showAboveTaskbar() and checks, with an event filter, that they appear in place
 * with no later move or resize. The widget tests count on the desktop of two screens that main()
 * describes in a file, which has to be written and named in the environment before the
 * QApplication is made.
 */
#include "TaskbarPlacement.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

namespace {

// The offscreen platform plays a desktop of two screens whose primary one (listed first) does not
// sit at the origin, and draws window frames.
const QRect Primary(1280, 0, 1920, 1080);
// Takes up x 0 to 1279, so Primary begins at 1280 and a placement that took the origin for the
// primary screen's corner would land here.
const QRect Secondary(0, 0, 1280, 1024);

// What a window went through from the moment it was shown.
class ShowRecorder : public QObject
{
public:
    // Set by the first Show event. Moves and resizes before it are ignored, as a window may be
    // arranged freely while hidden.
    bool shown = false;
    QList<QEvent::Type> afterShow;
    QRect geometryAtShow;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The cast holds because this filter is installed on a QWidget; installing it on another
        // kind of object would break it.
        auto *widget = static_cast<QWidget *>(watched);
        if (event->type() == QEvent::Show && !shown) {
            shown = true;
            // Read while the Show event is still on its way to the widget, so this is the geometry
            // the window has as it appears.
            geometryAtShow = widget->geometry();
        } else if (shown && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
            afterShow.append(event->type());
        }
        // Returning false lets each event go on to the widget; the recorder only watches.
        return false;
    }
};

} // namespace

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

        const QRect hd(0, 0, 1920, 1080);
        // Right gap 1920 - 1493 - 396 = 31, lower gap 1080 - 892 - 120 = 68. The lower gap is
        // measured from the screen's bottom, and 68 is 1.7 times the 40-pixel bar.
        QTest::newRow("40-pixel taskbar")
            << hd << QRect(0, 1040, 1920, 40) << QRect(0, 0, 1920, 1040) << 396 << 120 << QPoint(1493, 892); // gap 68
        QTest::newRow("48-pixel taskbar") << hd << QRect(0, 1032, 1920, 48) << QRect(0, 0, 1920, 1032) << 396 << 120
                                          << QPoint(1493, 1080 - 120 - 81); // gap 81.6 truncated
        // A bar whose top is -2 does not count by its height: 44 pixels would give a gap of 74,
        // yet 30 is expected, the same as with no taskbar.
        QTest::newRow("top -2 gives 30") << hd << QRect(0, -2, 1920, 44) << QRect(0, 42, 1920, 1038) << 396 << 120
                                         << QPoint(1493, 1080 - 120 - 30);
        QTest::newRow("top -2, tall bar, still 30")
            << hd << QRect(-2, -2, 1924, 300) << QRect(0, 298, 1920, 782) << 396 << 120 << QPoint(1493, 930);
        QTest::newRow("no taskbar") << hd << QRect() << QRect(0, 0, 1920, 1080) << 396 << 120 << QPoint(1493, 930);
        // The right gap follows the window's width: 427 wide leaves 34 where 396 leaves 31. The
        // lower gap stays 68 for the same bar.
        QTest::newRow("configuration window") << hd << QRect(0, 1040, 1920, 40) << QRect(0, 0, 1920, 1040) << 427 << 540
                                              << QPoint(1920 - 427 - 34, 1080 - 540 - 68);
        QTest::newRow("width product truncated")
            << QRect(0, 0, 800, 600) << QRect(0, 570, 800, 30) << QRect(0, 0, 800, 570) << 399 << 93
            << QPoint(800 - 399 - 31, 600 - 93 - 51);
        // Taskbars on other edges: bottom right of the work area, never above the screen.
        QTest::newRow("left edge") << hd << QRect(0, 0, 60, 1080) << QRect(60, 0, 1860, 1080) << 396 << 120
                                   << QPoint(1493, 930);
        // The horizontal gap starts from the work area's right end, 1860, so the window keeps
        // clear of the bar: x is 1860 - 396 - 31 = 1433.
        QTest::newRow("right edge") << hd << QRect(1860, 0, 60, 1080) << QRect(0, 0, 1860, 1080) << 396 << 120
                                    << QPoint(1860 - 396 - 31, 930);
        QTest::newRow("top edge") << hd << QRect(0, 0, 1920, 40) << QRect(0, 40, 1920, 1040) << 396 << 120
                                  << QPoint(1493, 930);
        // A primary screen away from the origin: the same place, on that screen.
        QTest::newRow("primary right of another") << QRect(1280, 0, 1920, 1080) << QRect(1280, 1040, 1920, 40)
                                                  << QRect(1280, 0, 1920, 1040) << 396 << 120 << QPoint(2773, 892);
        QTest::newRow("primary below another") << QRect(0, 1024, 1920, 1080) << QRect(0, 2064, 1920, 40)
                                               << QRect(0, 1024, 1920, 1040) << 396 << 120 << QPoint(1493, 1916);
        // Negative coordinates are ordinary here: the screen ends at x = 0, so x is 0 - 396 - 31 =
        // -427.
        QTest::newRow("primary left of the origin, top -2")
            << QRect(-1920, 0, 1920, 1080) << QRect(-1920, -2, 1920, 44) << QRect(-1920, 42, 1920, 1038) << 396 << 120
            << QPoint(-427, 930);
        QTest::newRow("primary away, taskbar on its left edge")
            << QRect(1280, 0, 1920, 1080) << QRect(1280, 0, 60, 1080) << QRect(1340, 0, 1860, 1080) << 396 << 120
            << QPoint(2773, 930);
        // The bar lies wholly outside the given screen, so its 40 pixels must not count and the
        // gap is 30: 1080 - 120 - 30 = 930.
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
        // A table cell cannot leave out its rectangle, so the null one is turned here into the
        // empty optional that the function takes.
        const std::optional<QRect> bar = taskbar.isNull() ? std::nullopt : std::optional<QRect>(taskbar);
        const QPoint position = aboveTaskbarPosition(screen, bar, available, width, height);
        QTEST(position, "expected");
        // Holds for every row, whatever corner it expects: the whole window has to fit on the
        // screen.
        QVERIFY(screen.contains(QRect(position, QSize(width, height))));
    }

    void desktopAsConfigured()
    {
        // A guard for the widget tests: if the screen file were not read, they would measure
        // against a desktop other than Primary.
        QCOMPARE(QGuiApplication::primaryScreen()->geometry(), Primary);
        QCOMPARE(QGuiApplication::screens().size(), 2);
    }

    void showsAtItsPlace_data()
    {
        QTest::addColumn<Qt::WindowFlags>("flags");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("height");
        QTest::newRow("framed, like the configuration window")
            << Qt::WindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
            << QSize(427, 540) << 540;
        // The widget starts 93 high and must end 120 high, which shows that the height passed to
        // showAboveTaskbar() is applied and not just used for the sum.
        QTest::newRow("frameless, like the popup")
            << Qt::WindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) << QSize(396, 93) << 120;
    }
    void showsAtItsPlace()
    {
        QFETCH(Qt::WindowFlags, flags);
        QFETCH(QSize, size);
        QFETCH(int, height);
        for (int showing = 1; showing <= 2; ++showing) {
            // Made anew in each round, so the first round tests a window that was never shown.
            QWidget window(nullptr, flags);
            window.resize(size);
            if (showing == 2) { // shown and hidden before, as the configuration window is
                window.show();
                QVERIFY(QTest::qWaitForWindowExposed(&window));
                // Leaves a wrong position behind, so a second showing that merely went back to the
                // last place would be caught.
                window.move(10, 10);
                window.hide();
            }
            ShowRecorder recorder;
            // Installed after the earlier show and hide, so that only the showing under test is
            // recorded.
            window.installEventFilter(&recorder);
            showAboveTaskbar(&window, height);
            // Gives late move or resize events time to arrive; without the wait an empty afterShow
            // would prove little.
            QTest::qWait(50);

            const QMargins frame(window.geometry().left() - window.frameGeometry().left(),
                                 window.geometry().top() - window.frameGeometry().top(),
                                 window.frameGeometry().right() - window.geometry().right(),
                                 window.frameGeometry().bottom() - window.geometry().bottom());
            if (!flags.testFlag(Qt::FramelessWindowHint))
                QVERIFY(!frame.isNull()); // the platform draws frames: they must count
            // The frame counts as part of the window, so the expected corner is worked out from
            // the outer size, with no taskbar and the whole screen as work area.
            const QPoint corner =
                aboveTaskbarPosition(Primary, std::nullopt, Primary, size.width() + frame.left() + frame.right(),
                                     height + frame.top() + frame.bottom());
            QCOMPARE(window.frameGeometry().topLeft(), corner);
            QCOMPARE(window.size(), QSize(size.width(), height));
            QVERIFY(Primary.contains(window.frameGeometry()));
            // Shown there at once: neither shown elsewhere first nor moved or resized afterwards.
            QVERIFY(recorder.shown);
            QCOMPARE(recorder.geometryAtShow, window.geometry());
            QCOMPARE(recorder.afterShow, QList<QEvent::Type>());
        }
    }
};

int main(int argc, char *argv[])
{
    // Declared before the application, so the folder and its file are still there for as long as
    // the application lives.
    QTemporaryDir folder;
    QFile config(folder.filePath(QStringLiteral("screens.json")));
    if (!config.open(QIODevice::WriteOnly))
        return 1;
    // Each arg() fills the lowest marker left, so the calls have to follow the order name, x, y,
    // width, height.
    const auto screen = [](const char *name, const QRect &r) {
        return QStringLiteral(R"({"name": "%1", "x": %2, "y": %3, "width": %4, "height": %5, "logicalDpi": 96})")
            .arg(QLatin1String(name))
            .arg(r.x())
            .arg(r.y())
            .arg(r.width())
            .arg(r.height());
    };
    // The frame margins are switched on because showsAtItsPlace() requires a framed window to have
    // some. The primary screen comes first in the list.
    config.write(QStringLiteral(R"({"windowFrameMargins": true, "screens": [%1, %2]})")
                     .arg(screen("primary", Primary), screen("secondary", Secondary))
                     .toUtf8());
    // Closed before the application starts, so that the platform reads the complete text and not a
    // part still in the buffer.
    config.close();
    // The platform's arguments are split at ':', which a Windows path has after its drive letter: the
    // file is named from the current folder instead.
    QDir::setCurrent(folder.path());
    // Has to be set before the QApplication below, which loads the platform while it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=screens.json");
    QApplication app(argc, argv);
    TestPlacement test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_placement.moc"
