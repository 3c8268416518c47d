#include "Main.h"

#include "ui_Main.h"

#include "AppPaths.h"
#include "Dialogs.h"
#include "DisplayText.h"
#include "ErrorHandler.h"
#include "MemoryTrim.h"
#include "Models/City.h"
#include "Models/entities.h"
#include "Models/uf.h"
#include "Notificacao.h"
#include "Resources.h"
#include "Trim.h"
#include "WaitCursor.h"
#include "WindowShell.h"
#include "controllers/gw.h"
#include "libFunctions.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

TFrmProtocoloNotificacoes *FrmProtocoloNotificacoes = nullptr;

namespace {

const QString TrayToolTip = QStringLiteral("Notificações do Tramitex");
const QString AlreadyRunning = QStringLiteral("O Brevora já está em execução na área de notificação.");

// A summary announces another program version only when it names one.
bool announcesOtherVersion(const QString &published, const QString &running)
{
    return !trimControl(published).isEmpty() && published != running;
}

// The tray picture for a count: the badge with the count, 9+ above nine, none without documents.
int trayImageFor(qint32 total)
{
    if (total <= 0)
        return 0;
    return total <= 9 ? total : 10;
}

// Lets the window system map and expose `window`, then paints it at once: the call that follows blocks
// the event loop, which would otherwise paint it only afterwards. User input waits; timers and socket
// messages run here, as in any placement of a window.
void paintNow(QWidget *window)
{
    QElapsedTimer clock;
    clock.start();
    while (!(window->windowHandle() && window->windowHandle()->isExposed()) && clock.elapsed() < 500)
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    window->repaint();
    WindowShell::flush();
}

// Selects the first entry of the list whose model matches; answers whether there was one.
template<typename TModel, typename Match>
bool selectFirst(CaptionedComboBox *list, Match matches)
{
    for (int i = 0; i < list->count(); ++i) {
        if (matches(*list->itemObject<TModel>(i))) {
            list->setCurrentIndex(i);
            return true;
        }
    }
    return false;
}

} // namespace

TFrmProtocoloNotificacoes::Timings &TFrmProtocoloNotificacoes::timingsForTests()
{
    static Timings values;
    return values;
}

namespace {

// What the program waits: the shipped values, unless a test changed them.
const TFrmProtocoloNotificacoes::Timings &timings()
{
    return TFrmProtocoloNotificacoes::timingsForTests();
}

} // namespace

TFrmProtocoloNotificacoes::TFrmProtocoloNotificacoes(QWidget *parent)
    : QWidget(parent), PopupMenu1(new QMenu(this)), mniVersion(PopupMenu1->addAction(QStringLiteral("versao"))),
      N1(PopupMenu1->addSeparator()),
      Verificaratualizao1(PopupMenu1->addAction(QStringLiteral("Verificar atualização"))),
      Configuraes1(PopupMenu1->addAction(QStringLiteral("Configurações"))),
      Verificaragora1(PopupMenu1->addAction(QStringLiteral("Verificar agora"))),
      Fechar1(PopupMenu1->addAction(QStringLiteral("Fechar"))), Tray(new QSystemTrayIcon(ImageList.icon(0), this)),
      TimerShowMessage(new QTimer(this))
{
    FrmProtocoloNotificacoes = this;
    // A fixed single border with the close button only, and always on top. A tool window, like the
    // popups: the program lives in the tray and keeps off the taskbar.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                   | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_MacAlwaysShowToolWindow);
    setWindowIcon(applicationIcon()); // its own: the popups carry none
    Dialogs::setOwner(this);
    Dialogs::setTrayArea([this] { return Tray->geometry(); });

    mniVersion->setEnabled(false);
    connectGuarded(Verificaratualizao1, &QAction::triggered, this,
                   &TFrmProtocoloNotificacoes::Verificaratualizao1Click);
    connectGuarded(Configuraes1, &QAction::triggered, this, &TFrmProtocoloNotificacoes::TrayClick);
    connectGuarded(Verificaragora1, &QAction::triggered, this, &TFrmProtocoloNotificacoes::Verificaragora1Click);
    connectGuarded(Fechar1, &QAction::triggered, this, &TFrmProtocoloNotificacoes::Fechar1Click);

    Tray->setContextMenu(PopupMenu1);
    Tray->setToolTip(Dialogs::applicationTitle());
    Tray->show();

    TimerShowMessage->setInterval(timings().firstTickMs);
    TimerShowMessage->setTimerType(Qt::PreciseTimer); // its drawn periods must not snap to a shared beat
    connect(TimerShowMessage, &QTimer::timeout, this, [this] {
        try {
            TimerShowMessageTimer();
        } catch (...) {
            reportCheckFailure();
        }
    });
    TimerShowMessage->start();

    guarded([this] { FormCreate(); });
}

