#pragma once

#include "Environment.h"

#include <QDir>
#include <QString>

#include <optional>
#include <utility>

// The one way a test changes a process-wide value of the program (the endpoint table, a class's
// Timings, an opener): it holds a ScopedOverride of it, changes it through the guard, and the value
// it had comes back when the guard goes, whatever the test did.
template<typename T>
class ScopedOverride
{
public:
    explicit ScopedOverride(T &target) : m_target(target), m_saved(target) {}
    ScopedOverride(T &target, T value) : ScopedOverride(target) { m_target = std::move(value); }
    ~ScopedOverride() { m_target = m_saved; }
    ScopedOverride(const ScopedOverride &) = delete;
    ScopedOverride &operator=(const ScopedOverride &) = delete;

    T &operator*() const { return m_target; }
    T *operator->() const { return &m_target; }

private:
    T &m_target;
    T m_saved;
};

// The endpoint table every address lookup reads.
class ScopedEndpoints : public ScopedOverride<TEndpoints>
{
public:
    ScopedEndpoints() : ScopedOverride(endpointsForTests()) {}
};

// Where tests keep what a person may want to look at afterwards (screenshots, picture sheets): the
// file's path in the build's test output folder, which exists once this returns.
inline QString testOutputPath(const QString &fileName)
{
    const QString folder = QStringLiteral(BREVORA_TEST_OUTPUT_DIR);
    QDir().mkpath(folder);
    return QDir(folder).filePath(fileName);
}
