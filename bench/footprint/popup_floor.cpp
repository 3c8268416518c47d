// The push-to-popup floor Brevora is measured against: a bare Qt 6 program that does what a push asks
// of Brevora and nothing more. It shows a tray icon, logs in to the messaging server, and for every
// frame other than "ping" posts the same summary request to the document API and shows a frameless,
// always-on-top tool window of the popup's size with the summary's count, which closes 5 s later.
//
//   popup-floor LOGIN ENTITY     (the stand-in's default ports on 127.0.0.1)

#include <QApplication>
#include <QColor>
#include <QGuiApplication>
#include <QIcon>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() != 3) {
        qWarning("usage: popup-floor LOGIN ENTITY");
        return 2;
    }
    const QString login = arguments.at(1);
    const int entity = arguments.at(2).toInt();

    // As the bare tray program: painted here, so no image plug-in comes into play.
    QPixmap picture(32, 32);
    picture.fill(Qt::transparent);
    {
        QPainter painter(&picture);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x2a, 0x6f, 0xdb));
        painter.drawRect(QRectF(5, 3, 22, 27));
    }
    QSystemTrayIcon tray{QIcon(picture)};
    tray.setToolTip(QStringLiteral("Popup floor"));
    tray.show();

    QNetworkAccessManager network;
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("login"), login}, {QStringLiteral("sac_id"), entity}})
            .toJson(QJsonDocument::Compact);

    const auto showPopup = [](int total) {
        // The popup's size, flags and place: 396 x 120 at the bottom right, above a taskbar.
        auto *popup =
            new QLabel(QStringLiteral("Você possui %1 documento(s) novo(s).").arg(total), nullptr,
                       Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
        popup->setAttribute(Qt::WA_ShowWithoutActivating);
        popup->setAttribute(Qt::WA_DeleteOnClose);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        popup->setGeometry(screen.right() - 396 - 31, screen.bottom() - 120 - 68, 396, 120);
        popup->show();
        QTimer::singleShot(5000, popup, &QWidget::close);
    };

    QWebSocket socket;
    QObject::connect(&socket, &QWebSocket::connected, &socket, [&] {
        socket.sendTextMessage(QString::fromUtf8(
            QJsonDocument(
                QJsonObject{{QStringLiteral("type"), QStringLiteral("username")},
                            {QStringLiteral("clientUsername"), login + QLatin1Char('_') + QString::number(entity)},
                            {QStringLiteral("entCodigo"), entity},
                            {QStringLiteral("text"), QString()}})
                .toJson(QJsonDocument::Compact)));
    });
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [&](const QString &frame) {
        if (frame == QLatin1String("ping")) {
            socket.sendTextMessage(QStringLiteral("pong"));
            return;
        }
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:27102/api/v1/notification")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        // Asked as Brevora asks it. Brevora's goes on a connection of its own, closed once answered;
        // the stand-in's server keeps the connection all the same, and Qt's manager here then sends
        // the next request on it, so the floor pays for no new connection per push.
        request.setRawHeader("Connection", "close");
        QNetworkReply *reply = network.post(request, body);
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, showPopup] {
            reply->deleteLater();
            const int total = QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("total")).toInt();
            if (total > 0)
                showPopup(total);
        });
    });
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:27103")));

    return app.exec();
}