// The configuration window's widgets, pictures and fonts cost memory and start-up time that a program
// living in the tray seldom needs: they are built when the window is first shown.
void TFrmProtocoloNotificacoes::ensureForm()
{
    if (ui)
        return;
    ui = std::make_unique<Ui::TFrmProtocoloNotificacoes>();
    ui->setupUi(this);
    // The pictures are SVG: draw them again at the screen's pixel ratio so they stay sharp when scaled.
    const std::pair<QLabel *, const char *> pictures[] = {{ui->imgLogoConfig, ":/config/config_watermark.svg"},
                                                          {ui->Image1, ":/config/config_header_icon.svg"},
                                                          {ui->Image2, ":/config/config_wordmark.svg"},
                                                          {ui->Image3, ":/config/config_emblem.svg"}};
    for (const auto &[label, path] : pictures)
        label->setPixmap(QIcon(QLatin1String(path)).pixmap(label->pixmap().size(), devicePixelRatioF()));

    // The form lies in a scroll area: on a screen too small for it (a laptop at 150 %, say) the window
    // is only as tall as the work area lets it be, and the rest of the form scrolls, every control still
    // reachable (Tab brings the one it enters into view). Where the window fits, nothing scrolls and it
    // looks as before.
    FFormSize = size();
    auto *content = new QWidget(this);
    content->setObjectName(QStringLiteral("formContent"));
    content->setLayout(layout()); // takes the laid-out controls along
    ui->imgLogoConfig->setParent(content);
    ui->imgLogoConfig->lower(); // behind the controls, as before
    ui->imgLogoConfig->show();
    content->setFixedSize(FFormSize);
    // The style sheet's rules name the window's own controls as its direct children.
    setStyleSheet(styleSheet().replace(QLatin1String("#TFrmProtocoloNotificacoes > "),
                                       QLatin1String("#TFrmProtocoloNotificacoes #formContent > ")));
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("scrollForm"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus); // no stop of its own between the controls
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    // The window's white shows through both (setWidget fills the content's background).
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(scroll);
    setFixedSize(FFormSize);

    connectGuarded(ui->cbEstado, &CaptionedComboBox::userChanged, this, &TFrmProtocoloNotificacoes::cbEstadoChange);
    connectGuarded(ui->cbMunicipio, &CaptionedComboBox::userChanged, this,
                   &TFrmProtocoloNotificacoes::cbMunicipioChange);
    connectGuarded(ui->btnEntrar, &QAbstractButton::clicked, this, &TFrmProtocoloNotificacoes::btnEntrarClick);
    connectGuarded(ui->btnFecharConfiguracao, &QAbstractButton::clicked, this,
                   &TFrmProtocoloNotificacoes::btnFecharConfiguracaoClick);
}

void TFrmProtocoloNotificacoes::setVisible(bool visible)
{
    if (visible)
        ensureForm();
    QWidget::setVisible(visible);
}

