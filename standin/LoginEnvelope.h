#pragma once

#include "StandinEnvironment.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// One login message received by a messaging server: a JSON object whose "type" is "username".
struct LoginEnvelope
{
    QString raw;            // the frame exactly as received
    QString text;           // "text"
    QString clientUsername; // "clientUsername"
    int entCodigo = 0;      // "entCodigo", 0 when absent
    StandinEnvironment environment = StandinEnvironment::Production;

    // Nothing when the frame is not a login envelope.
    static std::optional<LoginEnvelope> parse(const QString &frame, StandinEnvironment environment);

    // Whether the sender of this envelope is a client of the inbox (login, entity): client names
    // are login + "_" + entity + seconds + a suffix, and the envelope repeats the entity.
    bool belongsTo(const QString &login, int entity) const;

    // {"raw":..,"text":..,"clientUsername":..,"entCodigo":..,"environment":"prod"|"dev"}
    QJsonObject toJson() const;
};
