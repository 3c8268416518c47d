/*
 * Checks the pictures and texts that TrayImageList gives for each index, by rendering them to
 * QImage and measuring pixels rather than comparing with stored pictures. Colour predicates judge
 * single pixels, share() and meanLightness() turn them into figures for an area given in fractions
 * of the picture, and the slots hold those figures against thresholds. Because areas are
 * fractions, the same thresholds serve all sizes and ratios. The tests share one list, which has
 * to be built before the first render.
 */
#include "Resources.h"
#include "TestSeams.h"
#include "TrayImageList.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QtTest>

namespace {

// fromRgba() keeps the alpha that QColor's QRgb constructor would drop, and the alpha test depends
// on it. Green must lead both other channels, so white and grey fail: (40, 180, 90) passes, (255,
// 255, 255) does not.
bool isBadgeGreen(QRgb pixel)
{
    const QColor c = QColor::fromRgba(pixel);
    return c.alpha() > 200 && c.green() > c.red() + 50 && c.green() > c.blue() + 40;
}

// The wide lead over green keeps orange out: (220, 150, 40) fails because 220 is not above 150 +
// 80.
bool isMarkRed(QRgb pixel)
{
    const QColor c = QColor::fromRgba(pixel);
    return c.alpha() > 200 && c.red() > c.green() + 80 && c.red() > c.blue() + 80;
}

// Any colour at all, beyond a grey's rounding.
bool isColoured(QRgb pixel)
{
    const QColor c = QColor::fromRgba(pixel);
    // The low alpha limit also takes in half-transparent edge pixels. A spread of exactly 24
    // between the strongest and weakest channel still counts as grey.
    return c.alpha() > 40 && qMax(c.red(), qMax(c.green(), c.blue())) - qMin(c.red(), qMin(c.green(), c.blue())) > 24;
}

bool isWhite(QRgb pixel)
{
    const QColor c = QColor::fromRgba(pixel);
    return c.alpha() > 200 && c.red() > 220 && c.green() > 220 && c.blue() > 220;
}

// Share of the pixels of `area` (in fractions of the picture) that `test` accepts.
template<typename Test>
double share(const QImage &image, const QRectF &area, Test test)
{
    // Sizes are in device pixels, since width() ignores the ratio. Rounding the start down and the
    // extent up keeps thin areas from vanishing: LowerRight in a 16-pixel picture starts at 10 and
    // is 6 wide, so it covers 10 to 15.
    const QRect pixels(qFloor(area.left() * image.width()), qFloor(area.top() * image.height()),
                       qCeil(area.width() * image.width()), qCeil(area.height() * image.height()));
    int hits = 0, all = 0;
    // QRect's bottom() and right() are inclusive, hence <=. The second bound stops reads past the
    // edge should the rounding overshoot.
    for (int y = pixels.top(); y <= pixels.bottom() && y < image.height(); ++y)
        for (int x = pixels.left(); x <= pixels.right() && x < image.width(); ++x, ++all)
            hits += test(image.pixel(x, y)) ? 1 : 0;
    // An area without pixels gives 0 instead of a division by zero.
    return all ? double(hits) / all : 0.0;
}

// Mean over the nearly opaque pixels, from 0 for black to 1 for white. There is no clipping here,
// so the area must lie within the picture.
double meanLightness(const QImage &image, const QRectF &area)
{
    double sum = 0;
    int count = 0;
    for (int y = qFloor(area.top() * image.height()); y < qCeil(area.bottom() * image.height()); ++y)
        for (int x = qFloor(area.left() * image.width()); x < qCeil(area.right() * image.width()); ++x) {
            const QColor c = QColor::fromRgba(image.pixel(x, y));
            // Transparent background would otherwise enter the mean with whatever colour it stores
            // and blur the comparison.
            if (c.alpha() > 200) {
                sum += c.lightnessF();
                ++count;
            }
        }
    return count ? sum / count : 0.0;
}

const QRectF LowerRight(0.66, 0.66, 0.34, 0.34);
const QRectF BadgeCore(0.55, 0.55, 0.45, 0.45);
const QRectF UpperLeft(0.0, 0.0, 0.4, 0.4);
const QRectF Mark(0.0, 0.0, 0.5, 0.5);
const QRectF UpperRight(0.6, 0.0, 0.4, 0.3); // neither the mark nor the badge: the clipboard alone

} // namespace

class TestTrayImages : public QObject
{
    Q_OBJECT

private:
    // Set in initTestCase() and used by the later slots through render().
    std::unique_ptr<TrayImageList> m_list;

