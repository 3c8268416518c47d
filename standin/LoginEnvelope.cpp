/*
 * Turns the text frames a messaging server receives into login records, answers whether a record's
 * sender is a client of a given inbox, and writes records back out as JSON.
 */
#include "LoginEnvelope.h"

#include <QJsonDocument>

std::optional<LoginEnvelope> LoginEnvelope::parse(const QString &frame, StandinEnvironment environment)
{
    // Text that is not JSON gives a null document, and a JSON array is no object either, so both
    // end here as "not a login".
    const QJsonDocument document = QJsonDocument::fromJson(frame.toUtf8());
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    if (object.value(QLatin1String("type")).toString() != QLatin1String("username"))
        return std::nullopt;
    LoginEnvelope envelope;
    envelope.raw = frame;
    envelope.text = object.value(QLatin1String("text")).toString();
    envelope.clientUsername = object.value(QLatin1String("clientUsername")).toString();
    // A missing or non-numeric value reads as 0; the envelope is still accepted.
    envelope.entCodigo = object.value(QLatin1String("entCodigo")).toInt();
    envelope.environment = environment;
    return envelope;
}

bool LoginEnvelope::belongsTo(const QString &login, int entity) const
{
    // Both tests are needed. For login "ana" and entity 5 the prefix is "ana_5", which "ana_51..."
    // from entity 51 also starts with; only comparing entCodigo tells the two apart.
    return entCodigo == entity && clientUsername.startsWith(login + QLatin1Char('_') + QString::number(entity));
}

QJsonObject LoginEnvelope::toJson() const
{
    return QJsonObject{
        {QStringLiteral("raw"), raw},
        {QStringLiteral("text"), text},
        {QStringLiteral("clientUsername"), clientUsername},
        {QStringLiteral("entCodigo"), entCodigo},
        {QStringLiteral("environment"), environmentTag(environment)},
    };
}
