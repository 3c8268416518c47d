#pragma once

#include <QString>
#include <qwindowdefs.h> // WId

#include <functional>

// Small services of the desktop. Never instantiated; it holds no state of its own.
class TlibFunctions
{
public:
    TlibFunctions() = delete;

    // The file version of an executable or library, "major.minor.release.build"; empty when the file
    // has none. Never throws.
    static QString FileVersion(const QString &path);

    // Hands AUrl to the shell with the verb Aoperation, AHandle (0 for none) owning any message the
    // shell shows; the browser comes up maximised. Only http and https addresses are handed on: the
    // addresses come from servers, and the shell would just as readily start a local program or open
    // a file. Anything else is dropped. Always returns the empty text and never throws.
    static QString Callbrowser(WId AHandle, const QString &AUrl, const QString &Aoperation);

    // What Callbrowser finally calls for an accepted address. Tests replace it to see the calls;
    // by default it is the desktop shell.
    using Opener = std::function<void(WId AHandle, const QString &AUrl, const QString &Aoperation)>;
    static Opener &openerForTests();

    // True for the addresses Callbrowser hands on.
    static bool isWebAddress(const QString &AUrl);
};
