#include "TrayImageList.h"

#include "Resources.h"

#include <QFont>
#include <QFontMetricsF>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <cmath>
#include <memory>

namespace {

const QColor BadgeFill(0x1a, 0x8f, 0x35);
const QColor BadgeRim(0x0c, 0x4f, 0x1b);
const QColor OfflineFill(0xc6, 0x28, 0x28);
const QColor OfflineRim(0x7f, 0x12, 0x12);

QFont badgeFont(qreal pixelSize)
{
    QFont font;
    font.setFamilies(
        {QStringLiteral("Segoe UI"), QStringLiteral("Roboto"), QStringLiteral("DejaVu Sans"), QStringLiteral("Arial")});
    font.setStyleHint(QFont::SansSerif);
    font.setBold(true);
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

// Paints one picture of the list at the exact size it is asked for, rather than scaling a bitmap:
// at 16 pixels a scaled digit would be a blur.
class TrayBadgeEngine : public QIconEngine
{
public:
    TrayBadgeEngine(std::shared_ptr<QSvgRenderer> picture, int index, bool offline)
        : m_picture(std::move(picture)), m_index(index), m_offline(offline)
    {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const int side = qMin(rect.width(), rect.height());
        if (side <= 0)
            return;
        const QImage image = render(qRound(side * ratio), ratio);
        const QRect target(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2, side, side);
        painter->drawImage(target, image);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        return QPixmap::fromImage(render(qMin(size.width(), size.height()), 1.0));
    }

    // QIcon passes the size in device pixels already; the scale only tells the pixmap's ratio.
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode, QIcon::State, qreal scale) override
    {
        return QPixmap::fromImage(render(qMin(size.width(), size.height()), scale));
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int side = qMin(size.width(), size.height());
        return QSize(side, side);
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        return {QSize(16, 16), QSize(20, 20), QSize(24, 24), QSize(32, 32),
                QSize(40, 40), QSize(48, 48), QSize(64, 64)};
    }

    QString key() const override { return QStringLiteral("BrevoraTrayBadge"); }
    bool isNull() override { return !m_picture || !m_picture->isValid(); }

    // QIcon takes ownership of the copy.
    QIconEngine *clone() const override { return new TrayBadgeEngine(m_picture, m_index, m_offline); }

private:
    QImage render(int side, qreal ratio) const
    {
        if (side <= 0)
            return {};
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        if (m_picture)
            m_picture->render(&p, QRectF(0, 0, side, side));
        if (m_offline) {
            p.end();
            greyOut(image);
            p.begin(&image);
            p.setRenderHint(QPainter::Antialiasing);
        }
        if (m_index > 0) {
            // Paler: wash the clipboard towards white where it is drawn, keeping its outline, so the
            // badge stands out on light and dark taskbars alike.
            p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
            p.fillRect(image.rect(), QColor(255, 255, 255, 120));
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            paintBadge(p, side);
        }
        if (m_offline)
            paintOfflineMark(p, side);
        p.end();
        image.setDevicePixelRatio(ratio);
        return image;
    }

    void paintBadge(QPainter &p, int side) const
    {
        // On whole pixels, and a little larger at tray sizes so the digit keeps a few pixels of height.
        const int diameter = qMax(6, qRound(side * (side <= 24 ? 0.6875 : 0.625)));
        const QRectF circle(side - diameter, side - diameter, diameter, diameter);
        const qreal rim = qMax<qreal>(1.0, side / 24.0);
        p.setPen(QPen(BadgeRim, rim));
        p.setBrush(BadgeFill);
        p.drawEllipse(circle.adjusted(rim / 2, rim / 2, -rim / 2, -rim / 2));

        p.setPen(Qt::white);
        p.setBrush(Qt::NoBrush);
        if (m_index <= 9) {
            drawCentred(p, QString::number(m_index), badgeFont(diameter * 0.8), circle.center());
            return;
        }
        // "9+": the nine a size smaller, the plus drawn as two bars so it stays sharp when tiny.
        const QFont nineFont = badgeFont(diameter * 0.66);
        const QFontMetricsF metrics(nineFont);
        const QRectF nine = metrics.tightBoundingRect(QStringLiteral("9"));
        const int bar = qMax(1, qRound(diameter / 11.0));
        int arm = qMax(3, qRound(diameter * 0.34));
        if ((arm - bar) % 2)
            --arm; // the bars cross in the middle only when both have the same parity
        const qreal gap = qMax<qreal>(1.0, diameter * 0.04);
        const qreal width = nine.width() + gap + arm;
        const qreal left = std::round(circle.center().x() - width / 2);
        const qreal top = std::round(circle.center().y() - nine.height() / 2);
        p.setFont(nineFont);
        p.drawText(QPointF(left - nine.left(), top - nine.top()), QStringLiteral("9"));
        const qreal plusLeft = std::round(left + nine.width() + gap);
        const qreal plusTop = top;
        p.fillRect(QRectF(plusLeft, plusTop + (arm - bar) / 2, arm, bar), Qt::white);
        p.fillRect(QRectF(plusLeft + (arm - bar) / 2, plusTop, bar, arm), Qt::white);
    }

    // No colour left but the outline's lightness: the picture of a program that cannot hear anything.
    static void greyOut(QImage &image)
    {
        for (int y = 0; y < image.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int alpha = qAlpha(line[x]);
                const int grey = qGray(line[x]); // premultiplied: lightness scaled by alpha already
                line[x] = qRgba(grey, grey, grey, alpha);
            }
        }
    }

