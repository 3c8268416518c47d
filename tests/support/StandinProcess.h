#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// The stand-in services as a child process on the addresses the program is built with.
class StandinProcess
{
public:
    // With keepLog, what the stand-in writes on stderr (a line per request) is kept for log() instead
    // of going to the test's own stderr.
    explicit StandinProcess(const QStringList &extraArguments = {}, bool keepLog = false);
    ~StandinProcess();

    bool isRunning() const;
    QString errorString() const { return m_error; }
    void stop();
    // Runs "brevora-standin <arguments>" (a command such as add-document) and answers its exit code.
    static int command(const QStringList &arguments);
    QString log() const;

private:
    std::unique_ptr<QProcess> m_process;
    QTemporaryDir m_dir;
    QString m_error;
};
