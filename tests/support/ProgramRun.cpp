/*
 * Runs a copy of the executable as a child process in a temporary folder and reads back what it
 * leaves: its log, its output and the addresses it opened. The constructor lays out the folder.
 * The trust store, launcher and environment values take effect in start(), so they must be set
 * before it. Until then there is no process, and the queries about it answer false, -1, 0 or an
 * empty string.
 */
#include "ProgramRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

namespace {

// Mounts the folder $1 over the system's certificate store, in the mount namespace unshare made for
// us (private: nothing reaches the machine's own mounts), then becomes the program $2.
const char TrustStoreScript[] = "mount --bind \"$1\" /etc/ssl/certs && shift && exec \"$@\"";

// The second sh becomes $0 of the script, the folder $1 and the program $2. After shift only the
// program is left in $@, and exec puts it in the shell's place, so signals sent to the process
// reach the program and not a waiting shell.
QStringList inPrivateTrustStore(const QString &folder, const QString &program)
{
    return {QStringLiteral("--mount"),
            QStringLiteral("--propagation"),
            QStringLiteral("private"),
            QStringLiteral("sh"),
            QStringLiteral("-c"),
            QLatin1String(TrustStoreScript),
            QStringLiteral("sh"),
            folder,
            program};
}

} // namespace

ProgramRun::ProgramRun(const X11Session &session, const QString &executable) : m_session(session)
{
    // A copy of the executable, so that config.ini and Brevora.log land in this test's folder.
    QFile::copy(executable, m_dir.filePath(QStringLiteral("Brevora")));
    QFile::setPermissions(m_dir.filePath(QStringLiteral("Brevora")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The browser: a script that writes down the address it was given. Qt hands web addresses to
    // xdg-open (found on the PATH) or, without it, to $BROWSER: the script stands in for both.
    QDir(m_dir.path()).mkpath(QStringLiteral("bin"));
    QFile browser(m_dir.filePath(QStringLiteral("bin/xdg-open")));
    if (browser.open(QIODevice::WriteOnly)) {
        browser.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/../browser-calls.txt\"\n");
        // Closing flushes the script and releases the write handle; Linux refuses to execute a
        // file that is still open for writing.
        browser.close();
        browser.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

ProgramRun::~ProgramRun()
{
    stop();
}

void ProgramRun::writeConfig(const QByteArray &text) const
{
    QFile file(m_dir.filePath(QStringLiteral("config.ini")));
    if (file.open(QIODevice::WriteOnly))
        file.write(text);
}

void ProgramRun::setSystemTrustStore(const QString &certificateFile)
{
    m_trustStore = m_dir.filePath(QStringLiteral("trust-store"));
    QDir(m_dir.path()).mkpath(QStringLiteral("trust-store"));
    QFile::copy(certificateFile, QDir(m_trustStore).filePath(QStringLiteral("test-authority.pem")));
}

bool ProgramRun::privateTrustStoreWorks()
{
    QTemporaryDir folder;
    QProcess probe;
    // Tries the real thing with an empty folder and the command true: exit code 0 means that the
    // namespace, the mount and the exec all worked. A missing unshare counts as no.
    probe.start(QStringLiteral("unshare"), inPrivateTrustStore(folder.path(), QStringLiteral("true")));
    return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

bool ProgramRun::start()
{
    m_process = std::make_unique<QProcess>();
    QProcessEnvironment env = m_session.environment();
    const QString browser = m_dir.filePath(QStringLiteral("bin/xdg-open"));
    // The script's folder goes first, so its xdg-open is found before the system's. The test's own
    // values are applied after these and can therefore override PATH and BROWSER too.
    env.insert(QStringLiteral("PATH"),
               m_dir.filePath(QStringLiteral("bin")) + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    env.insert(QStringLiteral("BROWSER"), browser);
    env.insert(QStringLiteral("DEFAULT_BROWSER"), browser);
    for (auto it = m_environment.cbegin(); it != m_environment.cend(); ++it) {
        if (it.value().isEmpty())
            env.remove(it.key());
        else
            env.insert(it.key(), it.value());
    }
    m_process->setProcessEnvironment(env);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setWorkingDirectory(m_dir.path());
    const QString program = m_dir.filePath(QStringLiteral("Brevora"));
    // A trust store takes precedence: with one set, the launcher is not used. Otherwise a launcher
    // of {"a", "b"} runs a with the arguments b and the program's path.
    if (!m_trustStore.isEmpty())
        m_process->start(QStringLiteral("unshare"), inPrivateTrustStore(m_trustStore, program));
    else if (m_launcher.isEmpty())
        m_process->start(program, {});
    else
        m_process->start(m_launcher.first(), m_launcher.mid(1) + QStringList{program});
    return m_process->waitForStarted(10000);
}

bool ProgramRun::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

bool ProgramRun::waitForExit(int timeoutMs)
{
    return m_process && m_process->waitForFinished(timeoutMs);
}

int ProgramRun::exitCode() const
{
    return m_process ? m_process->exitCode() : -1;
}

void ProgramRun::stop()
{
    if (m_process)
        endProcess(*m_process);
}

void ProgramRun::kill()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

qint64 ProgramRun::processId() const
{
    return m_process ? m_process->processId() : 0;
}

QString ProgramRun::output() const
{
    // Reading drains the buffer, so a second call returns only what came in after the first.
    return m_process ? QString::fromLocal8Bit(m_process->readAll()) : QString();
}

QStringList ProgramRun::browserCalls() const
{
    QFile file(m_dir.filePath(QStringLiteral("browser-calls.txt")));
    // The script creates this file on its first call, so a missing file means that no address was
    // handed over.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QByteArray ProgramRun::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("Brevora.log")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