TFrmProtocoloNotificacoes::~TFrmProtocoloNotificacoes()
{
    // The popups go while this window is whole: their ends reach it.
    qDeleteAll(findChildren<TFrmNotificacao *>(Qt::FindDirectChildrenOnly));
    FormDestroy();
    Dialogs::setTrayArea({});
    if (FrmProtocoloNotificacoes == this)
        FrmProtocoloNotificacoes = nullptr;
}

void TFrmProtocoloNotificacoes::FormCreate()
{
    Fufs.reset();
    FCitys.reset();
    FEntities.reset();
    FVersion = TlibFunctions::FileVersion(executablePath());
    mniVersion->setText(QStringLiteral("Versão : ") + FVersion);
    FUsuario = TUuarioLogin::New();
    FCheck = std::make_unique<NotificationCheck>(*FUsuario);
    connect(FCheck.get(), &NotificationCheck::noticeRead, this,
            [this](const NotificationCheck::Notice &notice) { guarded([&] { showSummary(notice); }); });
    connect(FCheck.get(), &NotificationCheck::heldCheckFailed, this, [this] { reportCheckFailure(); });
    connect(FCheck.get(), &NotificationCheck::stateChanged, this, &TFrmProtocoloNotificacoes::refreshTrayToolTip);
    connect(FCheck.get(), &NotificationCheck::stateChanged, this, &TFrmProtocoloNotificacoes::refreshTrayImage);
    // The check after a wake stands for the tick that fell due in the sleep; the period after it is
    // drawn as after a start, so that desktops woken together do not stay together.
    connect(FCheck.get(), &NotificationCheck::resumed, this, [this] {
        if (TimerShowMessage->isActive()) {
            Pacing &pacing = Pacing::shared();
            TimerShowMessage->start(pacing.timerInterval(pacing.firstPeriod()));
            FFirstPeriodNext = false;
        }
    });
    FUsuario->Load();

    if (FUsuario->entidade() <= 0 || trimControl(FUsuario->Login()).isEmpty()) {
        TrayClick();
        return;
    }
    // Straight to the tray: nothing on screen but the icon, the first check about 2 s from now.
    TimerShowMessage->start();
}

void TFrmProtocoloNotificacoes::FormDestroy()
{
    FCheck.reset(); // the socket client disconnects first when connected
    FCitys.reset();
    FEntities.reset();
    Fufs.reset();
    FUsuario = nullptr;
    TUuarioLogin::Close();
}

// The height that keeps the whole window, title bar included, inside the work area of its screen: its
// own where that fits.
int TFrmProtocoloNotificacoes::fittingHeight() const
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return FFormSize.height();
    QMargins frame;
    if (isVisible()) {
        frame = QMargins(geometry().left() - frameGeometry().left(), geometry().top() - frameGeometry().top(),
                         frameGeometry().right() - geometry().right(), frameGeometry().bottom() - geometry().bottom());
    } else if (const std::optional<QMargins> margins =
                   WindowShell::frameMargins(const_cast<TFrmProtocoloNotificacoes *>(this))) {
        frame = *margins;
    } else {
        // No word from the window manager before showing: a title bar's worth, which the placement
        // corrects once the real frame is known.
        const int border = style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
        frame = QMargins(border, style()->pixelMetric(QStyle::PM_TitleBarHeight) + border, border, border);
    }
    const int room = screen->availableGeometry().height() - frame.top() - frame.bottom();
    // Never less than the header and one control, whatever the screen.
    return qBound(qMin(120, FFormSize.height()), room, FFormSize.height());
}

void TFrmProtocoloNotificacoes::TrayClick()
{
    ensureForm(); // its height places it
    const int fitting = fittingHeight();
    const auto *scroll = findChild<QScrollArea *>(QStringLiteral("scrollForm"));
    const int bar = fitting < FFormSize.height() ? scroll->verticalScrollBar()->sizeHint().width() : 0;
    setFixedSize(FFormSize.width() + bar, fitting);
    // The lists load once the window stands painted on screen: while the gateway answers, the user sees
    // the window and the wait cursor over it rather than nothing at all.
    if (!isVisible())
        TimerShowMessage->stop();
    FShowing = true;
    showAboveTaskbar(this, fitting);
    FShowing = false;
    if (FFormShowDue) {
        FFormShowDue = false;
        paintNow(this);
        guarded([this] { FormShow(); });
    }
    raise();
    activateWindow();
}

