#include "TaskbarPlacement.h"

#include <QtTest>

class TestPlacement : public QObject
{
    Q_OBJECT

private slots:
    void formula_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QRect>("taskbar"); // a null rect means no taskbar
        QTest::addColumn<QRect>("available");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QPoint>("expected");

        const QSize hd(1920, 1080);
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
        QTest::newRow("width product truncated") << QSize(800, 600) << QRect(0, 570, 800, 30) << QRect(0, 0, 800, 570)
                                                 << 399 << 93 << QPoint(800 - 399 - 31, 600 - 93 - 51);
        // Taskbars on other edges: bottom right of the work area, never above the screen.
        QTest::newRow("left edge") << hd << QRect(0, 0, 60, 1080) << QRect(60, 0, 1860, 1080) << 396 << 120
                                   << QPoint(1493, 930);
        QTest::newRow("right edge") << hd << QRect(1860, 0, 60, 1080) << QRect(0, 0, 1860, 1080) << 396 << 120
                                    << QPoint(1860 - 396 - 31, 930);
        QTest::newRow("top edge") << hd << QRect(0, 0, 1920, 40) << QRect(0, 40, 1920, 1040) << 396 << 120
                                  << QPoint(1493, 930);
    }
    void formula()
    {
        QFETCH(QSize, screen);
        QFETCH(QRect, taskbar);
        QFETCH(QRect, available);
        QFETCH(int, width);
        QFETCH(int, height);
        const std::optional<QRect> bar = taskbar.isNull() ? std::nullopt : std::optional<QRect>(taskbar);
        const QPoint position = aboveTaskbarPosition(screen, bar, available, width, height);
        QTEST(position, "expected");
        QVERIFY(position.y() >= 0);
    }
};

QTEST_APPLESS_MAIN(TestPlacement)
#include "tst_placement.moc"
