// brevora-standin: every remote service of the program, on 127.0.0.1, for local runs and demos.

#include "AddDocumentCommand.h"
#include "StandinHost.h"
#include "StandinOptions.h"
#include "StandinTls.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTextStream>
#include <QTimer>

#include <csignal>

namespace {

// volatile sig_atomic_t is the type the C and C++ standards let a signal handler write. It only
// ever goes from 0 to 1.
volatile std::sig_atomic_t stopRequested = 0;

// C linkage is what std::signal() expects of a portable handler. The signal number is ignored, as
// SIGINT and SIGTERM are treated alike.
extern "C" void requestStop(int)
{
    stopRequested = 1;
}

// QSaveFile writes to a temporary file and puts it in place on commit(). Any return before that
// leaves an existing file at path as it was. On failure error receives the reason, and the caller
// adds the path.
bool writePortsFile(const QString &path, const StandinPorts &ports, QString *error)
{
    // Written whole or not at all: scripts poll for it and read it as soon as it appears.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    // The results of both writes can be ignored here: QSaveFile remembers a write error and
    // commit() then returns false.
    file.write(QJsonDocument(ports.toJson()).toJson(QJsonDocument::Compact));
    file.write("\n");
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

// The value is returned even when it is unusable, so the caller has to look at ok. "30" gives 30
// and true, "0" gives 0 and false, and "abc" or a number too large for int gives 0 and false.
int positiveInt(const QString &text, bool *ok)
{
    const int value = text.toInt(ok);
    *ok = *ok && value > 0;
    return value;
}

} // namespace

// Reads the options, starts the host, reports the ports and runs the event loop until a signal
// arrives. Returns 2 for option values or combinations rejected here, 1 when the certificate, the
// host or the ports file fails, and otherwise the code of the event loop. The add-document command
// returns its own code.
int main(int argc, char *argv[])
{
    // Comes first because arguments(), the sockets and the timers below need the application
    // object. Being declared before host, it also outlives it.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brevora-standin"));
    qSetMessagePattern(QStringLiteral("%{time hh:mm:ss.zzz} %{message}"));
    QTextStream err(stderr);

    const QStringList arguments = QCoreApplication::arguments();
    // Looked at before the parser exists, since the parser would reject options such as --login
    // that belong to this command. mid(1) drops the program name, so the list passed on starts
    // with "add-document".
    if (arguments.size() > 1 && arguments.at(1) == QLatin1String("add-document"))
        return AddDocumentCommand::run(arguments.mid(1));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Stand-in gateway, document API, web application, messaging server and machine-check service "
                       "(production and development copies) on 127.0.0.1.\n"
                       "Also: brevora-standin add-document --login L --entidade N --titulo T [--port P] [--ca FILE]"));
    parser.addHelpOption();
    const QCommandLineOption ephemeral(QStringLiteral("ephemeral"),
                                       QStringLiteral("Let the system pick a free port for every service."));
    const QCommandLineOption portsFile(QStringLiteral("ports-file"),
                                       QStringLiteral("Write the ports in use to FILE as JSON once listening."),
                                       QStringLiteral("FILE"));
    // The default is text and goes through the same check as a typed value.
    const QCommandLineOption pingInterval(QStringLiteral("ping-interval"),
                                          QStringLiteral("Seconds between \"ping\" texts (default 30)."),
                                          QStringLiteral("SECONDS"), QStringLiteral("30"));
    const QCommandLineOption machineCheckStatus(QStringLiteral("machine-check-status"),
                                                QStringLiteral("Status the machine check answers (default 200)."),
                                                QStringLiteral("N"), QStringLiteral("200"));
    // No default value is given to the parser: an unset option yields an empty string, which lets
    // the host keep the version of the data file or the built-in one.
    const QCommandLineOption publishedVersion(QStringLiteral("published-version"),
                                              QStringLiteral("Version the document API announces (default 2.0.0.0)."),
                                              QStringLiteral("V"));
    const QCommandLineOption updateUrl(QStringLiteral("update-url"),
                                       QStringLiteral("Download address announced as \"urlUpdate\" "
                                                      "(default: the web application's stand-in download page)."),
                                       QStringLiteral("URL"));
    const QCommandLineOption data(QStringLiteral("data"),
                                  QStringLiteral("JSON file with the logins and documents to start with."),
                                  QStringLiteral("FILE"));
    const QCommandLineOption withoutMessaging(QStringLiteral("without-messaging"),
                                              QStringLiteral("Leave the messaging servers off."));
    const QCommandLineOption tls(QStringLiteral("tls"),
                                 QStringLiteral("Speak TLS: https, and wss for messaging. The certificate comes from "
                                                "the stand-in's test authority, made on first use, unless "
                                                "--tls-cert and --tls-key name one."));
    const QCommandLineOption tlsDir(
        QStringLiteral("tls-dir"),
        QStringLiteral("Folder of the test authority (default %1).").arg(StandinTls::defaultAuthorityFolder()),
        QStringLiteral("DIR"));
    const QCommandLineOption tlsCert(QStringLiteral("tls-cert"),
                                     QStringLiteral("With --tls: serve this certificate chain (PEM, the server's "
                                                    "certificate first)."),
                                     QStringLiteral("FILE"));
    const QCommandLineOption tlsKey(QStringLiteral("tls-key"),
                                    QStringLiteral("With --tls-cert: its private key (PEM, unencrypted)."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption events(QStringLiteral("events"),
                                    QStringLiteral("Write every messaging connection, login and close and every "
                                                   "summary request to FILE, one line each with the monotonic "
                                                   "clock's microseconds."),
                                    QStringLiteral("FILE"));
    parser.addOptions({ephemeral, portsFile, pingInterval, machineCheckStatus, publishedVersion, updateUrl, data,
                       withoutMessaging, tls, tlsDir, tlsCert, tlsKey, events});
    // process() ends the program by itself for --help and for unknown options, so the code below
    // sees only arguments it could parse.
    parser.process(app);

    StandinOptions options;
    // Without the option the ports stay at StandinPorts::defaults(), set by the struct.
    if (parser.isSet(ephemeral))
        options.ports = StandinPorts::ephemeral();
    bool ok = false;
    // Seconds on the command line, milliseconds in the options: 30 becomes 30000. The product is
    // used only if ok holds.
    options.pingIntervalMs = positiveInt(parser.value(pingInterval), &ok) * 1000;
    if (!ok) {
        err << "--ping-interval needs a positive number of seconds" << Qt::endl;
        return 2;
    }
    // toInt() sets ok anew, so nothing is left over from the interval. 99 and 600 are refused, 100
    // and 599 accepted.
    options.machineCheckStatus = parser.value(machineCheckStatus).toInt(&ok);
    if (!ok || options.machineCheckStatus < 100 || options.machineCheckStatus > 599) {
        err << "--machine-check-status needs an HTTP status between 100 and 599" << Qt::endl;
        return 2;
    }
    options.publishedVersion = parser.value(publishedVersion);
    options.publishedUrl = parser.value(updateUrl);
    options.dataFile = parser.value(data);
    options.messaging = !parser.isSet(withoutMessaging);
    options.eventsFile = parser.value(events);
    // Refused rather than ignored, so that nobody who names a certificate but forgets --tls ends
    // up with plain HTTP unawares.
    if ((parser.isSet(tlsDir) || parser.isSet(tlsCert) || parser.isSet(tlsKey)) && !parser.isSet(tls)) {
        err << "--tls-dir, --tls-cert and --tls-key go with --tls" << Qt::endl;
        return 2;
    }
    // The first comparison catches a certificate without a key and a key without a certificate.
    // Past it both are set or both are not, so testing tlsCert alone against tlsDir is enough.
    if (parser.isSet(tlsCert) != parser.isSet(tlsKey) || (parser.isSet(tlsCert) && parser.isSet(tlsDir))) {
        err << "--tls-cert and --tls-key go together, and not with --tls-dir" << Qt::endl;
        return 2;
    }
    // Both factories return an empty optional on failure. That has to be caught here, because to
    // the host an empty tls means plain HTTP and ws.
    if (parser.isSet(tls)) {
        QString tlsError;
        options.tls =
            parser.isSet(tlsCert)
                ? StandinTls::fromFiles(parser.value(tlsCert), parser.value(tlsKey), &tlsError)
                : StandinTls::fromTestAuthority(
                    parser.isSet(tlsDir) ? parser.value(tlsDir) : StandinTls::defaultAuthorityFolder(), &tlsError);
        if (!options.tls) {
            err << "brevora-standin: " << tlsError << Qt::endl;
            return 1;
        }
    }

    // Building the host opens no port; start() does.
    StandinHost host(options);
    QString error;
    if (!host.start(&error)) {
        err << "brevora-standin: " << error << Qt::endl;
        return 1;
    }
    // Written only after start() has succeeded, so a script that sees the file can connect at
    // once, and the ports in it are the real ones even with --ephemeral.
    if (parser.isSet(portsFile) && !writePortsFile(parser.value(portsFile), host.ports(), &error)) {
        err << "brevora-standin: cannot write " << parser.value(portsFile) << ": " << error << Qt::endl;
        return 1;
    }
    // Status lines go to stderr.
    err << "brevora-standin listening on 127.0.0.1: "
        << QJsonDocument(host.ports().toJson()).toJson(QJsonDocument::Compact) << Qt::endl;
    // An authority path means there is a file the clients can be told to trust. It is empty for a
    // certificate from the user's own files, and then the certificate file is named instead.
    if (options.tls && !options.tls->authorityPath.isEmpty())
        err << "brevora-standin speaks https and wss; the certificate authority to trust is "
            << options.tls->authorityPath << Qt::endl;
    else if (options.tls)
        err << "brevora-standin speaks https and wss with the certificate in " << parser.value(tlsCert) << Qt::endl;

    // A signal handler may only set a flag; the event loop looks at it a few times a second.
    std::signal(SIGINT, requestStop);
    // Until these calls, a signal has its default effect and simply ends the process.
    std::signal(SIGTERM, requestStop);
    // A signal that arrives before exec() is not lost: the flag stays set and the first tick sees
    // it.
    QTimer stopPoll;
    QObject::connect(&stopPoll, &QTimer::timeout, &app, [] {
        if (stopRequested)
            QCoreApplication::quit();
    });
    // Stopping can therefore lag the signal by about 200 ms.
    stopPoll.start(200);

    // quit() makes exec() return 0. The host is destroyed after the last message, when main()
    // returns.
    const int code = QCoreApplication::exec();
    err << "brevora-standin stopped" << Qt::endl;
    return code;
}