// A later start handed over to this one. With a choice saved, the user meets the running program in
// the tray (closing the configuration window would end it) and sees what waits now; without one, or
// while the configuration window is open, that window is what the start was for.
void TFrmProtocoloNotificacoes::anotherStart()
{
    if (isVisible() || FUsuario->entidade() <= 0 || trimControl(FUsuario->Login()).isEmpty()) {
        TrayClick();
        return;
    }
    // As on a tick of the timer, its error box included.
    try {
        checkNotifications();
    } catch (...) {
        reportCheckFailure();
    }
    // The balloon and the popup would stand at the same corner, one hiding the other. A popup on
    // screen already says that the program runs, and what it found: the balloon only speaks when
    // nothing else does. It comes after the check, so the check's popup never shows over it.
    if (!(FPopup && FPopup->isVisible()))
        Tray->showMessage(Dialogs::applicationTitle(), AlreadyRunning, QSystemTrayIcon::Information);
}

void TFrmProtocoloNotificacoes::Fechar1Click()
{
    close();
}

void TFrmProtocoloNotificacoes::closeEvent(QCloseEvent *event)
{
    // Closing the main window, by "Fechar" or by the title bar's close button, ends the program.
    event->accept();
    QCoreApplication::quit();
}

// Enter in the login field or on ENTRAR presses ENTRAR, as Windows users expect after typing a login;
// Enter on FECHAR presses FECHAR; Esc is FECHAR.
void TFrmProtocoloNotificacoes::keyPressEvent(QKeyEvent *event)
{
    if (ui && event->modifiers() == Qt::NoModifier) {
        QWidget *focused = focusWidget();
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            if (focused == ui->EdtLogin || focused == ui->btnEntrar) {
                ui->btnEntrar->click();
                return;
            }
            if (focused == ui->btnFecharConfiguracao) {
                ui->btnFecharConfiguracao->click();
                return;
            }
        } else if (event->key() == Qt::Key_Escape) {
            ui->btnFecharConfiguracao->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void TFrmProtocoloNotificacoes::showEvent(QShowEvent *event)
{
    if (!event->spontaneous())
        WindowShell::keepOffTaskbar(this);
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    if (FShowing)
        FFormShowDue = true;
    else
        guarded([this] { FormShow(); });
}

// --- Configuration window -------------------------------------------------------------------------

void TFrmProtocoloNotificacoes::FormShow()
{
    TimerShowMessage->stop();
    const WaitCursor waiting;
    // The login field shows the remembered login whatever the lists do, so that it is what ENTRAR
    // takes; with the entity preset and no login, that is where the user types next.
    struct FillLogin
    {
        TFrmProtocoloNotificacoes &w;
        ~FillLogin()
        {
            w.ui->EdtLogin->setText(w.FUsuario->Login());
            if (w.FUsuario->entidade() > 0 && trimControl(w.FUsuario->Login()).isEmpty())
                w.ui->EdtLogin->setFocus();
        }
    } const fillLogin{*this};
    loadUFs();

    const QString estado = FUsuario->Estado();
    if (!trimControl(estado).isEmpty()
        && selectFirst<TUFModel>(ui->cbEstado, [&](const TUFModel &uf) { return uf.Sigla() == estado; }))
        cbEstadoChange();
    const qint32 city = FUsuario->City();
    if (city > 0 && selectFirst<TCityModel>(ui->cbMunicipio, [&](const TCityModel &c) { return c.id() == city; }))
        cbMunicipioChange();
    const qint32 entidade = FUsuario->entidade();
    if (entidade > 0)
        selectFirst<TEntitieModel>(ui->cbEntidade,
                                   [&](const TEntitieModel &e) { return e.CodigoEntidadeSAC() == entidade; });
}

void TFrmProtocoloNotificacoes::loadUFs()
{
    // The entries point at the models: they go before the models do, so a failed request below
    // leaves an empty list rather than entries pointing at released states.
    ui->cbEstado->clear();
    Fufs.reset();
    try {
        Fufs = TGwController::getUFs();
    } catch (...) {
        // With no state to show, the lists below go too, as a change of state would empty them: the
        // form shows no choice that ENTRAR would then refuse.
        ui->cbMunicipio->clear();
        ui->cbMunicipio->setEnabled(false);
        ui->cbEntidade->clear();
        ui->cbEntidade->setEnabled(false);
        throw;
    }
    ui->cbEstado->clear();
    for (TUFModel *uf : Fufs->ufs())
        ui->cbEstado->addObjectItem(uf->Descricao() + QStringLiteral("  (") + uf->Sigla() + QLatin1Char(')'), uf);
}

void TFrmProtocoloNotificacoes::cbEstadoChange()
{
    ui->cbMunicipio->clear();
    ui->cbEntidade->setCurrentIndex(-1);
    ui->cbMunicipio->setEnabled(false);
    ui->cbEntidade->setEnabled(false);
    if (ui->cbEstado->currentIndex() >= 0) {
        const WaitCursor waiting;
        loadCitys();
        ui->cbMunicipio->setEnabled(true);
    }
}

void TFrmProtocoloNotificacoes::loadCitys()
{
    FCitys.reset();
    FCitys = TGwController::getCitys(*ui->cbEstado->currentObject<TUFModel>());
    ui->cbMunicipio->clear();
    for (TCityModel *city : FCitys->Citys())
        ui->cbMunicipio->addObjectItem(city->Descricao(), city);
}

void TFrmProtocoloNotificacoes::cbMunicipioChange()
{
    ui->cbEntidade->clear();
    ui->cbEntidade->setEnabled(false);
    if (ui->cbMunicipio->currentIndex() >= 0) {
        const WaitCursor waiting;
        loadEntities();
        ui->cbEntidade->setEnabled(true);
    }
}

void TFrmProtocoloNotificacoes::loadEntities()
{
    FEntities.reset();
    FEntities = TGwController::getEntities(*ui->cbMunicipio->currentObject<TCityModel>());
    ui->cbEntidade->clear();
    for (TEntitieModel *entity : FEntities->Entities())
        ui->cbEntidade->addObjectItem(entity->Nome(), entity);
    if (ui->cbEntidade->count() > 0)
        ui->cbEntidade->setCurrentIndex(0);
}

void TFrmProtocoloNotificacoes::btnEntrarClick()
{
    const TUFModel *uf = ui->cbEstado->currentObject<TUFModel>();
    const TCityModel *city = ui->cbMunicipio->currentObject<TCityModel>();
    const TEntitieModel *entity = ui->cbEntidade->currentObject<TEntitieModel>();
    // An entity left over from an earlier choice can stay selected while its state is not (a state
    // the gateway no longer lists): that is no complete choice either.
    if (!entity || !city || !uf) {
        Dialogs::showMessage(QStringLiteral("Por favor, Selecione os dados da entidade."));
        if (ui->cbEntidade->isEnabled() && ui->cbEntidade->isVisible())
            ui->cbEntidade->setFocus();
        return;
    }
    if (trimControl(ui->EdtLogin->text()).isEmpty()) {
        Dialogs::showMessage(QStringLiteral("Por favor, preencha o campo Login."));
        if (ui->EdtLogin->isEnabled() && ui->EdtLogin->isVisible())
            ui->EdtLogin->setFocus();
        return;
    }

    // The server checks the choice before anything changes: a refused one leaves the remembered
    // settings and the socket client as they were.
    const QString login = ui->EdtLogin->text();
    {
        const WaitCursor waiting;
        NotificationCheck::readSummary(entity->CodigoEntidadeSAC(), login);
    }

    // The next check connects anew, with the new settings.
    FCheck->dropSocket();
    FUsuario->setEstado(uf->Sigla());
    FUsuario->setCity(city->id());
    FUsuario->setEntidade(entity->CodigoEntidadeSAC());
    FUsuario->setLogin(login);
    FUsuario->Save();
    hide();

    // A confirmed login starts notifying at once: first check in about 2 s, then every 5 minutes.
    TimerShowMessage->setInterval(timings().firstTickMs);
    FFirstPeriodNext = true;
    TimerShowMessage->start();
}

void TFrmProtocoloNotificacoes::btnFecharConfiguracaoClick()
{
    try {
        const WaitCursor waiting;
        NotificationCheck::readSummary(FUsuario->entidade(), FUsuario->Login());
        TimerShowMessage->start();
    } catch (...) {
        TimerShowMessage->stop();
    }
    hide();
}

// --- Notification check ---------------------------------------------------------------------------

void TFrmProtocoloNotificacoes::TimerShowMessageTimer()
{
    Tray->setToolTip(TrayToolTip + trayStateLine());
    // Periods keep their 5-minute mean but never the moment of the start: the first is drawn over a
    // whole period (desktops started together spread at once), the later ones near 5 minutes (they
    // still drift apart).
    Pacing &pacing = Pacing::shared();
    TimerShowMessage->setInterval(pacing.timerInterval(FFirstPeriodNext ? pacing.firstPeriod() : pacing.period()));
    FFirstPeriodNext = false;
    FCheck->checkNotifications(NotificationCheck::Origin::Period);
}

void TFrmProtocoloNotificacoes::checkNotifications()
{
    FCheck->checkNotifications();
}

// What a check read: the badge follows the count, and new documents get a popup.
void TFrmProtocoloNotificacoes::showSummary(const NotificationCheck::Notice &notice)
{
    // The badge follows the count, back to the plain picture once the documents are read.
    setTrayImage(trayImageFor(notice.total));
    if (notice.total <= 0) {
        // Nothing to show yet: the first popup's preparations are done now, while nothing waits.
        if (!FPopupPrepared) {
            FPopupPrepared = true;
            QTimer::singleShot(0, this, [this] {
                TFrmNotificacao::prepare(this);
                releaseFreeMemory(); // what the drawing used and gave back
            });
        }
        return;
    }
    FPopupPrepared = true;

    // One popup at a time: newer news goes into the one showing, which starts its wait again.
    const bool showing = FPopup && FPopup->isVisible();
    TFrmNotificacao *popup = showing ? FPopup.data() : newPopup();
    popup->LblCaption->setText(DisplayText::cut(QStringLiteral("Olá ") + notice.name + QLatin1Char(',')));
    popup->setURL(notice.urlUpdate);
    popup->lblVersion->setVisible(announcesOtherVersion(notice.version, FVersion));
    popup->LblMsg->setText(
        QStringLiteral("Você possui ") + QString::number(notice.total)
        + QStringLiteral(" documento(s) novo(s) em sua caixa de entrada.\r\nClique aqui para visualizar."));
    if (showing)
        popup->refreshed();
    else
        showAboveTaskbar(popup, 120);
}

TFrmNotificacao *TFrmProtocoloNotificacoes::newPopup()
{
    // Owned by the main window until it closes itself.
    auto *popup = new TFrmNotificacao(this);
    FPopup = popup;
    ++FOpenPopups;
    connect(popup, &QObject::destroyed, this, [this] {
        // Once the last popup is gone (its memory is freed after this signal), the heap it grew goes
        // back to the system.
        if (--FOpenPopups == 0)
            QTimer::singleShot(0, this, [this] {
                if (FOpenPopups == 0)
                    releaseFreeMemory();
            });
    });
    return popup;
}

void TFrmProtocoloNotificacoes::reportCheckFailure() noexcept
{
    // An error box runs an event loop of its own, where the timer keeps ticking: while one box of the
    // check is open, the failures of later ticks are not stacked on top of it.
    if (FCheckErrorShown)
        return;
    FCheckErrorShown = true;
    showCurrentException();
    FCheckErrorShown = false;
}

QString TFrmProtocoloNotificacoes::trayStateLine() const
{
    // The tooltip is what screen readers read of the tray icon: its second line says what the badge
    // shows, when the documents were last counted, and that none can arrive while the messaging
    // session has been down a while.
    QStringList parts;
    if (FTrayImageIndex > 0)
        parts.append(ImageList.description(FTrayImageIndex));
    if (FCheck) {
        const QDate today = QDate::currentDate();
        if (const QDateTime last = FCheck->lastSuccess(); last.isValid())
            parts.append(QStringLiteral("última verificação ")
                         + (last.date() == today ? QString() : last.toString(QStringLiteral("'em' dd/MM ")))
                         + QStringLiteral("às ") + last.toString(QStringLiteral("HH:mm")));
        if (const QDateTime down = FCheck->linkDownSince(); down.isValid())
            parts.append(
                QStringLiteral("sem conexão desde ")
                + down.toString(down.date() == today ? QStringLiteral("HH:mm") : QStringLiteral("dd/MM HH:mm")));
    }
    return parts.isEmpty() ? QString() : QLatin1Char('\n') + parts.join(QStringLiteral(", "));
}

void TFrmProtocoloNotificacoes::refreshTrayToolTip()
{
    // Before the first tick the tooltip is the program's name alone.
    if (Tray->toolTip().startsWith(TrayToolTip))
        Tray->setToolTip(TrayToolTip + trayStateLine());
}

void TFrmProtocoloNotificacoes::setTrayImage(int index)
{
    if (index == FTrayImageIndex)
        return;
    FTrayImageIndex = index;
    Tray->setIcon(ImageList.icon(index, FTrayOffline));
    refreshTrayToolTip();
}

// Once the tooltip says that no document can arrive, the picture says it too; it goes back with the
// session. What it says reaches screen readers through the tooltip.
void TFrmProtocoloNotificacoes::refreshTrayImage()
{
    const bool offline = FCheck && FCheck->linkDownSince().isValid();
    if (offline == FTrayOffline)
        return;
    FTrayOffline = offline;
    Tray->setIcon(ImageList.icon(FTrayImageIndex, FTrayOffline));
}

// The check at once, as a later start runs it: a popup when documents wait, the error box when the
// document API fails, and in any case the tooltip's time of the last check. With nothing to check
// yet, the configuration window is what the user needs.
void TFrmProtocoloNotificacoes::Verificaragora1Click()
{
    if (FUsuario->entidade() <= 0 || trimControl(FUsuario->Login()).isEmpty()) {
        TrayClick();
        return;
    }
    try {
        const WaitCursor waiting;
        checkNotifications();
    } catch (...) {
        reportCheckFailure();
    }
    Tray->setToolTip(TrayToolTip + trayStateLine());
}

// --- Update check ---------------------------------------------------------------------------------

void TFrmProtocoloNotificacoes::Verificaratualizao1Click()
{
    const NotificationCheck::Summary summary = [this] {
        const WaitCursor waiting;
        return NotificationCheck::readSummary(FUsuario->entidade(), FUsuario->Login());
    }();
    if (announcesOtherVersion(summary.version, FVersion)) {
        Dialogs::showMessage(QStringLiteral("Foi encontrata uma nova versão de sistema."));
        TlibFunctions::Callbrowser(0, summary.urlUpdate, QStringLiteral("open"));
    } else {
        Dialogs::showMessage(QStringLiteral("Sua aplicação já esta atualizada na ultima versão."));
    }
}
