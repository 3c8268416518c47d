// brevora-fleet: many real copies of Brevora on one X display against one stand-in, each in a folder
// of its own with its own config.ini, HOME and XDG_RUNTIME_DIR. Started together, then the messaging
// server down and back, then one document for every copy. The stand-in records what reaches it
// (--events); a preloaded library records every connect() each copy makes, the refused ones too.
// It reports and never fails on a figure; it fails only when it cannot measure.

#include "Busiest.h"
#include "Child.h"
#include "Http.h"
#include "XWatch.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr int64_t Second = 1000000;
constexpr int64_t Slot = 100000; // 100 ms
constexpr const char *Login = "fleet";
constexpr int Entity = 1001;
constexpr const char *Settings = "[CONFIG]\nLOGIN=fleet\nESTADO=SP\nCITY=3550308\nENTIDADE=1001\n";

// Written by the signal handler and polled by waitUntil(), so a signal ends a run through the
// normal path: copies stopped, results still written.
volatile std::sig_atomic_t g_stopRequested = 0;

// Sets a flag and nothing else, because little more is allowed inside a signal handler.
extern "C" void requestStop(int)
{
    g_stopRequested = 1;
}

// The label names the program's folder under the output folder, its key in results.json and its
// column in the table, so each program needs a label of its own.
struct Program
{
    std::string label, path;
};

struct Options
{
    std::string out = "fleet-results";
    std::string standin, preload, revision;
    std::vector<Program> programs;
    int copies = 100;
    int outageSeconds = 30;
    // How long the start is watched: through the first check (2 s) and the first periodic one, which
    // may come as late as 7.5 minutes after it.
    int watchSeconds = 480;
    bool smoke = false;
};

// Exits with 2, which sets a wrong command line apart from the 1 that main() returns when a
// measurement fails.
[[noreturn]] void usage()
{
    std::cerr << "usage: brevora-fleet --standin PATH --preload LIB --program LABEL=PATH [--program ...]\n"
                 "                     [--copies M] [--outage-seconds N] [--watch-seconds N] [--out DIR]\n"
                 "                     [--revision TEXT] [--smoke]\n";
    std::exit(2);
}

// Reads the options left to right; the last of a repeated option wins, except --program, which
// adds one more program each time. Anything unknown, a missing value or a missing required option
// ends in usage().
Options parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the value after the current option and moves i onto it, so the loop does not read
        // the value as an option.
        const auto text = [&]() -> std::string {
            if (i + 1 >= argc)
                usage();
            return argv[++i];
        };
        // Accepts only numbers above zero. std::stoi throws on text that is no number or does not
        // fit an int; the exception is swallowed and control falls through to usage(), as it does
        // for 0 or -5.
        const auto number = [&] {
            const std::string t = text();
            try {
                const int n = std::stoi(t);
                if (n > 0)
                    return n;
            } catch (const std::exception &) {
            }
            usage();
        };
        if (a == "--out")
            o.out = text();
        else if (a == "--standin")
            o.standin = text();
        else if (a == "--preload")
            o.preload = text();
        else if (a == "--revision")
            o.revision = text();
        else if (a == "--program") {
            const std::string t = text();
            // Splits at the first '=', so the path may hold others: "new=/tmp/a=b" gives the label
            // "new" and the path "/tmp/a=b". An empty label is refused.
            const size_t eq = t.find('=');
            if (eq == std::string::npos || eq == 0)
                usage();
            o.programs.push_back({t.substr(0, eq), fs::absolute(t.substr(eq + 1)).string()});
        } else if (a == "--copies")
            o.copies = number();
        else if (a == "--outage-seconds")
            o.outageSeconds = number();
        else if (a == "--watch-seconds")
            o.watchSeconds = number();
        else if (a == "--smoke")
            o.smoke = true;
        else
            usage();
    }
    if (o.standin.empty() || o.preload.empty() || o.programs.empty())
        usage();
    // Made absolute so that they hold whatever folder a child process runs in.
    o.standin = fs::absolute(o.standin).string();
    o.preload = fs::absolute(o.preload).string();
    return o;
}

// A file that is missing or cannot be opened reads as empty text. The pollers rely on this: a
// record not written yet simply holds no events.
std::string readFile(const fs::path &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path &path, const std::string &text)
{
    std::ofstream(path) << text;
}

