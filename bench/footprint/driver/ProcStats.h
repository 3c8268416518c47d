#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// What /proc tells about one process. Sizes are in KiB.
namespace ProcStats {

struct Memory
{
    long rss = 0;
    long pss = 0;
    long uss = 0;       // Private_Clean + Private_Dirty: what the process alone holds
    long dirty = 0;     // Private_Dirty: the part of it that stays private whatever else runs
    long anonymous = 0; // heap, stacks and other anonymous pages, shared with no file
};
// From smaps_rollup; all zero when the process is gone.
Memory memory(int pid);

// One field of /proc/PID/status in KiB (VmRSS, VmHWM ...), -1 when missing.
long statusKb(int pid, const char *field);
// Makes VmHWM start again from the present RSS.
bool resetPeak(int pid);

struct Thread
{
    std::string name;
    long voluntary = 0;   // the thread went to sleep of its own: each one ends in a wake-up
    long involuntary = 0; // the scheduler took the processor away
    int64_t runNs = 0;    // time on a processor
};
struct Cpu
{
    long ticks = 0;    // utime + stime of the whole process, in clock ticks
    int64_t runNs = 0; // the sum over the living threads
    std::map<int, Thread> threads;
};
Cpu cpu(int pid);

struct Mapping
{
    std::string name; // the file, or [heap], [stack], [anon] ...
    long rss = 0;
    long pss = 0;
    long priv = 0;
    long anonymous = 0;
    int count = 0; // how many mappings of the process it sums
};
// /proc/PID/smaps summed by file, largest RSS first.
std::vector<Mapping> mappings(int pid);

long clockTicksPerSecond();

} // namespace ProcStats
