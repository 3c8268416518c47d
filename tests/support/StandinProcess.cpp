#include "StandinProcess.h"

#include "X11Session.h"

#include <QElapsedTimer>
#include <QFile>

StandinProcess::StandinProcess(const QStringList &extraArguments, bool keepLog)
    : m_process(std::make_unique<QProcess>())
{
    const QString portsFile = m_dir.filePath(QStringLiteral("ports.json"));
    if (keepLog)
        m_process->setStandardErrorFile(m_dir.filePath(QStringLiteral("standin.log")));
    else
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->start(QStringLiteral(BREVORA_STANDIN_EXE),
                     QStringList{QStringLiteral("--ports-file"), portsFile} + extraArguments);
    m_process->waitForStarted(10000);
    QElapsedTimer clock;
    clock.start();
    // Waiting on the process in 50 ms steps is the pause between checks and also returns early if
    // the child exits, so a failed start need not use up the 15 seconds.
    while (clock.elapsed() < 15000 && m_process->state() == QProcess::Running && !QFile::exists(portsFile))
        m_process->waitForFinished(50);
    if (!QFile::exists(portsFile)) {
        // The message has to be built before stop(), which resets m_process.
        m_error = QStringLiteral("the stand-in did not start on its default ports (are they in use by another "
                                 "one?): %1, exit code %2")
                      .arg(m_process->errorString())
                      .arg(m_process->exitCode());
        stop();
    }
}

StandinProcess::~StandinProcess()
{
    // Members are destroyed in reverse order, m_dir before m_process, so the child is ended here
    // while its folder still exists.
    stop();
}

bool StandinProcess::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

void StandinProcess::stop()
{
    if (!m_process)
        return;
    endProcess(*m_process);
    m_process.reset();
}

QString StandinProcess::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("standin.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

int StandinProcess::command(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral(BREVORA_STANDIN_EXE), arguments);
    if (!process.waitForFinished(15000))
        return -1;
    return process.exitCode();
}
