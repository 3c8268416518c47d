#pragma once

#include "NotificationCheck.h"
#include "Pacing.h"
#include "TaskbarPlacement.h"
#include "TrayImageList.h"
#include "UuarioLogin.h"

#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <memory>

class QAction;
class QKeyEvent;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class TCityList;
class TFrmNotificacao;
class TEntitieList;
class TUFModelList;

namespace Ui {
class TFrmProtocoloNotificacoes;
}

// The main window: the configuration window when visible, and otherwise the owner of the tray icon,
// the notification timer and every open popup. The notification check (NotificationCheck) tells it
// what each check read; it shows that as the badge and a popup.
class TFrmProtocoloNotificacoes : public QWidget
{
    Q_OBJECT

public:
    explicit TFrmProtocoloNotificacoes(QWidget *parent = nullptr);
    ~TFrmProtocoloNotificacoes() override;

    // Tests move the notification timer's first tick; the program keeps 2 s. The periods after it are
    // drawn from Pacing.
    struct Timings
    {
        int firstTickMs = int(Pacing::firstCheck.count());
    };
    static Timings &timingsForTests();

    // The non-visual components, reachable for the check and for tests. They live as long as the window.
    TrayImageList ImageList;
    QMenu *const PopupMenu1;
    QAction *const mniVersion;
    QAction *const N1;
    QAction *const Verificaratualizao1;
    QAction *const Configuraes1;
    QAction *const Verificaragora1;
    QAction *const Fechar1;
    QSystemTrayIcon *const Tray;
    QTimer *const TimerShowMessage;

    int trayImageIndex() const { return FTrayImageIndex; }
    // The tray picture says that no document can arrive (the messaging session has been down a while).
    bool trayShowsOffline() const { return FTrayOffline; }
    const QString &version() const { return FVersion; }
    TUuarioLogin *usuario() const { return FUsuario; }
    // The notification check it shows; null only when the window's creation failed early.
    NotificationCheck *check() const { return FCheck.get(); }
    // The configuration window's widgets, built on first use.
    Ui::TFrmProtocoloNotificacoes *form()
    {
        ensureForm();
        return ui.get();
    }

    // Handlers.
    void TrayClick();
    void anotherStart();
    void Fechar1Click();
    void Verificaratualizao1Click();
    void Verificaragora1Click();
    void TimerShowMessageTimer();
    void btnEntrarClick();
    void btnFecharConfiguracaoClick();
    void cbEstadoChange();
    void cbMunicipioChange();

    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void ensureForm();
    void FormCreate();
    void FormShow();
    void FormDestroy();
    void loadUFs();
    void loadCitys();
    void loadEntities();
    void checkNotifications();
    void showSummary(const NotificationCheck::Notice &notice);
    TFrmNotificacao *newPopup();
    void setTrayImage(int index);
    void refreshTrayImage();
    int fittingHeight() const;
    QString trayStateLine() const;
    void refreshTrayToolTip();
    void reportCheckFailure() noexcept; // from inside a catch block

    std::unique_ptr<Ui::TFrmProtocoloNotificacoes> ui;
    std::unique_ptr<TUFModelList> Fufs;
    std::unique_ptr<TCityList> FCitys;
    std::unique_ptr<TEntitieList> FEntities;
    TUuarioLogin *FUsuario = nullptr;
    QString FVersion;
    std::unique_ptr<NotificationCheck> FCheck; // holds the socket client
    int FTrayImageIndex = 0;
    bool FFirstPeriodNext = true;     // the next period follows the first check of a start or a wake
    bool FTrayOffline = false;        // the tray picture says no document can arrive
    QSize FFormSize;                  // the configuration window's own size, before any screen shrinks it
    bool FShowing = false;            // TrayClick is showing the window: the lists load once it is on screen
    bool FFormShowDue = false;        // the window became visible while TrayClick showed it
    bool FCheckErrorShown = false;    // an error box of the check is open
    int FOpenPopups = 0;              // popups not yet destroyed
    QPointer<TFrmNotificacao> FPopup; // the latest popup, until it is destroyed
    bool FPopupPrepared = false;      // a popup was drawn, for real or off screen
};

// The one main window, while it exists.
extern TFrmProtocoloNotificacoes *FrmProtocoloNotificacoes;