// What the stand-in's event record says, on the monotonic clock.
struct ServerEvents
{
    std::vector<int64_t> connects, closes, summaries;
    std::vector<std::pair<int64_t, std::string>> logins; // with the client's name
    std::vector<int64_t> stops, starts;                  // of the messaging servers

    // Reads the whole record anew on each call. A line is "<microseconds> <what> [environment]
    // [detail]"; one without the first two is skipped, and missing trailing words stay empty.
    // Connects, closes and logins count only for the "prod" environment, while summaries and
    // messaging stops and starts count for any.
    static ServerEvents read(const fs::path &path)
    {
        ServerEvents e;
        std::istringstream lines(readFile(path));
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            int64_t us = 0;
            std::string what, environment, detail;
            if (!(words >> us >> what))
                continue;
            words >> environment >> detail;
            if (what == "connect" && environment == "prod")
                e.connects.push_back(us);
            else if (what == "close" && environment == "prod")
                e.closes.push_back(us);
            else if (what == "login" && environment == "prod")
                e.logins.emplace_back(us, detail);
            else if (what == "summary")
                e.summaries.push_back(us);
            else if (what == "messaging-stop")
                e.stops.push_back(us);
            else if (what == "messaging-start")
                e.starts.push_back(us);
        }
        return e;
    }
    // Connections open at the end of the record: 100 connects and 3 closes leave 97.
    int openConnections() const { return int(connects.size()) - int(closes.size()); }
};

// The times after from and up to and including to, sorted. With the start excluded and the end
// included, windows that share a border, such as the first minute and what follows it, never count
// an event twice.
std::vector<int64_t> within(const std::vector<int64_t> &times, int64_t from, int64_t to)
{
    std::vector<int64_t> picked;
    for (int64_t t : times)
        if (t > from && t <= to)
            picked.push_back(t);
    std::sort(picked.begin(), picked.end());
    return picked;
}

double seconds(int64_t us)
{
    return double(us) / 1e6;
}

std::string fixed(double value, int decimals)
{
    std::ostringstream s;
    s << std::fixed << std::setprecision(decimals) << value;
    return s.str();
}

class Fleet
{
public:
    Fleet(const Options &options, const Program &program) : o(options), m_program(program)
    {
        m_folder = fs::path(o.out) / program.label;
    }
    // Covers the ways out of run() that do not reach its own stopCopies(); after a normal run the
    // list is already empty and this does nothing.
    ~Fleet() { stopCopies(); }

    // Runs the three scenarios; the figures, or an error.
    Json run();
    std::string error() const { return m_error; }

private:
    // Keeps only the first error, since later ones usually follow from it, and returns false so
    // that a bool method can end with "return fail(...)". Calling it does not stop a scenario by
    // itself; run() looks at m_error between scenarios.
    bool fail(const std::string &why)
    {
        if (m_error.empty())
            m_error = m_program.label + ": " + why;
        return false;
    }
    bool startStandin();
    bool makeCopies();
    void startCopies();
    void stopCopies();
    bool post(const std::string &path, const std::string &body);
    ServerEvents events() const { return ServerEvents::read(m_folder / "standin" / "events.log"); }
    // Every copy's connects to a port, copy by copy.
    std::vector<std::vector<int64_t>> copyConnects(uint16_t port) const;
    // Polls until done() or the deadline; false when stopped by a signal or when the stand-in ended.
    bool waitUntil(int64_t deadlineUs, const std::function<bool()> &done);

    Json start(int64_t launchedUs);
    Json outage();
    Json push();

    // A reference, so the Options must outlive the Fleet; main() keeps them for the whole program.
    const Options &o;
    Program m_program;
    fs::path m_folder;
    std::string m_error;
    Child m_standin;
    uint16_t m_documentsPort = 0, m_messagingPort = 0;
    std::vector<std::unique_ptr<Child>> m_copies;
};

