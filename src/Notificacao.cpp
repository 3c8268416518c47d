#include "Notificacao.h"

#include "ui_Notificacao.h"

#include "Environment.h"
#include "Resources.h"
#include "WindowShell.h"
#include "libFunctions.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QCursor>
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

void installAccessibility();

std::unique_ptr<Ui::TFrmNotificacao> buildUi(QWidget *form)
{
    installAccessibility(); // before any part exists: a screen reader may ask for them as they come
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

const QLatin1String MessageName("LblMsg");
const QLatin1String VersionName("lblVersion");

// The popup to assistive technology: an alert (Qt 6.4 tells AT-SPI nothing of its notification role),
// named by its greeting, described by its news.
class PopupAccessible : public QAccessibleWidget
{
public:
    explicit PopupAccessible(QWidget *popup) : QAccessibleWidget(popup, QAccessible::AlertMessage) {}

    // Pressing the popup itself is not offered: its parts say what a press does.
    QStringList actionNames() const override { return {}; }
};

// The message and the update line, which a click opens from: to assistive technology, links with the
// one action a click has. The press runs once the request has been answered, as a click runs after
// its release: it closes the popup and may block on the browser launch.
class ClickTargetAccessible : public QAccessibleWidget
{
public:
    explicit ClickTargetAccessible(QLabel *label) : QAccessibleWidget(label, QAccessible::Link) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return static_cast<QLabel *>(widget())->text().replace(QLatin1String("\r\n"), QLatin1String(" "));
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return {pressAction()}; }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }
    void doAction(const QString &action) override
    {
        if (action != pressAction())
            return;
        auto *popup = qobject_cast<TFrmNotificacao *>(widget()->window());
        if (!popup || !widget()->isVisible())
            return;
        const bool download = widget()->objectName() == VersionName;
        QTimer::singleShot(0, popup, [popup, download] {
            if (!popup->isVisible())
                return; // closed meanwhile
            if (download)
                popup->lblVersionClick();
            else
                popup->Image1Click();
        });
    }
};

bool isClickTarget(const QObject *object)
{
    return (object->objectName() == MessageName || object->objectName() == VersionName)
           && qobject_cast<const QLabel *>(object) && object->parent() && object->parent()->parent()
           && qobject_cast<const TFrmNotificacao *>(object->parent()->parent());
}

QAccessibleInterface *popupAccessibility(const QString &, QObject *object)
{
    if (auto *popup = qobject_cast<TFrmNotificacao *>(object))
        return new PopupAccessible(popup);
    if (object && isClickTarget(object))
        return new ClickTargetAccessible(static_cast<QLabel *>(object));
    return nullptr;
}

void installAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(popupAccessibility);
        return true;
    }();
    Q_UNUSED(installed);
}

// An interface asked for before the object was what the factory looks for (the window while it was
// still being built, a part before it had its name) is dropped, so that the next request gets the
// right one.
template<typename Wanted>
void dropEarlyInterface(QObject *object)
{
    if (!QAccessible::isActive())
        return;
    QAccessibleInterface *made = QAccessible::queryAccessibleInterface(object);
    if (made && !dynamic_cast<Wanted *>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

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
    dropEarlyInterface<PopupAccessible>(this);
    dropEarlyInterface<ClickTargetAccessible>(LblMsg);
    dropEarlyInterface<ClickTargetAccessible>(lblVersion);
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
    if (!event->spontaneous()) {
        WindowShell::keepOffTaskbar(this);
        // A pointer resting where the popup appears gets an enter all the same: it is not a reader.
        const QPoint pointer = QCursor::pos();
        FPointerAtShow = pointer;
        setPointerParked(geometry().contains(pointer));
    }
    QWidget::showEvent(event);
    announce();
}

void TFrmNotificacao::prepare(QWidget *AOwner)
{
    TFrmNotificacao probe(AOwner); // its window needs its owner's
    probe.Timer1->stop();
    probe.LblCaption->setText(QStringLiteral("Olá ,"));
    probe.LblMsg->setText(QStringLiteral("Você possui 0123456789 documento(s) novo(s) em sua caixa de entrada.\r\n"
                                         "Clique aqui para visualizar."));
    probe.resize(probe.width(), 120);
    probe.winId(); // its window, never shown
    QImage image(probe.size() * qMax<qreal>(1.0, probe.devicePixelRatioF()), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(qMax<qreal>(1.0, probe.devicePixelRatioF()));
    probe.render(&image);
}

void TFrmNotificacao::refreshed()
{
    if (Timer1->isActive()) // stopped only while the pointer rests on it
        Timer1->start();
    announce();
}

QString TFrmNotificacao::news() const
{
    QString text = LblMsg->text().replace(QLatin1String("\r\n"), QLatin1String(" "));
    if (lblVersion->isVisibleTo(this))
        text += QLatin1Char(' ') + lblVersion->text();
    return text;
}

void TFrmNotificacao::announce()
{
    // The title stays short; what a screen reader reads out is the news itself.
    setAccessibleName(LblCaption->text());
    const QString text = news();
    setAccessibleDescription(text);
    const QString said = LblCaption->text() + QLatin1Char('\n') + text;
    if (said == FAnnounced || !isVisible())
        return;
    const bool again = !FAnnounced.isEmpty();
    FAnnounced = said;
    if (!QAccessible::isActive())
        return;
    // Screen readers read an alert out when it shows, and Qt tells them so when the window
    // appears; news put into the popup showing is told as the same appearance once more.
    if (again) {
        QAccessibleEvent shown(this, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shown);
    }
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

void TFrmNotificacao::setPointerParked(bool parked)
{
    FPointerParked = parked;
    // Moves without a button reach the parts only while they track the mouse.
    for (QWidget *part : {static_cast<QWidget *>(this), static_cast<QWidget *>(Panel1), static_cast<QWidget *>(Image1),
                          static_cast<QWidget *>(Panel2), static_cast<QWidget *>(LblCaption),
                          static_cast<QWidget *>(LblMsg), static_cast<QWidget *>(lblVersion)})
        part->setMouseTracking(parked);
}

void TFrmNotificacao::pointerMoved(const QPoint &global)
{
    if (!FPointerParked || global == FPointerAtShow)
        return;
    setPointerParked(false);
    Timer1->stop();
}

void TFrmNotificacao::enterEvent(QEnterEvent *event)
{
    // Moving between the popup's parts is no leave: the window hears of it only when the pointer quits it.
    if (!FPointerParked || QCursor::pos() != FPointerAtShow) {
        setPointerParked(false);
        Timer1->stop();
    }
    QWidget::enterEvent(event);
}

void TFrmNotificacao::leaveEvent(QEvent *event)
{
    if (FPointerParked)
        setPointerParked(false); // it never waited: its interval runs on
    else if (isVisible())        // a closing popup stays closed
        Timer1->start();
    QWidget::leaveEvent(event);
}

void TFrmNotificacao::mouseMoveEvent(QMouseEvent *event)
{
    pointerMoved(event->globalPosition().toPoint());
    QWidget::mouseMoveEvent(event);
}

bool TFrmNotificacao::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
        pointerMoved(static_cast<QMouseEvent *>(event)->globalPosition().toPoint());
        return false;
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
