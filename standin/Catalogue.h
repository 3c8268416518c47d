#pragma once

#include <QList>
#include <QString>

#include <optional>

// The fixed lists behind the gateway: every state, a few real municipalities (with their IBGE
// codes) in some of them, and a city hall and a city council in most of those municipalities.
class Catalogue
{
public:
    struct State
    {
        QString name;
        QString uf;
    };
    struct City
    {
        int id = 0; // IBGE code
        QString uf;
        QString name;
    };
    struct Entity
    {
        int code = 0;
        int cityId = 0;
        QString name;
    };

    // All 27 federative units, in alphabetical order of name.
    static QList<State> states();
    // The municipalities of one state in alphabetical order; empty for an unknown code.
    static QList<City> cities(const QString &uf);
    // The entities of one municipality; empty for an unknown one or one without entities.
    static QList<Entity> entities(int cityId);
    static std::optional<Entity> entity(int code);
    static std::optional<City> city(int cityId);
};