    // Size is in logical pixels, so 16 at ratio 2 gives a 32-pixel image. The common format
    // matters for != between images, which would also report a difference for unlike formats.
    QImage render(int index, int size, qreal ratio, bool offline = false) const
    {
        return m_list->icon(index, offline)
            .pixmap(QSize(size, size), ratio)
            .toImage()
            .convertToFormat(QImage::Format_ARGB32);
    }

    // For a person to look at: the pictures side by side on a light and a dark strip.
    static void saveSheet(const QList<QImage> &images, const QString &name)
    {
        const int side = images.value(0).width();
        QImage sheet(side * images.size(), side * 2, QImage::Format_ARGB32);
        // A new QImage holds undefined pixels. This fills the whole sheet, and the dark strip then
        // covers the lower half.
        sheet.fill(QColor(0xf0, 0xf0, 0xf0));
        QPainter painter(&sheet);
        painter.fillRect(0, side, sheet.width(), side, QColor(0x20, 0x20, 0x28));
        for (int i = 0; i < images.size(); ++i) {
            QImage plain = images[i];
            // With its ratio left at 2, a 32-pixel picture would be drawn 16 wide and leave gaps.
            // The change is made on a copy, so the caller's image keeps its ratio.
            plain.setDevicePixelRatio(1.0);
            painter.drawImage(i * side, 0, plain);
            painter.drawImage(i * side, side, plain);
        }
        painter.end();
        sheet.save(testOutputPath(name));
    }

private slots:
    // QTest runs this once before the test slots. Without it m_list is null and render() would
    // dereference it.
    void initTestCase()
    {
        initBrevoraResources();
        m_list = std::make_unique<TrayImageList>();
    }

