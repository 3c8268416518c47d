#include "Notificacao.h"

#include "ui_Notificacao.h"

#include "Environment.h"
#include "Resources.h"
#include "WindowShell.h"
#include "libFunctions.h"

#include <QCloseEvent>
#include <QEnterEvent>
#include <QFont>
#include <QFrame>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QShowEvent>
#include <QSvgRenderer>
#include <QTimer>

namespace {

std::unique_ptr<Ui::TFrmNotificacao> buildUi(QWidget *form)
{
    auto ui = std::make_unique<Ui::TFrmNotificacao>();
    ui->setupUi(form);
    return ui;
}

// Trebuchet MS is a Windows font; elsewhere a humanist sans of similar width stands in.
QFont popupFont(int pixelSize, bool bold)
{
    QFont font;
    font.setFamilies({QStringLiteral("Trebuchet MS"), QStringLiteral("Fira Sans"), QStringLiteral("Noto Sans"),
                      QStringLiteral("Roboto"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

const QSize PictureSize(53, 61);

} // namespace

TFrmNotificacao::TFrmNotificacao(QWidget *AOwner)
    : QWidget(AOwner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      ui(buildUi(this)), Panel1(ui->Panel1), Image1(ui->Image1), Timer1(new QTimer(this)), Panel2(ui->Panel2),
      LblCaption(ui->LblCaption), LblMsg(ui->LblMsg), lblVersion(ui->lblVersion)
{
    FormCreate();

    // Panel1, Image1, the greeting and the message open the web application; the update line opens
    // URL; Panel2's free parts only swallow their clicks, so they do not reach the window below.
    for (QWidget *part :
         {static_cast<QWidget *>(Panel1), static_cast<QWidget *>(Image1), static_cast<QWidget *>(LblCaption),
          static_cast<QWidget *>(LblMsg), static_cast<QWidget *>(lblVersion), static_cast<QWidget *>(Panel2)})
        part->installEventFilter(this);

    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(5000);
    connect(Timer1, &QTimer::timeout, this, &TFrmNotificacao::Timer1Timer);
    Timer1->start();
}

TFrmNotificacao::~TFrmNotificacao() = default;

void TFrmNotificacao::FormCreate()
{
    initBrevoraResources();
    // Topmost comes with the window flags. Showing the popup must not take the focus away from
    // whatever the user is typing into.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_MacAlwaysShowToolWindow);
    // No window icon, not even the main window's: nothing shows it (the popup keeps off the taskbar),
    // and on X11 it would cost every popup a picture drawn at four sizes and sent as a large property.
    setWindowIcon(QIcon());

    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::white);
    colours.setColor(QPalette::WindowText, Qt::black);
    setPalette(colours);
    setAutoFillBackground(true);

    Panel1->setBackgroundRole(QPalette::Midlight); // the system's 3-D light colour
    Panel1->setAutoFillBackground(true);

    setFont(popupFont(11, false));
    LblCaption->setFont(popupFont(16, true));
    LblMsg->setFont(popupFont(15, false));
    lblVersion->setFont(popupFont(11, false));

    updatePicture();
}

void TFrmNotificacao::updatePicture()
{
    const qreal ratio = qMax<qreal>(1.0, devicePixelRatioF());
    if (ratio == FPictureRatio)
        return;
    FPictureRatio = ratio;
    Image1->setPixmap(picture(ratio));
}

QPixmap TFrmNotificacao::picture(qreal ratio)
{
    // Drawn from the vector picture at the screen's own pixel density, so it is sharp when scaled; once
    // for each density, since every popup shows the same picture. Kept as an image, which may outlive
    // the application object.
    static QList<QImage> drawn;
    for (const QImage &image : std::as_const(drawn))
        if (image.devicePixelRatio() == ratio)
            return QPixmap::fromImage(image);
    QImage image(PictureSize * ratio, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer vector(QStringLiteral(":/images/notificacao.svg"));
    QPainter painter(&image);
    vector.render(&painter, QRectF(QPointF(0, 0), QSizeF(image.size())));
    painter.end();
    image.setDevicePixelRatio(ratio);
    drawn.append(image);
    return QPixmap::fromImage(image);
}

void TFrmNotificacao::showEvent(QShowEvent *event)
{
    updatePicture(); // the screen it shows on may have another density
    if (!event->spontaneous())
        WindowShell::keepOffTaskbar(this);
    // The title stays short; what a screen reader reads out is the news itself.
    setAccessibleName(LblCaption->text());
    QString news = LblMsg->text().replace(QLatin1String("\r\n"), QLatin1String(" "));
    if (lblVersion->isVisibleTo(this))
        news += QLatin1Char(' ') + lblVersion->text();
    setAccessibleDescription(news);
    QWidget::showEvent(event);
}

void TFrmNotificacao::enterEvent(QEnterEvent *event)
{
    // Moving between the popup's parts is no leave: the window hears of it only when the pointer quits it.
    Timer1->stop();
    QWidget::enterEvent(event);
}

void TFrmNotificacao::leaveEvent(QEvent *event)
{
    if (isVisible()) // a closing popup stays closed
        Timer1->start();
    QWidget::leaveEvent(event);
}

bool TFrmNotificacao::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        return true;
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const auto *part = qobject_cast<QWidget *>(watched);
        // A click is a left-button release over the part that was pressed.
        if (mouse->button() != Qt::LeftButton || !part || !part->rect().contains(mouse->position().toPoint()))
            return true;
        if (watched == lblVersion)
            lblVersionClick();
        else if (watched != Panel2)
            Image1Click();
        return true;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
}

void TFrmNotificacao::mouseReleaseEvent(QMouseEvent *event)
{
    // Only clicks on the window itself arrive here: its parts keep their own.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Image1Click();
    else
        QWidget::mouseReleaseEvent(event);
}

void TFrmNotificacao::Image1Click()
{
    close();
    const WId handle = winId();
    const QString address = Environment::address(Environment::Service::WebApp);
    TlibFunctions::Callbrowser(handle, address, QStringLiteral("open"));
}

void TFrmNotificacao::lblVersionClick()
{
    close();
    TlibFunctions::Callbrowser(winId(), FURL, QStringLiteral("open"));
}

void TFrmNotificacao::Timer1Timer()
{
    Timer1->stop();
    close();
}

void TFrmNotificacao::closeEvent(QCloseEvent *event)
{
    FormClose(event);
    QWidget::closeEvent(event);
}

void TFrmNotificacao::FormClose(QCloseEvent *event)
{
    // Every close frees the popup. Qt defers the deletion to the event loop, so a click handler
    // that closed it can still use it until it returns.
    event->accept();
    setAttribute(Qt::WA_DeleteOnClose);
}