bool Fleet::waitUntil(int64_t deadlineUs, const std::function<bool()> &done)
{
    while (nowUs() < deadlineUs) {
        if (g_stopRequested)
            return fail("stopped");
        if (!m_standin.isRunning())
            return fail("the stand-in ended: see " + (m_folder / "standin" / "standin.log").string());
        if (done && done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

bool Fleet::startStandin()
{
    const fs::path folder = m_folder / "standin";
    fs::create_directories(folder);
    // One account with one empty inbox, shared by all copies: the start has no documents to find,
    // and the first one arrives with push().
    const Json seed = {
        {"publishedVersion", "2.0.0.0"},
        {"urlUpdate", ""},
        {"logins",
         {{{"login", Login}, {"name", "Frota"}, {"inboxes", {{{"entidade", Entity}, {"documents", Json::array()}}}}}}}};
    writeFile(folder / "seed.json", seed.dump(2));
    const fs::path portsFile = folder / "ports.json";
    fs::remove(portsFile);
    // A ping an hour: nothing from the server but what the scenarios send.
    if (!m_standin.start({o.standin, "--data", (folder / "seed.json").string(), "--ping-interval", "3600",
                          "--ports-file", portsFile.string(), "--events", (folder / "events.log").string()},
                         folder.string(), (folder / "standin.log").string()))
        return fail("the stand-in did not start: " + o.standin);
    waitUntil(nowUs() + 60 * Second, [&] { return fs::exists(portsFile); });
    if (!fs::exists(portsFile))
        return fail("the stand-in did not open its ports (taken by another one?): see "
                    + (folder / "standin.log").string());
    // Parsed without exceptions: text that is not JSON gives a discarded value, which is no object
    // and so is caught by the next check.
    const Json ports = Json::parse(readFile(portsFile), nullptr, false);
    if (!ports.is_object() || !ports.contains("documents") || !ports.contains("messaging"))
        return fail("the stand-in's ports file is not what it writes: " + portsFile.string());
    m_documentsPort = ports["documents"].get<uint16_t>();
    m_messagingPort = ports["messaging"].get<uint16_t>();
    return true;
}

// Folders are reused between runs, so whatever would disturb a new one is removed or rewritten:
// the program, config.ini and the connect record.
bool Fleet::makeCopies()
{
    // The program keeps config.ini beside its executable when that folder takes new files: each copy
    // is a hard link of the build (a copy when the link cannot be made) in a folder of its own.
    for (int i = 0; i < o.copies; ++i) {
        // Adding 1000 and dropping the first digit pads the number to three: copy 7 becomes 1007
        // and then "copy007". startCopies() and copyConnects() build the same name and must change
        // along with this one.
        const fs::path folder = m_folder / ("copy" + std::to_string(1000 + i).substr(1));
        fs::create_directories(folder / "home");
        fs::create_directories(folder / "runtime");
        // Access for the owner alone, as is required of a folder named by XDG_RUNTIME_DIR.
        // Replacing the mode makes this independent of the umask and of an earlier run.
        fs::permissions(folder / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        std::error_code error;
        // A hard link cannot be made over an existing name, so the one from an earlier run goes
        // first.
        fs::remove(folder / "Brevora");
        fs::create_hard_link(m_program.path, folder / "Brevora", error);
        if (error)
            fs::copy_file(m_program.path, folder / "Brevora", fs::copy_options::overwrite_existing, error);
        // Holds the outcome of the copy when the link failed, since copy_file() clears the link's
        // error when it succeeds.
        if (error)
            return fail("cannot place " + m_program.path + " in " + folder.string() + ": " + error.message());
        writeFile(folder / "config.ini", Settings);
        // The preloaded library only appends, so connects of an earlier run would otherwise be
        // counted in this one.
        fs::remove(folder / "connects.log");
    }
    return true;
}

// Starts the copies one after another with no pause, to bring their first connects as close
// together as the machine allows. A copy that does not start is left out of m_copies; run() finds
// the shortfall by comparing its size with the number asked for.
void Fleet::startCopies()
{
    for (int i = 0; i < o.copies; ++i) {
        const fs::path folder = m_folder / ("copy" + std::to_string(1000 + i).substr(1));
        auto child = std::make_unique<Child>();
        // env sets what is the copy's own and then becomes the program (same process).
        if (child->start({"/usr/bin/env", "HOME=" + (folder / "home").string(),
                          "XDG_RUNTIME_DIR=" + (folder / "runtime").string(), "LD_PRELOAD=" + o.preload,
                          "BREVORA_FLEET_CONNECTS=" + (folder / "connects.log").string(),
                          (folder / "Brevora").string()},
                         folder.string(), (folder / "output.log").string()))
            m_copies.push_back(std::move(child));
    }
}

// Signals every running copy before waiting on the first one, so that they shut down side by side;
// stopping a hundred one by one would add up their shutdown times.
void Fleet::stopCopies()
{
    for (const auto &child : m_copies)
        if (child->isRunning())
            kill(child->pid(), SIGTERM);
    for (const auto &child : m_copies)
        child->stop();
    m_copies.clear();
}

bool Fleet::post(const std::string &path, const std::string &body)
{
    HttpPost request(m_documentsPort, path, body);
    const int64_t deadline = nowUs() + 10 * Second;
    while (!request.readAvailable() && nowUs() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (request.status() != 200)
        return fail("POST " + path + " answered " + std::to_string(request.status()) + " " + request.error());
    return true;
}

// One entry per copy asked for, in copy order, sorted by time. A copy without a record gets an
// empty list, so averages over the result still divide by the full number of copies.
std::vector<std::vector<int64_t>> Fleet::copyConnects(uint16_t port) const
{
    std::vector<std::vector<int64_t>> all;
    for (int i = 0; i < o.copies; ++i) {
        const fs::path file = m_folder / ("copy" + std::to_string(1000 + i).substr(1)) / "connects.log";
        std::istringstream lines(readFile(file));
        std::vector<int64_t> times;
        int64_t us = 0;
        unsigned p = 0;
        while (lines >> us >> p)
            if (p == port)
                times.push_back(us);
        std::sort(times.begin(), times.end());
        all.push_back(std::move(times));
    }
    return all;
}

// The form in which the figures are stored and the table reads them. No times at all give zeros,
// not an error.
Json peaks(const std::vector<int64_t> &times)
{
    return Json{{"per_100ms", busiest(times, Slot)}, {"per_second", busiest(times, Second)}, {"total", times.size()}};
}

// Watches the copies from launch to their first periodic check, or, with 60 s or less to watch,
// only until all have made the first check and are connected. The figures are returned even when
// some copies ended early, but the recorded error then keeps the later scenarios from running.
Json Fleet::start(int64_t launchedUs)
{
    // Counted against the copies asked for, not those that started, so a missing copy shows up as
    // a goal not met.
    const int m = o.copies;
    // The first check comes 2 s after the start; the first periodic one at least 150 s after that.
    const int64_t firstWindowEnd = launchedUs + 60 * Second;
    // The latest moment to wait for; the wait ends sooner once every copy has done what is watched
    // for.
    const int64_t deadline = launchedUs + o.watchSeconds * Second;
    const bool watchPeriodic = o.watchSeconds > 60;
    // Each copy's first summary request after the first minute, from its own connect record (one
    // connection per request): the copy's first periodic check.
    const auto periodicChecks = [&] {
        // Holds at most one time per copy, so its size is the number of copies that have made a
        // periodic check. A copy with no request after the first minute adds nothing.
        std::vector<int64_t> firsts;
        for (const std::vector<int64_t> &times : copyConnects(m_documentsPort)) {
            const auto after = std::upper_bound(times.begin(), times.end(), firstWindowEnd);
            if (after != times.end())
                firsts.push_back(*after);
        }
        // The times come in copy order; sorted, the front and back are the first and last copy to
        // check.
        std::sort(firsts.begin(), firsts.end());
        return firsts;
    };
    waitUntil(deadline, [&] {
        if (watchPeriodic)
            return int(periodicChecks().size()) >= m;
        // Both conditions are needed: a copy may have asked for its summary without being
        // connected to the messaging server yet, and the outage starts from connected copies.
        const ServerEvents e = events();
        return int(within(e.summaries, launchedUs, deadline).size()) >= m && e.openConnections() >= m;
    });
    if (watchPeriodic)
        waitUntil(nowUs() + 2 * Second, {}); // stragglers of the same check
    const ServerEvents e = events();
    int running = 0;
    for (const auto &child : m_copies)
        running += child->isRunning() ? 1 : 0;
    if (running < m)
        fail(std::to_string(m - running) + " copies ended by themselves (see their output.log in " + m_folder.string()
             + ")");
    Json result{{"copies_started", m_copies.size()},
                {"copies_running", running},
                {"connects", peaks(within(e.connects, launchedUs, firstWindowEnd))},
                {"first_check_posts", peaks(within(e.summaries, launchedUs, firstWindowEnd))}};
    if (!watchPeriodic) {
        result["periodic"] = "not watched (the short form ends before the first periodic check)";
        return result;
    }
    // Read again after the extra wait, so copies that checked late are in the figures.
    const std::vector<int64_t> periodic = periodicChecks();
    Json p = peaks(periodic);
    if (!periodic.empty()) {
        p["first_after_start_s"] = seconds(periodic.front() - launchedUs);
        p["last_after_start_s"] = seconds(periodic.back() - launchedUs);
    }
    p["watched_s"] = seconds(nowUs() - launchedUs);
    // What reached the server in the same time, as a cross-check.
    p["server_posts"] = peaks(within(e.summaries, firstWindowEnd, nowUs()));
    result["periodic_posts"] = p;
    // The periodic checks should be spread out: with 100 copies, no window of one second may hold
    // more than 20 of them.
    result["goal_periodic_second_at_most"] = m / 5;
    // The number of checks is tested too, since a run in which few copies checked would otherwise
    // meet the goal just by being quiet.
    result["goal_periodic_met"] = int(periodic.size()) >= m && busiest(periodic, Second) <= m / 5;
    return result;
}

Json Fleet::outage()
{
    const int m = o.copies;
    // Copies may still be connecting when the start has been watched, so they get another minute.
    // Without all of them connected, the figures per copy would be wrong.
    waitUntil(nowUs() + 60 * Second, [&] { return events().openConnections() >= m; });
    const int connected = events().openConnections();
    // Copies that never connect leave nothing to measure: their output says why.
    if (connected < m) {
        fail("only " + std::to_string(connected) + " of " + std::to_string(m)
             + " copies are connected to the messaging server (see each copy's output.log in " + m_folder.string()
             + ")");
        return {};
    }
    if (!post("/admin/messaging", R"({"running":false})"))
        return {};
    waitUntil(nowUs() + o.outageSeconds * Second, {});
    if (!post("/admin/messaging", R"({"running":true})"))
        return {};
    ServerEvents e = events();
    if (e.stops.empty() || e.starts.empty()) {
        fail("the stand-in's record has no messaging stop or start");
        return {};
    }
    const int64_t down = e.stops.back(), up = e.starts.back();
    // Copies started together on one machine may log in under one client name: each login after the
    // return is one copy back (a copy logs in once per connection).
    const auto loginsAfter = [up](const ServerEvents &record) {
        std::vector<int64_t> times;
        for (const auto &[at, name] : record.logins)
            if (at > up)
                times.push_back(at);
        std::sort(times.begin(), times.end());
        return times;
    };
    const auto backCount = [&](const ServerEvents &record) { return int(loginsAfter(record).size()); };
    // Allows 40 s, well beyond the 10 s of the goal, so that late copies are measured as late and
    // not just as missing.
    waitUntil(up + 40 * Second, [&] { return backCount(events()) >= m; });
    waitUntil(nowUs() + 3 * Second, {}); // the checks that follow a reconnect
    e = events();
    const int64_t end = nowUs();

    // Sorted and cut to one login per copy asked for: with 100 copies and 103 logins, the 100th
    // counts as the last copy back, and logins from further reconnects do not push that figure up.
    std::vector<int64_t> firstLogins = loginsAfter(e);
    if (int(firstLogins.size()) > m)
        firstLogins.resize(size_t(m));

    // Attempts, copy by copy, from the preloaded record: the waits are from the drop to the first
    // attempt and between attempts, until the one that got through. One attempt of today's program
    // makes two TCP connects within a millisecond while the server refuses them: connects closer than
    // 20 ms to the copy's previous one belong to the same attempt.
    std::vector<int64_t> allAttempts, downAttempts;
    // Per copy, while the server is down: attempts in perCopy, single TCP connects in
    // connectsPerCopy. The second is never smaller than the first.
    std::vector<int> perCopy, connectsPerCopy;
    double waitSum = 0;
    long waits = 0;
    for (const std::vector<int64_t> &times : copyConnects(m_messagingPort)) {
        // previous is where the current wait began, lastConnect the latest connect of any kind.
        // Say the drop is at 0 s and connects follow at 5.0000, 5.0008 and 10.1 s. The first is an
        // attempt after a wait of 5.0 s, the second belongs to it, and the third is an attempt
        // after 5.1 s: two attempts, three connects, a mean wait of 5.05 s.
        int64_t previous = down, lastConnect = down;
        int duringDown = 0, connectsDuringDown = 0;
        for (int64_t t : times) {
            // Leaves out the connects of the start, which the same record holds.
            if (t <= down || t > end)
                continue;
            // The gap is taken from the latest connect, not from the attempt's first. While
            // lastConnect is still the drop there is no attempt to belong to, so a connect within
            // 20 ms of the drop counts as an attempt of its own.
            const bool sameAttempt = t - lastConnect < 20000 && lastConnect != down;
            lastConnect = t;
            if (t <= up)
                ++connectsDuringDown;
            if (sameAttempt)
                continue;
            allAttempts.push_back(t);
            if (t <= up) {
                downAttempts.push_back(t);
                ++duringDown;
            }
            // Waits count from attempt to attempt, including the ones after the server's return;
            // only the counters for the outage stop at up.
            waitSum += double(t - previous);
            ++waits;
            previous = t;
        }
        perCopy.push_back(duringDown);
        connectsPerCopy.push_back(connectsDuringDown);
    }
    Json result{{"connected_before", connected}, {"down_s", seconds(up - down)}};
    // min_element and max_element on an empty list would give an end iterator that must not be
    // dereferenced.
    if (!perCopy.empty()) {
        long sum = 0;
        for (int n : perCopy)
            sum += n;
        result["attempts_while_down_per_copy"] = {{"mean", double(sum) / double(perCopy.size())},
                                                  {"min", *std::min_element(perCopy.begin(), perCopy.end())},
                                                  {"max", *std::max_element(perCopy.begin(), perCopy.end())}};
        long connects = 0;
        for (int n : connectsPerCopy)
            connects += n;
        result["tcp_connects_while_down_per_copy"] = double(connects) / double(connectsPerCopy.size());
    }
    result["attempts_while_down"] = peaks(downAttempts);
    result["attempts"] = peaks(allAttempts);
    // From microseconds to seconds. Without a single attempt the mean is 0, which then fails the
    // goal below.
    result["mean_wait_s"] = waits ? waitSum / double(waits) / 1e6 : 0.0;
    result["waits"] = waits;
    result["connects_after_return"] = peaks(within(e.connects, up, end));
    result["posts"] = peaks(within(e.summaries, down, end));
    result["back"] = firstLogins.size();
    if (!firstLogins.empty())
        result["last_back_after_return_s"] = seconds(firstLogins.back() - up);
    // Taken back from the result, so the goal is judged on the very figure that is reported.
    const double meanWait = result["mean_wait_s"].get<double>();
    result["goal_attempts_per_100ms_at_most"] = m / 10;
    // With 100 copies: at most 10 attempts in any 100 ms, at least 100 logins with the last no
    // later than 10 s after the return, and a mean wait from 4.75 to 5.25 s, which is 5 s give or
    // take 5 %.
    result["goal_met"] = {{"per_100ms", busiest(allAttempts, Slot) <= m / 10},
                          {"all_back_within_10s", int(firstLogins.size()) >= m && !firstLogins.empty()
                                                      && firstLogins.back() - up <= 10 * Second},
                          {"mean_wait_5s_within_5_percent", meanWait >= 4.75 && meanWait <= 5.25}};
    return result;
}

// Adds one document to the inbox all copies share and times the summary requests that follow.
// Fewer requests than copies is a figure, not an error; only none at all is a failure.
Json Fleet::push()
{
    const int m = o.copies;
    // Taken before the POST, since copies may react before its answer is back here.
    const int64_t from = nowUs();
    if (!post("/admin/documents",
              Json{{"login", Login}, {"entidade", Entity}, {"titulo", "Ofício 1/2027 da frota"}}.dump()))
        return {};
    waitUntil(from + 30 * Second, [&] { return int(within(events().summaries, from, nowUs()).size()) >= m; });
    // Two more seconds let in requests beyond one per copy, which then show in the total.
    waitUntil(nowUs() + 2 * Second, {});
    const std::vector<int64_t> posts = within(events().summaries, from, nowUs());
    if (posts.empty()) {
        fail("no copy asked for the summary within 30 s of the push");
        return {};
    }
    Json result{{"posts", peaks(posts)}};
    if (!posts.empty())
        result["last_post_after_push_s"] = seconds(posts.back() - from);
    return result;
}

Json Fleet::run()
{
    if (!startStandin() || !makeCopies())
        return {};
    std::cout << m_program.label << ": starting " << o.copies << " copies of " << m_program.path << std::endl;
    // Before the first copy starts, so that no connect falls ahead of the window; times "after the
    // start" therefore include the time it took to launch them all.
    const int64_t launched = nowUs();
    startCopies();
    // Not a way out: the start is still measured with the copies there are, and the recorded error
    // then skips the outage and the push.
    if (int(m_copies.size()) < o.copies)
        fail(std::to_string(o.copies - m_copies.size()) + " copies did not start");
    Json result{{"program", m_program.path}};
    result["start"] = start(launched);
    std::cout << m_program.label << ": start watched; the messaging server goes down for " << o.outageSeconds << " s"
              << std::endl;
    if (m_error.empty())
        result["outage"] = outage();
    std::cout << m_program.label << ": one document for every copy" << std::endl;
    if (m_error.empty())
        result["push"] = push();
    stopCopies();
    m_standin.stop();
    return result;
}

// The table: one column per program.
std::string table(const Options &o, const Json &results)
{
    // A line of the table: its name and a function that turns one program's results into the text
    // of a cell.
    struct Row
    {
        std::string name;
        std::function<std::string(const Json &)> value;
    };
    // Follows the keys down through nested objects and returns null as soon as one is missing. A
    // scenario that was skipped or returned nothing therefore needs no special case.
    const auto at = [](const Json &j, std::initializer_list<const char *> path) -> const Json * {
        const Json *node = &j;
        for (const char *key : path) {
            if (!node->is_object() || !node->contains(key))
                return nullptr;
            node = &(*node)[key];
        }
        return node;
    };
    const auto integer = [at](std::initializer_list<const char *> path) {
        return [at, path](const Json &j) {
            const Json *v = at(j, path);
            return v && v->is_number() ? std::to_string(v->get<long>()) : std::string("-");
        };
    };
    const auto decimal = [at](std::initializer_list<const char *> path, int decimals) {
        return [at, path, decimals](const Json &j) {
            const Json *v = at(j, path);
            return v && v->is_number() ? fixed(v->get<double>(), decimals) : std::string("-");
        };
    };
    const auto yesNo = [at](std::initializer_list<const char *> path) {
        return [at, path](const Json &j) {
            const Json *v = at(j, path);
            return v && v->is_boolean() ? std::string(v->get<bool>() ? "met" : "NOT met") : std::string("-");
        };
    };
    const auto pair = [at](std::initializer_list<const char *> path) {
        return [at, path](const Json &j) {
            const Json *v = at(j, path);
            if (!v || !v->is_object() || !v->contains("per_100ms"))
                return std::string("-");
            return std::to_string((*v)["per_100ms"].get<int>()) + " / " + std::to_string((*v)["per_second"].get<int>());
        };
    };
    const std::string m = std::to_string(o.copies);
    const std::vector<std::pair<std::string, std::vector<Row>>> sections = {
        {"Started together (" + m + " copies)",
         {{"copies running at the end of the start", integer({"start", "copies_running"})},
          {"connects: busiest 100 ms / second", pair({"start", "connects"})},
          {"first check POSTs: busiest 100 ms / second", pair({"start", "first_check_posts"})},
          {"first periodic check POSTs: busiest 100 ms / second", pair({"start", "periodic_posts"})},
          {"  copies that made it", integer({"start", "periodic_posts", "total"})},
          {"  POSTs at the server: busiest 100 ms / second", pair({"start", "periodic_posts", "server_posts"})},
          {"  first and last, s after the start",
           [at](const Json &j) {
               const Json *a = at(j, {"start", "periodic_posts", "first_after_start_s"});
               const Json *b = at(j, {"start", "periodic_posts", "last_after_start_s"});
               return a && b ? fixed(a->get<double>(), 1) + " - " + fixed(b->get<double>(), 1) : std::string("-");
           }},
          {"goal: no second above " + std::to_string(o.copies / 5) + " POSTs", yesNo({"start", "goal_periodic_met"})}}},
        {"Messaging server down " + std::to_string(o.outageSeconds) + " s",
         {{"copies connected before", integer({"outage", "connected_before"})},
          {"attempts while down per copy (mean)", decimal({"outage", "attempts_while_down_per_copy", "mean"}, 2)},
          {"TCP connects while down per copy (mean)", decimal({"outage", "tcp_connects_while_down_per_copy"}, 2)},
          {"attempts while down: busiest 100 ms / second", pair({"outage", "attempts_while_down"})},
          {"all attempts: busiest 100 ms / second", pair({"outage", "attempts"})},
          {"mean wait between attempts, s", decimal({"outage", "mean_wait_s"}, 3)},
          {"connects after the return: busiest 100 ms / second", pair({"outage", "connects_after_return"})},
          {"POSTs: busiest 100 ms / second", pair({"outage", "posts"})},
          {"copies back", integer({"outage", "back"})},
          {"last copy back, s after the return", decimal({"outage", "last_back_after_return_s"}, 2)},
          {"goal: no 100 ms above " + std::to_string(o.copies / 10) + " attempts",
           yesNo({"outage", "goal_met", "per_100ms"})},
          {"goal: every copy back within 10 s", yesNo({"outage", "goal_met", "all_back_within_10s"})},
          {"goal: mean wait 5 s within 5 %", yesNo({"outage", "goal_met", "mean_wait_5s_within_5_percent"})}}},
        {"One document for every copy",
         {{"POSTs: busiest 100 ms / second", pair({"push", "posts"})},
          {"POSTs in all", integer({"push", "posts", "total"})},
          {"last POST, s after the push", decimal({"push", "last_post_after_push_s"}, 2)}}}};

    std::vector<std::string> labels;
    for (const Program &p : o.programs)
        labels.push_back(p.label);
    // The widest name over all sections, so the columns line up from one section to the next.
    size_t nameWidth = 0;
    for (const auto &[title, rows] : sections)
        for (const Row &row : rows)
            nameWidth = std::max(nameWidth, row.name.size());
    std::ostringstream s;
    // The empty corner takes four columns more than the widest name; each row below fills the same
    // width with two of indent and two of gap. setw holds for one item only and is set for every
    // cell, while left stays in force.
    s << std::left << std::setw(int(nameWidth) + 4) << "";
    for (const std::string &label : labels)
        s << std::setw(14) << label;
    s << "\n";
    for (const auto &[title, rows] : sections) {
        s << title << "\n";
        for (const Row &row : rows) {
            s << "  " << std::setw(int(nameWidth) + 2) << row.name;
            // After an error the remaining programs are not run and have no results. contains()
            // has to come first, because reading a missing key from a constant Json is not
            // allowed.
            for (const std::string &label : labels)
                s << std::setw(14) << (results.contains(label) ? row.value(results[label]) : std::string("-"));
            s << "\n";
        }
    }
    return s.str();
}

// The three averages (1, 5 and 15 minutes) that Linux puts first in this file. They are stored
// with the results to show how busy the machine was; where the file is missing they stay empty.
std::string loadAverage()
{
    std::istringstream in(readFile("/proc/loadavg"));
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

} // namespace

// Measures the programs one after another, never side by side: each Fleet is destroyed at the end
// of its turn, so two programs do not compete for the machine. Returns 0 whether or not the goals
// are met, and 1 when something could not be measured.
int main(int argc, char **argv)
{
    const Options o = parse(argc, argv);
    // Installed before any child starts, so an interrupted run still goes through the cleanup and
    // writes what it has.
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    fs::create_directories(o.out);

    Json results = Json::object();
    Json meta{{"revision", o.revision},          {"copies", o.copies}, {"outage_seconds", o.outageSeconds},
              {"watch_seconds", o.watchSeconds}, {"smoke", o.smoke},   {"load_before", loadAverage()}};
    std::string error;
    for (const Program &program : o.programs) {
        Fleet fleet(o, program);
        // Stored before the error is looked at, so the partial figures of a failed program reach
        // the files too.
        results[program.label] = fleet.run();
        if (!fleet.error().empty()) {
            error = fleet.error();
            // Also how a signal ends the whole run: it is recorded as the error "stopped", and the
            // next program is not started.
            break;
        }
    }
    meta["load_after"] = loadAverage();
    const std::string text = table(o, results) + "Load average before " + meta["load_before"].get<std::string>()
                             + ", after " + meta["load_after"].get<std::string>() + "; revision " + o.revision + "\n";
    // Both files are written and the table printed before the error is reported, so a failed run
    // leaves its figures behind.
    writeFile(fs::path(o.out) / "results.json", Json{{"run", meta}, {"programs", results}}.dump(2) + "\n");
    writeFile(fs::path(o.out) / "table.txt", text);
    std::cout << "\n" << text;
    if (!error.empty()) {
        std::cerr << "brevora-fleet: " << error << std::endl;
        return 1;
    }
    return 0;
}