    void everyPicture_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("size");
        QTest::addColumn<qreal>("ratio");
        // The first pair names the element type, and the bare braces after it convert to that.
        // Size 20 at ratio 1.5 covers a fractional ratio: 30 device pixels.
        for (int index = 0; index < TrayImageList::Count; ++index)
            for (const auto &[size, ratio] : {std::pair{16, 1.0}, {16, 2.0}, {48, 1.0}, {48, 2.0}, {20, 1.5}})
                QTest::addRow("%d at %d px, ratio %g", index, size, ratio) << index << size << qreal(ratio);
    }
    void everyPicture()
    {
        QFETCH(int, index);
        QFETCH(int, size);
        QFETCH(qreal, ratio);
        const QImage image = render(index, size, ratio);

        // Drawn at the size asked for, device pixels included, not scaled from another size.
        QCOMPARE(image.size(), QSize(qRound(size * ratio), qRound(size * ratio)));
        QCOMPARE(image.devicePixelRatio(), ratio);

        const double opaque = share(image, QRectF(0, 0, 1, 1), [](QRgb p) { return qAlpha(p) > 200; });
        QVERIFY2(opaque > 0.4, qPrintable(QString::number(opaque)));

        // At 16 pixels LowerRight has 36 pixels, so a badge needs at least 11 green ones, while
        // the plain picture may have one at most. The limit stays well below 1 because the white
        // digit takes up part of the badge.
        const double green = share(image, LowerRight, isBadgeGreen);
        const double white = share(image, BadgeCore, isWhite);
        if (index == 0) {
            QVERIFY2(green < 0.05, qPrintable(QString::number(green)));
        } else {
            QVERIFY2(green > 0.3, qPrintable(QString::number(green)));
            // The digit: white inside the badge.
            QVERIFY2(white > 0.04, qPrintable(QString::number(white)));
        }
    }

    // UpperLeft ends at 0.4 and BadgeCore begins at 0.55, so the badge's own colours don't affect
    // this measure; it is the clipboard that must get lighter.
    void badgedPicturesArePaler()
    {
        const QImage plain = render(0, 48, 1.0);
        for (int index = 1; index < TrayImageList::Count; ++index) {
            const QImage badged = render(index, 48, 1.0);
            QVERIFY(meanLightness(badged, UpperLeft) > meanLightness(plain, UpperLeft) + 0.08);
        }
    }

    void everyCountHasItsOwnPicture_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("16 px") << 16 << qreal(1.0);
        QTest::newRow("16 px, ratio 2") << 16 << qreal(2.0);
        QTest::newRow("48 px") << 48 << qreal(1.0);
    }
    void everyCountHasItsOwnPicture()
    {
        QFETCH(int, size);
        QFETCH(qreal, ratio);
        QList<QImage> images;
        for (int index = 0; index < TrayImageList::Count; ++index)
            images << render(index, size, ratio);
        // Saved before the comparison, because a failing QVERIFY2 leaves the function and the
        // sheet would then be missing just when it is wanted.
        saveSheet(images, QStringLiteral("trayimages-%1px-ratio%2.png").arg(size).arg(ratio));
        for (int a = 0; a < images.size(); ++a)
            for (int b = a + 1; b < images.size(); ++b)
                QVERIFY2(images[a] != images[b], qPrintable(QStringLiteral("%1 and %2 look alike").arg(a).arg(b)));
    }

    // While no document can arrive: the clipboard in grey with a red mark at its top left, the count's
    // badge still there, each picture its own, at the tray's smallest size too.
    void offlinePictures_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("16 px") << 16 << qreal(1.0);
        QTest::newRow("16 px, ratio 2") << 16 << qreal(2.0);
        QTest::newRow("32 px") << 32 << qreal(1.0);
    }
    void offlinePictures()
    {
        QFETCH(int, size);
        QFETCH(qreal, ratio);
        QList<QImage> sheet;
        for (int index = 0; index < TrayImageList::Count; ++index) {
            const QImage online = render(index, size, ratio);
            const QImage offline = render(index, size, ratio, true);
            sheet << offline;
            QCOMPARE(offline.size(), online.size());
            QVERIFY(offline != online);
            // At 16 pixels Mark covers 64 pixels: offline at least 23 must be red, online at most
            // one.
            const double red = share(offline, Mark, isMarkRed);
            QVERIFY2(red > 0.35, qPrintable(QString::number(red)));
            QVERIFY(share(online, Mark, isMarkRed) < 0.02);
            // UpperRight has 35 pixels at size 16, so one coloured pixel (0.029) already fails.
            const double coloured = share(offline, UpperRight, isColoured);
            QVERIFY2(coloured < 0.02, qPrintable(QString::number(coloured)));
            QVERIFY(share(online, UpperRight, isColoured) > 0.05); // the full-colour clipboard, for contrast
            if (index > 0)
                QVERIFY(share(offline, LowerRight, isBadgeGreen) > 0.3);
            // Comparing with the lower indexes alone still meets each pair once.
            for (int other = 0; other < index; ++other)
                QVERIFY(offline != render(other, size, ratio, true));
        }
        saveSheet(sheet, QStringLiteral("trayimages-offline-%1px-ratio%2.png").arg(size).arg(ratio));
    }

    void picturesAreStable()
    {
        // The tray may ask again at any time; it must get the same picture.
        QCOMPARE(render(7, 24, 1.0), render(7, 24, 1.0));
        // The second list is built afresh, so the picture may not depend on what the first one has
        // rendered before.
        QCOMPARE(m_list->icon(3).pixmap(QSize(32, 32)).toImage(),
                 TrayImageList().icon(3).pixmap(QSize(32, 32)).toImage());
    }

    void paintedIntoAnyRectangle()
    {
        // The same picture through QIcon::paint, as widgets and menus draw it.
        QImage canvas(40, 40, QImage::Format_ARGB32_Premultiplied);
        // Needed for the alpha check below, as the canvas starts with undefined content.
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        m_list->icon(5).paint(&painter, QRect(4, 4, 32, 32));
        painter.end();
        // The target rectangle spans 4 to 35, so (1, 1) lies in the margin and shows whether
        // painting spills out.
        QCOMPARE(canvas.pixelColor(1, 1).alpha(), 0);
        const QImage inner = canvas.copy(4, 4, 32, 32).convertToFormat(QImage::Format_ARGB32);
        QVERIFY(share(inner, LowerRight, isBadgeGreen) > 0.3);
    }

    // The indexes are literals, unlike the loops over Count, so a change in the number of pictures
    // means changing the last rows too.
    void descriptions_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << 0 << QStringLiteral("Brevora");
        QTest::newRow("one") << 1 << QStringLiteral("1 documento novo");
        QTest::newRow("three") << 3 << QStringLiteral("3 documentos novos");
        QTest::newRow("nine") << 9 << QStringLiteral("9 documentos novos");
        QTest::newRow("nine plus") << 10 << QStringLiteral("mais de 9 documentos novos");
        QTest::newRow("below") << -1 << QString();
        QTest::newRow("above") << 11 << QString();
    }
    void descriptions()
    {
        QFETCH(int, index);
        QTEST(m_list->description(index), "text");
        // Ties the icon to the same range: null outside 0 to Count - 1, and never null inside it.
        QCOMPARE(m_list->icon(index).isNull(), index < 0 || index >= TrayImageList::Count);
    }
};

// QPixmap needs a GUI application object, which this macro creates. The moc include after it is
// needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestTrayImages)
#include "tst_trayimages.moc"
