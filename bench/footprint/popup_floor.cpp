// The push-to-popup floor Brevora is measured against: a bare Qt 6 program that does what a push asks
// of Brevora and nothing more. It shows a tray icon, logs in to the messaging server, and for every
// frame other than "ping" posts the same summary request to the document API and shows a frameless,
// always-on-top tool window of the popup's size with the summary's count, which closes 5 s later (a
// push while it shows puts the new count into it instead, and its 5 s start again).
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
#include <QPointer>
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

    // One popup at a time, as Brevora: a push while one shows puts the new count into it and starts
    // its 5 s again.
    QPointer<QLabel> shown;
    QTimer *closing = nullptr;
    const auto showPopup = [&shown, &closing](int total) {
        const QString text = QStringLiteral("Você possui %1 documento(s) novo(s).").arg(total);
        if (shown && shown->isVisible()) {
            shown->setText(text);
            closing->start();
            return;
        }
        // The popup's size and flags, at the top left: the benchmark sees it drawn anew only where no
        // other window (Brevora's popup, above the taskbar at the bottom right) covers it.
        auto *popup =
            new QLabel(text, nullptr,
                       Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
        popup->setAttribute(Qt::WA_ShowWithoutActivating);
        popup->setAttribute(Qt::WA_DeleteOnClose);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        popup->setGeometry(screen.left() + 31, screen.top() + 68, 396, 120);
        closing = new QTimer(popup);
        closing->setSingleShot(true);
        closing->setInterval(5000);
        QObject::connect(closing, &QTimer::timeout, popup, &QWidget::close);
        closing->start();
        shown = popup;
        popup->show();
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
