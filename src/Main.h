#pragma once

#include "NotificationCheck.h"
#include "TaskbarPlacement.h"
#include "TrayImageList.h"
#include "UuarioLogin.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class QAction;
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

    // Tests shorten the notification timer's first tick and its period; the program keeps 2 s and 5 min.
    struct Timings
    {
        int firstTickMs = 2000;
        int periodMs = 300000;
    };
    static Timings &timingsForTests();

    // The non-visual components, reachable for the check and for tests. They live as long as the window.
    TrayImageList ImageList;
    QMenu *const PopupMenu1;
    QAction *const mniVersion;
    QAction *const N1;
    QAction *const Verificaratualizao1;
    QAction *const Configuraes1;
    QAction *const Fechar1;
    QSystemTrayIcon *const Tray;
    QTimer *const TimerShowMessage;

    int trayImageIndex() const { return FTrayImageIndex; }
    const QString &version() const { return FVersion; }
    TUuarioLogin *usuario() const { return FUsuario; }
    // The notification check it shows; null only when the window's creation failed early.
    NotificationCheck *check() const { return FCheck.get(); }
    // A socket message still waits for its check.
    bool socketCheckPending() const { return FCheck && FCheck->socketCheckPending(); }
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
    void TimerShowMessageTimer();
    void btnEntrarClick();
    void btnFecharConfiguracaoClick();
    void cbEstadoChange();
    void cbMunicipioChange();

    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void ensureForm();
    void FormCreate();
    void FormShow();
    void FormDestroy();
    void loadUFs();
    void loadCitys();
    void loadEntities();
    void checkNotifications();
    void onSocketMessage();
    void showSummary(const NotificationCheck::Notice &notice);
    TFrmNotificacao *newPopup();
    void setTrayImage(int index);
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
    bool FCheckErrorShown = false;    // an error box of the check is open
    int FOpenPopups = 0;              // popups not yet destroyed
    QPointer<TFrmNotificacao> FPopup; // the latest popup, until it is destroyed
    bool FPopupPrepared = false;      // a popup was drawn, for real or off screen
};

// The one main window, while it exists.
extern TFrmProtocoloNotificacoes *FrmProtocoloNotificacoes;