    // A red disc with a white cross at the top left, away from the count's badge: still a clear mark at
    // 16 pixels.
    void paintOfflineMark(QPainter &p, int side) const
    {
        const int diameter = qMax(7, qRound(side * (side <= 24 ? 0.5625 : 0.5)));
        const QRectF circle(0, 0, diameter, diameter);
        const qreal rim = qMax<qreal>(1.0, side / 24.0);
        p.setPen(QPen(OfflineRim, rim));
        p.setBrush(OfflineFill);
        p.drawEllipse(circle.adjusted(rim / 2, rim / 2, -rim / 2, -rim / 2));
        const qreal arm = diameter * 0.2;
        const QPointF c = circle.center();
        p.setPen(QPen(Qt::white, qMax<qreal>(1.25, diameter / 7.0), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(c + QPointF(-arm, -arm), c + QPointF(arm, arm));
        p.drawLine(c + QPointF(-arm, arm), c + QPointF(arm, -arm));
    }

    // Centres the ink of `text` on `centre`, with the baseline on a whole pixel.
    static void drawCentred(QPainter &p, const QString &text, const QFont &font, const QPointF &centre)
    {
        const QRectF ink = QFontMetricsF(font).tightBoundingRect(text);
        p.setFont(font);
        p.drawText(QPointF(std::round(centre.x() - ink.center().x()), std::round(centre.y() - ink.center().y())), text);
    }

    std::shared_ptr<QSvgRenderer> m_picture;
    int m_index;
    bool m_offline;
};

} // namespace

TrayImageList::TrayImageList()
{
    initBrevoraResources();
    const auto picture = std::make_shared<QSvgRenderer>(QStringLiteral(":/images/clipboard.svg"));
    for (int i = 0; i < Count; ++i) {
        m_icons[size_t(i)] = QIcon(new TrayBadgeEngine(picture, i, false));
        m_offlineIcons[size_t(i)] = QIcon(new TrayBadgeEngine(picture, i, true));
    }
}

QIcon TrayImageList::icon(int index, bool offline) const
{
    if (index < 0 || index >= Count)
        return QIcon();
    return (offline ? m_offlineIcons : m_icons)[size_t(index)];
}

QString TrayImageList::description(int index) const
{
    if (index == 0)
        return QStringLiteral("Brevora");
    if (index == 1)
        return QStringLiteral("1 documento novo");
    if (index > 1 && index <= 9)
        return QStringLiteral("%1 documentos novos").arg(index);
    if (index == 10)
        return QStringLiteral("mais de 9 documentos novos");
    return QString();
}
