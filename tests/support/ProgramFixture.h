#pragma once

#include "Dialogs.h"
#include "FakeSystemEvents.h"
#include "Lib/WebSocket.h"
#include "Main.h"
#include "Pacing.h"
#include "StandinServices.h"
#include "TestSeams.h"
#include "controllers/gw.h"

#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// What the program's own tests share: a folder that plays the executable's folder, the stand-in
// services on ephemeral ports with the endpoint table pointing at them, and a recorder in place of
// the modal boxes.
class ProgramFixture
{
public:
    struct Box
    {
        Dialogs::Kind kind;
        QString title;
        QString text;
    };

    // The stand-in starts with these options (ephemeral ports, plain http and ws, by default).
    explicit ProgramFixture(StandinOptions options = StandinServices::ephemeralOptions());
    ~ProgramFixture();

    QTemporaryDir folder;
    std::unique_ptr<StandinServices> standin;
    QList<Box> boxes;

    QString configPath() const;
    void writeConfig(const QByteArray &text) const;
    QByteArray readConfig() const;
    // The settings file for a login at an entity of a municipality of a state.
    void writeSettings(const QString &login, const QString &estado, int city, int entidade) const;
    QString logPath() const;

private:
    // Whatever a test changes of these comes back when the fixture goes.
    ScopedEndpoints m_endpoints;
    ScopedOverride<TFrmProtocoloNotificacoes::Timings> m_windowTimings{TFrmProtocoloNotificacoes::timingsForTests()};
    ScopedOverride<TLmSocket::Timings> m_socketTimings{TLmSocket::timingsForTests()};
    ScopedOverride<NotificationCheck::Timings> m_checkTimings{NotificationCheck::timingsForTests()};
    ScopedOverride<Pacing> m_pacing{Pacing::shared()};
    ScopedOverride<SystemEvents::Factory> m_system{SystemEvents::factoryForTests(), &FakeSystemEvents::make};
};
