#pragma once

#include "AppError.h"

#include <QString>

// The message of the AppError the call raises, or "<no error>" when it returns normally.
// Any other exception passes through.
template<typename Call>
QString errorOf(Call call)
{
    try {
        call();
    } catch (const AppError &error) {
        return error.message();
    }
    return QStringLiteral("<no error>");
}
