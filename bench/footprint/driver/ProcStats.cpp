/*
 * Reads the text files under /proc for one process and turns them into memory, CPU and mapping
 * figures. Nothing is kept between calls, so use over a period is the difference between two
 * results. Lines of the "Name: value" kind are picked out by field(), while stat, schedstat and
 * the mapping headers are split by position. When a process has ended the files do not open, which
 * leaves zeros or an empty list, -1 from statusKb() and false from resetPeak().
 */
#include "ProcStats.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace ProcStats {

namespace {

std::string procPath(int pid, const std::string &leaf)
{
    return "/proc/" + std::to_string(pid) + "/" + leaf;
}

// "Name:   1234 kB" -> 1234 when the line starts with the field.
bool field(const std::string &line, const char *name, long &value)
{
    // The match starts at the line's first character and the colon must follow the name, so "Pss"
    // does not take "Pss_Anon:" and "voluntary_ctxt_switches" does not take the nonvoluntary line.
    // Without a match `value` stays as it was.
    const size_t length = std::strlen(name);
    if (line.compare(0, length, name) != 0 || line.size() <= length || line[length] != ':')
        return false;
    value = std::strtol(line.c_str() + length + 1, nullptr, 10);
    return true;
}

} // namespace

Memory memory(int pid)
{
    Memory result;
    std::ifstream in(procPath(pid, "smaps_rollup"));
    std::string line;
    long value = 0;
    while (std::getline(in, line)) {
        if (field(line, "Rss", value))
            result.rss = value;
        else if (field(line, "Pss", value))
            result.pss = value;
        else if (field(line, "Private_Clean", value))
            result.uss += value;
        else if (field(line, "Private_Dirty", value)) {
            // Clean and dirty add up whichever comes first: 300 kB clean and 1200 kB dirty give
            // uss 1500 and dirty 1200.
            result.uss += value;
            result.dirty = value;
        } else if (field(line, "Anonymous", value))
            result.anonymous = value;
    }
    return result;
}

long statusKb(int pid, const char *name)
{
    std::ifstream in(procPath(pid, "status"));
    std::string line;
    long value = 0;
    while (std::getline(in, line))
        if (field(line, name, value))
            return value;
    return -1;
}

bool resetPeak(int pid)
{
    std::ofstream out(procPath(pid, "clear_refs"));
    out << "5";
    // The stream buffers the "5", so a refusal by the kernel shows in its state only after the
    // flush.
    out.flush();
    return bool(out);
}

long clockTicksPerSecond()
{
    return sysconf(_SC_CLK_TCK);
}

Cpu cpu(int pid)
{
    Cpu result;
    {
        // utime and stime are fields 14 and 15; the name in field 2 may hold spaces, so count from
        // its closing parenthesis.
        std::ifstream in(procPath(pid, "stat"));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The last parenthesis, because the name may hold one too.
        const size_t close = text.rfind(')');
        if (close != std::string::npos) {
            // Skipping ") " makes the first item field 3, hence the start of `index`. A utime of
            // 120 and an stime of 30 give 150 ticks.
            std::istringstream rest(text.substr(close + 2));
            std::string item;
            for (int index = 3; rest >> item; ++index) {
                if (index == 14 || index == 15)
                    result.ticks += std::stol(item);
                if (index == 15)
                    break;
            }
        }
    }
    DIR *tasks = opendir(procPath(pid, "task").c_str());
    if (!tasks)
        return result;
    while (const dirent *entry = readdir(tasks)) {
        const int tid = std::atoi(entry->d_name);
        // "." and ".." turn into 0 and are passed over.
        if (tid <= 0)
            continue;
        const std::string base = procPath(pid, "task/" + std::string(entry->d_name) + "/");
        Thread thread;
        std::ifstream comm(base + "comm");
        std::getline(comm, thread.name);
        std::ifstream status(base + "status");
        std::string line;
        long value = 0;
        while (std::getline(status, line)) {
            if (field(line, "voluntary_ctxt_switches", value))
                thread.voluntary = value;
            else if (field(line, "nonvoluntary_ctxt_switches", value))
                thread.involuntary = value;
        }
        std::ifstream schedstat(base + "schedstat");
        long long runNs = 0;
        if (schedstat >> runNs)
            thread.runNs = runNs;
        result.runNs += thread.runNs;
        // A thread that ends during the walk can still get an entry, with zeros for the files that
        // no longer opened.
        result.threads[tid] = thread;
    }
    closedir(tasks);
    return result;
}

std::vector<Mapping> mappings(int pid)
{
    std::map<std::string, Mapping> byName;
    std::ifstream in(procPath(pid, "smaps"));
    std::string line;
    Mapping *current = nullptr;
    long value = 0;
    while (std::getline(in, line)) {
        // A mapping's first line: "start-end perms offset dev inode [path]".
        const size_t dash = line.find('-');
        // In a header the first colon, in the device number, comes after the first space; in "Rss:
        // 12 kB" it comes before. The text up to the dash must also be all hexadecimal digits, as
        // in "7f10a000-7f10b000 r-xp".
        if (dash != std::string::npos && dash > 0 && line.find(':') > line.find(' ')
            && std::all_of(line.begin(), line.begin() + long(dash), [](char c) { return std::isxdigit(c); })) {
            std::istringstream header(line);
            std::string range, perms, offset, device, inode, path;
            header >> range >> perms >> offset >> device >> inode;
            std::getline(header, path);
            // With no path, find_first_not_of gives npos and the whole rest is erased, so the
            // mapping counts as "[anon]".
            path.erase(0, path.find_first_not_of(' '));
            if (path.empty())
                path = "[anon]";
            // One entry per path: a library mapped in five pieces ends as one Mapping with count
            // 5. The pointer stays good while later paths are added, since std::map does not move
            // its elements.
            current = &byName[path];
            current->name = path;
            ++current->count;
            continue;
        }
        if (!current)
            continue;
        if (field(line, "Rss", value))
            current->rss += value;
        else if (field(line, "Pss", value))
            current->pss += value;
        else if (field(line, "Private_Clean", value) || field(line, "Private_Dirty", value))
            current->priv += value;
        else if (field(line, "Anonymous", value))
            current->anonymous += value;
    }
    std::vector<Mapping> result;
    for (auto &[name, mapping] : byName)
        result.push_back(mapping);
    std::sort(result.begin(), result.end(), [](const Mapping &a, const Mapping &b) { return a.rss > b.rss; });
    return result;
}

} // namespace ProcStats
