/*
 * Answers lookups from constant tables of states, cities and special entities. Each lookup walks
 * its rows from the top and builds new Qt values, so results come in table order and nothing is
 * cached. Ordinary entities are not stored: allEntities() derives them from the city rows on each
 * call, adds the special ones, and both entity lookups filter that list. Cities are tied to states
 * by uf, and entities to cities by the IBGE number.
 */
#include "Catalogue.h"

namespace {

struct StateRow
{
    const char *name;
    const char *uf;
};

// Kept in alphabetical order of name (accents ignored), which is the order the gateway answers in.
constexpr StateRow stateRows[] = {
    {"Acre", "AC"},
    {"Alagoas", "AL"},
    {"Amapá", "AP"},
    {"Amazonas", "AM"},
    {"Bahia", "BA"},
    {"Ceará", "CE"},
    {"Distrito Federal", "DF"},
    {"Espírito Santo", "ES"},
    {"Goiás", "GO"},
    {"Maranhão", "MA"},
    {"Mato Grosso", "MT"},
    {"Mato Grosso do Sul", "MS"},
    {"Minas Gerais", "MG"},
    {"Pará", "PA"},
    {"Paraíba", "PB"},
    {"Paraná", "PR"},
    {"Pernambuco", "PE"},
    {"Piauí", "PI"},
    {"Rio de Janeiro", "RJ"},
    {"Rio Grande do Norte", "RN"},
    {"Rio Grande do Sul", "RS"},
    {"Rondônia", "RO"},
    {"Roraima", "RR"},
    {"Santa Catarina", "SC"},
    {"São Paulo", "SP"},
    {"Sergipe", "SE"},
    {"Tocantins", "TO"},
};

// ibge is the key that the lookups and ExtraEntityRow::cityId match on, so it must be unique. A
// nonzero firstEntity claims two codes: 4001 for Salvador takes 4001 and 4002, and no other row
// may use either. Nothing sorts the rows later, so a new city has to be put in its alphabetical
// place.
struct CityRow
{
    const char *uf;
    int ibge;
    const char *name;
    // Preposition before the name in an entity's title ("de São Paulo", "do Recife").
    const char *of;
    // First entity code; the city hall gets it, the council the next one. 0: no entities.
    int firstEntity;
};

// Alphabetical within each state. Cruzeiro do Sul has no entities on purpose.
constexpr CityRow cityRows[] = {
    {"AC", 1200203, "Cruzeiro do Sul", "de", 0},
    {"AC", 1200401, "Rio Branco", "de", 8001},
    {"BA", 2910800, "Feira de Santana", "de", 4011},
    {"BA", 2927408, "Salvador", "de", 4001},
    {"BA", 2933307, "Vitória da Conquista", "de", 4021},
    {"DF", 5300108, "Brasília", "de", 0},
    {"MG", 3106200, "Belo Horizonte", "de", 3001},
    {"MG", 3118601, "Contagem", "de", 3011},
    {"MG", 3136702, "Juiz de Fora", "de", 3021},
    {"MG", 3170206, "Uberlândia", "de", 3031},
    {"PE", 2604106, "Caruaru", "de", 7011},
    {"PE", 2609600, "Olinda", "de", 7021},
    {"PE", 2611606, "Recife", "do", 7001},
    {"PR", 4106902, "Curitiba", "de", 5001},
    {"PR", 4113700, "Londrina", "de", 5011},
    {"PR", 4115200, "Maringá", "de", 5021},
    {"RJ", 3301702, "Duque de Caxias", "de", 2011},
    {"RJ", 3303302, "Niterói", "de", 2021},
    {"RJ", 3303906, "Petrópolis", "de", 2031},
    {"RJ", 3304557, "Rio de Janeiro", "do", 2001},
    {"RS", 4305108, "Caxias do Sul", "de", 6011},
    {"RS", 4314407, "Pelotas", "de", 6021},
    {"RS", 4314902, "Porto Alegre", "de", 6001},
    {"SP", 3509502, "Campinas", "de", 1011},
    {"SP", 3518800, "Guarulhos", "de", 1021},
    {"SP", 3543402, "Ribeirão Preto", "de", 1031},
    {"SP", 3548500, "Santos", "de", 1041},
    {"SP", 3550308, "São Paulo", "de", 1001},
};

// cityId must repeat an ibge from cityRows, or the entity belongs to no listed city. Both rows
// below point at 5300108, Brasília, whose firstEntity is 0, so they are the only entities it has.
struct ExtraEntityRow
{
    int code;
    int cityId;
    const char *name;
};

// Entities that do not follow the city hall / council pattern.
constexpr ExtraEntityRow extraEntityRows[] = {
    {9001, 5300108, "Governo do Distrito Federal"},
    {9002, 5300108, "Câmara Legislativa do Distrito Federal"},
};

Catalogue::City toCity(const CityRow &row)
{
    return {row.ibge, QString::fromLatin1(row.uf), QString::fromUtf8(row.name)};
}

// Turns each city row into a city hall and a council, then appends the special rows. The Recife
// row, with "do" and 7001, gives 7001 "Prefeitura Municipal do Recife" and 7002 "Câmara Municipal
// do Recife".
QList<Catalogue::Entity> allEntities()
{
    QList<Catalogue::Entity> result;
    for (const CityRow &row : cityRows) {
        // Without this skip, Cruzeiro do Sul and Brasília would both produce entities with the
        // codes 0 and 1.
        if (row.firstEntity == 0)
            continue;
        const QString place = QString::fromUtf8(row.of) + QLatin1Char(' ') + QString::fromUtf8(row.name);
        result.append({row.firstEntity, row.ibge, QStringLiteral("Prefeitura Municipal ") + place});
        result.append({row.firstEntity + 1, row.ibge, QStringLiteral("Câmara Municipal ") + place});
    }
    for (const ExtraEntityRow &row : extraEntityRows)
        result.append({row.code, row.cityId, QString::fromUtf8(row.name)});
    return result;
}

} // namespace

