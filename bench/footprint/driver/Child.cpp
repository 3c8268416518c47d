/*
 * Starts one program with posix_spawn and tracks it by process number until it has been reaped.
 * start() stops the previous child first, so an object holds at most one process, and m_pid is 0
 * while there is none. isRunning() and stop() both reap through waitpid and clear m_pid at once,
 * since the system may give a reaped number to another process.
 */
#include "Child.h"

#include "XWatch.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

bool Child::start(const std::vector<std::string> &arguments, const std::string &folder, const std::string &logFile)
{
    stop();
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // Actions run in the order added: a relative logFile is opened from the caller's folder,
    // before this change of folder.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

    pid_t pid = 0;
    m_startedUs = nowUs();
    const int failure = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failure != 0)
        return false;
    m_pid = pid;
    return true;
}

bool Child::isRunning()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = 0;
        return false;
    }
    return true;
}

void Child::stop()
{
    if (!isRunning())
        return;
    kill(m_pid, SIGTERM);
    // 50 tries 100 ms apart give SIGTERM about 5 s.
    for (int i = 0; i < 50; ++i) {
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = 0;
            return;
        }
        usleep(100000);
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = 0;
}
