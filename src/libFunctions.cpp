#include "libFunctions.h"

#include "Desktop.h"
#include "FileVersion.h"

#include <QUrl>

QString TlibFunctions::FileVersion(const QString &path)
{
    return ::FileVersion::read(path);
}

TlibFunctions::Opener &TlibFunctions::openerForTests()
{
    static Opener current = [](WId AHandle, const QString &AUrl, const QString &Aoperation) {
        // Whether the shell managed is deliberately not looked at: nobody is told either way.
        Desktop::shellOpen(AUrl, AHandle, /*maximised=*/true, Aoperation);
    };
    return current;
}

bool TlibFunctions::isWebAddress(const QString &AUrl)
{
    // The text itself must begin with the scheme, so that nothing in front of it (blanks, quotes)
    // can make the shell read it as something else.
    if (!AUrl.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        && !AUrl.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return false;
    const QUrl url(AUrl, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && !url.host().isEmpty();
}

QString TlibFunctions::Callbrowser(WId AHandle, const QString &AUrl, const QString &Aoperation)
{
    try {
        const Opener &opener = openerForTests(); // the desktop shell, unless a test put its own
        if (isWebAddress(AUrl) && opener)
            opener(AHandle, AUrl, Aoperation);
    } catch (...) {
        // The caller never learns whether the browser opened; a failure is no different.
    }
    return QString();
}