QList<Catalogue::State> Catalogue::states()
{
    QList<State> result;
    for (const StateRow &row : stateRows)
        result.append({QString::fromUtf8(row.name), QString::fromLatin1(row.uf)});
    return result;
}

QList<Catalogue::City> Catalogue::cities(const QString &uf)
{
    QList<City> result;
    for (const CityRow &row : cityRows) {
        // Case is ignored, so "sp" finds the same five cities as "SP"; the uf in the result is the
        // table's spelling.
        if (uf.compare(QLatin1String(row.uf), Qt::CaseInsensitive) == 0)
            result.append(toCity(row));
    }
    return result;
}

// For an ordinary city the city hall comes before the council. A known city without entities, such
// as 1200203, gives the same empty list as an unknown number.
QList<Catalogue::Entity> Catalogue::entities(int cityId)
{
    QList<Entity> result;
    for (const Entity &entity : allEntities()) {
        if (entity.cityId == cityId)
            result.append(entity);
    }
    return result;
}

// Searches the derived list, not the tables, because a council's code is written in no row: 1002
// exists only as the code after São Paulo's 1001. Should two entities share a code, the first
// would win and a city's entity would hide a special one.
std::optional<Catalogue::Entity> Catalogue::entity(int code)
{
    for (const Entity &entity : allEntities()) {
        if (entity.code == code)
            return entity;
    }
    return std::nullopt;
}

// Finds a city without knowing its state, which is what an entity's cityId needs to be resolved.
// An unknown number gives nothing instead of a City with id 0.
std::optional<Catalogue::City> Catalogue::city(int cityId)
{
    for (const CityRow &row : cityRows) {
        if (row.ibge == cityId)
            return toCity(row);
    }
    return std::nullopt;
}
