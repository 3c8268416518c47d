#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A program the benchmark starts, with its output in a file; stopped (and reaped) when it goes.
class Child
{
public:
    Child() = default;
    ~Child() { stop(); }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // Starts `arguments` (the program first) in `folder`; answers whether it started. startedUs() is
    // taken right before the process is created.
    bool start(const std::vector<std::string> &arguments, const std::string &folder, const std::string &logFile);
    int pid() const { return m_pid; }
    int64_t startedUs() const { return m_startedUs; }
    bool isRunning();
    // SIGTERM, and SIGKILL when it is still there after a few seconds.
    void stop();

private:
    int m_pid = 0;
    int64_t m_startedUs = 0;
};
