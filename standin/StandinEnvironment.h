#pragma once

#include <QString>

// Every role but the machine check runs twice, once per environment, and the development copy
// marks its answers so that a person can tell which one the program picked.
enum class StandinEnvironment { Production, Development };

inline QString environmentTag(StandinEnvironment environment)
{
    return environment == StandinEnvironment::Development ? QStringLiteral("dev") : QStringLiteral("prod");
}
