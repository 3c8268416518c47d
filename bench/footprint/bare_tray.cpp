// The memory and start-up floor Brevora is measured against: a Qt 6 Widgets program that shows one
// tray icon and keeps one label it never shows, and nothing else.

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    // Painted here rather than loaded, so no image or SVG plug-in comes into play.
    QPixmap picture(32, 32);
    picture.fill(Qt::transparent);
    {
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x2a, 0x6f, 0xdb));
        painter.drawRoundedRect(QRectF(5, 3, 22, 27), 3, 3);
        painter.setBrush(Qt::white);
        painter.drawRect(QRectF(9, 9, 14, 3));
        painter.drawRect(QRectF(9, 15, 14, 3));
        painter.drawRect(QRectF(9, 21, 10, 3));
    }

    QSystemTrayIcon tray{QIcon(picture)};
    tray.setToolTip(QStringLiteral("Bare tray"));
    tray.show();

    QLabel label(QStringLiteral("Bare tray"));
    label.setAccessibleName(QStringLiteral("Bare tray"));

    return app.exec();
}
