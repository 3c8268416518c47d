// brevora-bench: starts the bare Qt tray program and Brevora on the X display it is given (a private
// Xvfb with icewm, set up by bench/run.sh), Brevora against the stand-in services, and measures both:
// memory when idle, start to tray icon, push to popup, idle processor use and wake-ups, and memory
// across many pushes. Prints a table and writes the results as JSON.

#include "Child.h"
#include "Http.h"
#include "ProcStats.h"
#include "Report.h"
#include "XWatch.h"

#include <nlohmann/json.hpp>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// The inbox the pushes go to. It starts empty, so the first check finds nothing and the idle
// figures are those of the tray alone.
constexpr const char *Login = "bench";
constexpr int Entity = 1001;
// The popup floor's own inbox at the same entity: a push to one of the two inboxes reaches only the
// program logged in for it, so Brevora and the floor can take turns push by push.
constexpr const char *FloorLogin = "floor";
// LOGIN and ENTIDADE repeat Login and Entity by hand: they must name the inbox that startStandin()
// seeds and sendPush() fills by default.
constexpr const char *Settings = "[CONFIG]\nLOGIN=bench\nESTADO=SP\nCITY=3550308\nENTIDADE=1001\n";

// One second in the microseconds of nowUs(), so a deadline reads as nowUs() + 60 * Second, which
// is 60,000,000 further on.
constexpr int64_t Second = 1000000;

// Set by SIGINT and SIGTERM: the run stops, and what it started is ended on the way out.
volatile std::sig_atomic_t g_stopRequested = 0;

// A signal handler may do very little, so it only sets the flag. pumpOnce() looks at the flag
// after each poll and turns it into an exception, which leaves whatever wait is running.
extern "C" void requestStop(int)
{
    g_stopRequested = 1;
}

// The defaults of a full run. parse() overwrites them from the command line, except
// memoryAtSeconds and popupTimeoutSeconds, which have no flag and stay as set here.
struct Options
{
    std::string out = "bench-results";
    std::string bare, brevora, standin, floor;
    std::string revision;
    int runs = 7;
    int memoryAtSeconds = 10;
    int idleSeconds = 60;
    int pushes = 50;
    int floorPushes = 60; // each, Brevora and the popup floor taking turns
    int gapMs = 300;
    int cycles = 1000;
    int burst = 100;
    int settleSeconds = 30;
    int pingSeconds = 3600;
    int popupTimeoutSeconds = 10;
    int firstRuns = 5;          // fresh starts of each program for the first popup after start
    int popupIdleSeconds = 300; // how long the programs of the idle popup wait before their push
    int idleRuns = 3;           // programs of each kind that wait so
    bool smoke = false;
};

// Ends with status 2, apart from the 1 that run() gives for a run with problems. Nothing has been
// started while the arguments are read, so leaving through exit() without unwinding loses nothing.
[[noreturn]] void usage()
{
    std::cerr << "usage: brevora-bench --bare PATH --brevora PATH --standin PATH [--floor PATH] [--out DIR]\n"
                 "       [--runs N] [--idle-seconds N] [--pushes N] [--floor-pushes N] [--gap-ms N] [--cycles N]\n"
                 "       [--first-runs N] [--popup-idle-seconds N] [--idle-runs N]\n"
                 "       [--burst N]\n"
                 "       [--settle-seconds N] [--ping-interval N] [--revision TEXT] [--smoke]\n"
                 "The X display comes from DISPLAY; it must run a window manager with a system tray.\n";
    std::exit(2);
}

// Reads the flags from left to right, so a flag given twice keeps its last value. An unknown flag,
// a missing value or a missing required path ends in usage(), which does not return.
Options parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the argument after the flag and moves `i` onto it, so the loop does not read the
        // value as a flag of its own.
        const auto text = [&]() -> std::string {
            if (i + 1 >= argc)
                usage();
            return argv[++i];
        };
        // strtol stops at the first character that is not part of the number, so "12x" leaves
        // `end` at the "x" and is refused, as is a negative number. Zero passes here: for --cycles
        // or --burst it switches the series off, while flags that need at least one, such as
        // --runs, raise it to 1.
        const auto count = [&]() {
            const std::string value = text();
            char *end = nullptr;
            const long n = std::strtol(value.c_str(), &end, 10);
            if (*end || n < 0)
                usage();
            return int(n);
        };
        if (a == "--out")
            o.out = text();
        else if (a == "--bare")
            o.bare = text();
        else if (a == "--brevora")
            o.brevora = text();
        else if (a == "--standin")
            o.standin = text();
        else if (a == "--floor")
            o.floor = text();
        else if (a == "--floor-pushes")
            o.floorPushes = count();
        else if (a == "--revision")
            o.revision = text();
        else if (a == "--runs")
            o.runs = std::max(1, count());
        else if (a == "--idle-seconds")
            o.idleSeconds = std::max(1, count());
        else if (a == "--pushes")
            o.pushes = std::max(1, count());
        else if (a == "--gap-ms")
            o.gapMs = count();
        else if (a == "--cycles")
            o.cycles = count();
        else if (a == "--burst")
            o.burst = count();
        else if (a == "--settle-seconds")
            o.settleSeconds = count();
        else if (a == "--ping-interval")
            o.pingSeconds = std::max(1, count());
        else if (a == "--first-runs")
            o.firstRuns = count();
        else if (a == "--popup-idle-seconds")
            o.popupIdleSeconds = count();
        else if (a == "--idle-runs")
            o.idleRuns = std::min(3, count()); // the display has three other names
        else if (a == "--smoke")
            o.smoke = true;
        else
            usage();
    }
    // The floor is the one program that may be left out: run() then skips the turns against it,
    // the first popups and the idle popups.
    if (o.bare.empty() || o.brevora.empty() || o.standin.empty())
        usage();
    return o;
}

// A file that cannot be opened reads as an empty string. startStandin() relies on its JSON check
// to notice that.
std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the next step starts a program that reads it, as with seed.json and config.ini.
void writeFile(const fs::path &path, const std::string &text)
{
    std::ofstream(path) << text;
}

double ms(int64_t us)
{
    return double(us) / 1000.0;
}

Json memoryJson(const ProcStats::Memory &m)
{
    return Json{{"rss", m.rss}, {"pss", m.pss}, {"uss", m.uss}, {"private_dirty", m.dirty}, {"anonymous", m.anonymous}};
}

// The part after the last slash, "/usr/lib/libc.so.6" giving "libc.so.6". A name without a slash,
// such as "[heap]", comes back whole.
std::string baseName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string mappingsText(const std::vector<ProcStats::Mapping> &mappings)
{
    std::ostringstream out;
    char line[512];
    std::snprintf(line, sizeof line, "%9s %9s %9s %9s %5s  %s\n", "RSS kB", "PSS kB", "private", "anon", "maps",
                  "mapping");
    out << line;
    // Sums the four sizes as the rows are written. The number of maps is not summed, which is why
    // the total row prints an empty text in that column.
    ProcStats::Mapping total;
    for (const auto &m : mappings) {
        std::snprintf(line, sizeof line, "%9ld %9ld %9ld %9ld %5d  %s\n", m.rss, m.pss, m.priv, m.anonymous, m.count,
                      m.name.c_str());
        out << line;
        total.rss += m.rss;
        total.pss += m.pss;
        total.priv += m.priv;
        total.anonymous += m.anonymous;
    }
    std::snprintf(line, sizeof line, "%9ld %9ld %9ld %9ld %5s  %s\n", total.rss, total.pss, total.priv, total.anonymous,
                  "", "total");
    out << line;
    return out.str();
}

// Brevora's mappings beside the bare program's, by file name, the largest differences in RSS first.
Json compareMappings(const std::vector<ProcStats::Mapping> &bare, const std::vector<ProcStats::Mapping> &brevora,
                     std::string &text)
{
    // One row of the comparison. A mapping that only one of the programs has leaves the other side
    // at its defaults, so it still gets a row and shows up as a difference.
    struct Pair
    {
        ProcStats::Mapping bare, brevora;
    };
    std::map<std::string, Pair> byName;
    const auto key = [](const std::string &name) {
        // The two executables are the one mapping that differs by name alone.
        const std::string base = baseName(name);
        return base == "Brevora" || base == "bare-tray" ? std::string("(the executable)") : base;
    };
    for (const auto &m : bare)
        byName[key(m.name)].bare = m;
    for (const auto &m : brevora)
        byName[key(m.name)].brevora = m;
    // A map stays in the order of its keys, so the rows are copied into a vector to be ordered by
    // difference.
    std::vector<std::pair<std::string, Pair>> sorted(byName.begin(), byName.end());
    // The difference is signed: a file at 9000 kB in Brevora and 5000 kB in the bare program
    // (+4000) comes before one at +100, and files that take less in Brevora come last.
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) {
        return a.second.brevora.rss - a.second.bare.rss > b.second.brevora.rss - b.second.bare.rss;
    });

    std::ostringstream out;
    char line[512];
    std::snprintf(line, sizeof line, "%10s %10s %8s %10s %10s %8s  %s\n", "bare RSS", "Brevora", "diff", "bare priv",
                  "Brevora", "diff", "mapping (kB)");
    out << line;
    Json list = Json::array();
    for (const auto &[name, p] : sorted) {
        std::snprintf(line, sizeof line, "%10ld %10ld %+8ld %10ld %10ld %+8ld  %s\n", p.bare.rss, p.brevora.rss,
                      p.brevora.rss - p.bare.rss, p.bare.priv, p.brevora.priv, p.brevora.priv - p.bare.priv,
                      name.c_str());
        out << line;
        // The text table shows every mapping, while the JSON list keeps just those whose RSS or
        // private memory differs.
        if (p.brevora.rss != p.bare.rss || p.brevora.priv != p.bare.priv)
            list.push_back({{"mapping", name},
                            {"bare_rss", p.bare.rss},
                            {"brevora_rss", p.brevora.rss},
                            {"bare_private", p.bare.priv},
                            {"brevora_private", p.brevora.priv}});
    }
    text = out.str();
    return list;
}

std::string loadAverage();

// Decides on the first window type alone: "_NET_WM_WINDOW_TYPE_UTILITY" is a popup, an empty type
// is not. noteUnexpectedWindows() uses the opposite answer, so a change here moves windows from
// one group to the other.
bool isPopupType(const std::string &type)
{
    // The configuration window is a normal window (Qt sets no type for those, which means normal) and
    // message boxes are dialogs. The popup is a frameless tool window today (utility first); any other
    // first type (a notification, a frameless window's override) counts as a popup as well.
    return !type.empty() && type != "_NET_WM_WINDOW_TYPE_NORMAL" && type != "_NET_WM_WINDOW_TYPE_DIALOG";
}

// Runs the whole benchmark on one thread. Every wait goes through pumpUntil() and pumpOnce(),
// which read X events and push answers together; what the display did is then looked up in the
// change list of XWatch by index. A measurement notes the list's size before it acts and searches
// from there, so nothing that happens in between is lost. This relies on the list only growing.
// Problems collect in m_problems, and a stage of run() starts only while there are none.
class Bench
{
public:
    // `x` stays null until run() has read DISPLAY, so of the methods that pump or read changes
    // none may be called before that.
    explicit Bench(Options options) : o(std::move(options)), x(nullptr) {}

    int run();

private:
    // What launch() needs to start a program. Its output.log, and windows.txt when no icon
    // appears, go into `folder`.
    struct Program
    {
        // Also "floor" for the popup floor. For the two measured programs the key names their
        // entry in the results, which the ratios and goals look up, and their mappings file.
        std::string key;   // "bare" or "brevora"
        std::string label; // for messages
        std::vector<std::string> command;
        std::string folder;
    };

    // Handles whatever arrives until the deadline, or until `done` answers true.
    bool pumpUntil(int64_t deadlineUs, const std::function<bool()> &done = {});
    void pumpOnce(int64_t deadlineUs);
    // The first change from index `from` on that `match` accepts, waiting up to the deadline.
    std::optional<XWatch::Change> waitChange(size_t &from, int64_t deadlineUs,
                                             const std::function<bool(const XWatch::Change &)> &match);
    void logChanges();
    bool fail(const std::string &message);

    bool startStandin();
    // Starts a program and waits for its tray icon; answers the time from start to viewable icon.
    std::optional<double> launch(const Program &program, Child &child);
    // Windows of the program, other than its tray icon and popups, that showed since `from`.
    void noteUnexpectedWindows(int pid, size_t from);
    Json idle(Child &child, int seconds);
    bool pushes(Child &child, Json &result);
    bool cycles(Child &child, Json &result);
    bool burst(Child &child, Json &result);
    bool waitForPopupsToClose(int pid, int64_t timeoutUs);
    void sendPush(int number, const char *login = Login);
    // Brevora and the popup floor take turns, push by push: push to popup and CPU per push of each.
    bool floorPushes(Child &brevora, Child &floor, Json &result);
    // A popup that became viewable.
    bool isPopup(const XWatch::Change &c, int pid) const
    {
        // Leaves out `painted` changes, so it means a window that has just opened. pushToFresh()
        // needs that, and waitForPopupsToClose() uses it to tell which windows it has to see
        // hidden again.
        return c.viewable && !c.painted && c.pid == pid && !c.inTray && isPopupType(c.type);
    }
    // What a user sees of a push: a popup that became viewable, or one on screen drawn anew (one popup
    // at a time: newer news goes into the popup showing).
    bool isPopupNews(const XWatch::Change &c, int pid) const
    {
        // The same test without the `painted` condition. The series that push while an earlier
        // popup may still be on screen use it, since there the news may be drawn into that popup
        // with no window opening.
        return c.viewable && c.pid == pid && !c.inTray && isPopupType(c.type);
    }
    // Pushes to programs that have just started, or that have waited a while: no popup of theirs is on
    // screen, so each push opens one. `label` names the row in messages.
    struct Fresh
    {
        std::string login;
        bool floor = false;
        Child child;
        std::string display; // another name for the display, for a Brevora that runs beside another
    };
    Program freshProgram(const Fresh &fresh, const std::string &folder) const;
    bool launchFresh(Fresh &fresh, const std::string &folder);
    std::optional<double> pushToFresh(Fresh &fresh);
    bool firstPopups(Json &result);
    std::vector<std::string> freshLogins() const;
    bool idlePopups(std::vector<std::unique_ptr<Fresh>> &waiting, int64_t since, Json &result);

    Options o;
    std::unique_ptr<XWatch> x;
    // Index of the first change not yet written to events.log.
    size_t m_logged = 0;
    std::ofstream m_events;
    // Pushes whose answer is still awaited. sendPush() adds to the end and pumpOnce() removes the
    // finished ones, so m_posts.back() is the push just sent only until the next pump.
    std::vector<std::unique_ptr<HttpPost>> m_posts;
    // Counts on through all the series, so each push of a run has a title of its own.
    int m_pushNumber = 0;
    int m_failedPosts = 0;
    Child m_standin;
    uint16_t m_documentsPort = 0; // from the stand-in's ports file
    // Filled by fail(). One entry is enough to keep the later stages of run() from starting and to
    // make the exit status 1.
    std::vector<std::string> m_problems;
    // Windows already reported, so that one which shows again or is drawn into is listed once.
    std::set<uint32_t> m_unexpected;
    Json m_unexpectedList = Json::array();
};

// Answers false so that a caller can report and give up in one statement, as in `return
// fail(...)`. The message goes to stderr at once and is kept for the results and the closing list.
bool Bench::fail(const std::string &message)
{
    std::cerr << "brevora-bench: " << message << std::endl;
    m_problems.push_back(message);
    return false;
}

// Writes the changes that came since the last call and moves m_logged past them, so each one is
// logged once however often the loop turns.
void Bench::logChanges()
{
    const auto &changes = x->changes();
    for (; m_logged < changes.size(); ++m_logged) {
        const auto &c = changes[m_logged];
        char head[128];
        std::snprintf(head, sizeof head, "%.3f 0x%08x %s pid=%d%s", double(c.timeUs) / 1e6, c.window,
                      c.viewable ? "viewable" : "hidden  ", c.pid, c.inTray ? " tray" : "");
        m_events << head << " type=" << c.type << " class=" << c.wmClass << " name=" << c.name << '\n';
    }
}

// One turn of the loop: waits until the display or a push answer has something to read, then takes
// in all that came. It can return well before the deadline with nothing new, so callers test their
// condition again, as pumpUntil() does.
void Bench::pumpOnce(int64_t deadlineUs)
{
    x->drain(); // events already read into the queue would not wake poll
    // The display's descriptor and those of the unanswered pushes. A push without a descriptor is
    // left out of the poll but is still looked at below, where it is removed once it is done.
    std::vector<pollfd> fds{{x->fd(), POLLIN, 0}};
    for (const auto &post : m_posts)
        if (post->fd() >= 0)
            fds.push_back({post->fd(), POLLIN, 0});
    // Waits 200 ms at most, because conditions such as a child that ended or a ports file that
    // appeared wake no descriptor and are only seen when the loop turns. A deadline already past
    // gives 0. The rounding up in the next line makes 300 us a wait of 1 ms; as 0 ms the loop
    // would spin until the deadline.
    const int64_t wait = std::clamp<int64_t>(deadlineUs - nowUs(), 0, 200000);
    poll(fds.data(), fds.size(), int((wait + 999) / 1000));
    // A signal interrupts poll, so the flag is seen promptly. The exception passes through all the
    // nested waits up to main().
    if (g_stopRequested)
        throw std::runtime_error("stopped by a signal");
    x->drain();
    for (auto &post : m_posts)
        post->readAvailable();
    // Drops the pushes that are answered or have failed. A failed one is only counted here: the
    // series waiting for its popup runs into its own timeout, and run() reports the count at the
    // end.
    std::erase_if(m_posts, [this](const std::unique_ptr<HttpPost> &post) {
        if (!post->isDone())
            return false;
        // A status of 0 means there is none to show, so the text of the error is printed instead.
        if (post->status() != 200) {
            ++m_failedPosts;
            std::cerr << "brevora-bench: a push failed: "
                      << (post->status() ? "status " + std::to_string(post->status()) : post->error()) << std::endl;
        }
        return true;
    });
    logChanges();
}

// Tests `done` before the deadline, so a condition that already holds succeeds even when the time
// is up. Without `done` it is a sleep that keeps handling events, and it answers false when the
// time has passed.
bool Bench::pumpUntil(int64_t deadlineUs, const std::function<bool()> &done)
{
    for (;;) {
        if (done && done())
            return true;
        if (nowUs() >= deadlineUs)
            return false;
        pumpOnce(deadlineUs);
        // Without the display no awaited change can come, so the wait ends here rather than at the
        // deadline.
        if (!x->isConnected()) {
            fail("lost the X display");
            return false;
        }
    }
}

// Moves the caller's `from` past each change it has looked at, so no change is tested twice and a
// second call goes on after the match. With `from` at 10 and the match at 11, `from` ends at 12;
// after a timeout it is at the end of the list.
std::optional<XWatch::Change> Bench::waitChange(size_t &from, int64_t deadlineUs,
                                                const std::function<bool(const XWatch::Change &)> &match)
{
    std::optional<XWatch::Change> found;
    pumpUntil(deadlineUs, [&] {
        const auto &changes = x->changes();
        for (; from < changes.size(); ++from) {
            if (match(changes[from])) {
                // Copied out, because the list may move in memory when later events are added to
                // it.
                found = changes[from++];
                return true;
            }
        }
        return false;
    });
    return found;
}

// The insert comes last in the condition, so only windows that pass the other tests are
// remembered. Brevora should stay in the tray, and run() takes any entry made here at start as a
// sign that it did not find its settings.
void Bench::noteUnexpectedWindows(int pid, size_t from)
{
    const auto &changes = x->changes();
    for (size_t i = from; i < changes.size(); ++i) {
        const auto &c = changes[i];
        if (c.viewable && c.pid == pid && !c.inTray && !isPopupType(c.type) && m_unexpected.insert(c.window).second) {
            std::cerr << "brevora-bench: unexpected window \"" << c.name << "\" (" << c.type << ")" << std::endl;
            m_unexpectedList.push_back({{"name", c.name}, {"type", c.type}, {"class", c.wmClass}});
        }
    }
}

bool Bench::startStandin()
{
    const fs::path folder = fs::path(o.out) / "standin";
    fs::create_directories(folder);
    // nlohmann reads a braced list of pairs that each start with a string as an object, and other
    // lists as arrays. The extra braces around a login or an inbox therefore make an array of
    // objects; taking one pair away changes the shape of the seed.
    Json seed = {
        {"publishedVersion", "2.0.0.0"},
        {"urlUpdate", ""},
        {"logins",
         {{{"login", Login}, {"name", "Bench"}, {"inboxes", {{{"entidade", Entity}, {"documents", Json::array()}}}}},
          {{"login", FloorLogin},
           {"name", "Floor"},
           {"inboxes", {{{"entidade", Entity}, {"documents", Json::array()}}}}}}}};
    // An empty inbox for each program that starts fresh, so that its first check finds nothing and the
    // push brings its first popup.
    for (const std::string &login : freshLogins())
        seed["logins"].push_back(
            {{"login", login}, {"name", "Bench"}, {"inboxes", {{{"entidade", Entity}, {"documents", Json::array()}}}}});
    writeFile(folder / "seed.json", seed.dump(2));
    // The stand-in listens on the fixed ports a plain build of Brevora talks to, writes them to its ports
    // file once every service listens, and ends at once when one is taken.
    const fs::path portsFile = folder / "ports.json";
    // A ports file left by an earlier run would look like the sign that the services listen, and
    // the pushes would start too soon.
    fs::remove(portsFile);
    // A long ping interval: during the idle minute nothing comes from the server, so every wake-up
    // counted is the program's own.
    if (!m_standin.start({o.standin, "--data", (folder / "seed.json").string(), "--ping-interval",
                          std::to_string(o.pingSeconds), "--ports-file", portsFile.string()},
                         folder.string(), (folder / "standin.log").string()))
        return fail("the stand-in did not start: " + o.standin);
    const int64_t deadline = nowUs() + 60 * Second;
    pumpUntil(deadline, [&] { return fs::exists(portsFile) || !m_standin.isRunning(); });
    if (!fs::exists(portsFile))
        return fail(m_standin.isRunning() ? "the stand-in did not open its ports within a minute"
                                          : "the stand-in ended (its ports taken by another one?): see "
                                                + (folder / "standin.log").string());
    // With exceptions switched off, text that is not JSON gives a discarded value. That is no
    // object, so it fails the check below with a message instead of ending the run.
    const Json ports = Json::parse(readFile(portsFile.string()), nullptr, false);
    if (!ports.is_object() || !ports.contains("documents") || !ports["documents"].is_number_unsigned())
        return fail("the stand-in's ports file is not what it writes: " + portsFile.string());
    m_documentsPort = ports["documents"].get<uint16_t>();
    return true;
}

std::optional<double> Bench::launch(const Program &program, Child &child)
{
    // Taken before the start, so an icon that docks at once is still found.
    size_t from = x->changes().size();
    if (!child.start(program.command, program.folder, (fs::path(program.folder) / "output.log").string())) {
        fail(program.label + " did not start");
        return std::nullopt;
    }
    const int pid = child.pid();
    m_events << double(child.startedUs()) / 1e6 << " started " << program.label << " pid=" << pid << std::endl;
    // Picks the icon by the process id in its window, so the child's own process must be the one
    // that shows it. The change's event time is used rather than the time the loop noticed it,
    // which keeps the poll interval out of the result.
    const auto icon = waitChange(from, child.startedUs() + 60 * Second,
                                 [pid](const XWatch::Change &c) { return c.viewable && c.pid == pid && c.inTray; });
    if (!icon) {
        // What the display held, for whoever looks into it.
        const std::string dump = (fs::path(program.folder) / "windows.txt").string();
        if (std::system(("xwininfo -root -tree >'" + dump + "' 2>&1").c_str()) != 0)
            std::cerr << "brevora-bench: xwininfo failed" << std::endl;
        fail(program.label + ": no tray icon within a minute (see " + program.folder + "/output.log and " + dump + ")");
        return std::nullopt;
    }
    return ms(icon->timeUs - child.startedUs());
}

// Takes the counters of the process before and after the wait and reports the differences, thread
// by thread and summed. Pumping meanwhile costs time in this process, not in the one measured.
Json Bench::idle(Child &child, int seconds)
{
    const int pid = child.pid();
    const size_t from = x->changes().size();
    const ProcStats::Cpu before = ProcStats::cpu(pid);
    const int64_t start = nowUs();
    pumpUntil(start + seconds * Second, [&] { return !child.isRunning(); });
    const ProcStats::Cpu after = ProcStats::cpu(pid);
    // The time that really passed, since the wait ends early if the program does; the percentages
    // divide by this and not by `seconds`.
    const double elapsed = double(nowUs() - start) / 1e6;
    noteUnexpectedWindows(pid, from);

    long wakeups = 0, preempted = 0;
    int64_t runNs = 0;
    Json threads = Json::object();
    // Goes through the threads alive at the end. One that started during the wait has no earlier
    // entry and counts from a default Thread, so all it did is included; one that ended meanwhile
    // is in neither sum.
    for (const auto &[tid, t] : after.threads) {
        const auto was = before.threads.find(tid);
        const ProcStats::Thread base = was != before.threads.end() ? was->second : ProcStats::Thread{};
        // A voluntary context switch is a thread giving up the processor to wait for something, so
        // their number stands for how often it woke up to work. Involuntary ones are threads
        // pushed off the processor and are reported apart as preemptions.
        const long woke = t.voluntary - base.voluntary;
        wakeups += woke;
        preempted += t.involuntary - base.involuntary;
        runNs += t.runNs - base.runNs;
        // Threads with the same name share one entry: two of them with 3 and 4 wake-ups become
        // "threads": 2, "wakeups": 7. A thread without a name goes by its id.
        Json &entry = threads[t.name.empty() ? std::to_string(tid) : t.name];
        if (entry.is_null())
            entry = {{"threads", 0}, {"wakeups", 0L}, {"run_ms", 0.0}};
        entry["threads"] = entry["threads"].get<int>() + 1;
        entry["wakeups"] = entry["wakeups"].get<long>() + woke;
        entry["run_ms"] = entry["run_ms"].get<double>() + double(t.runNs - base.runNs) / 1e6;
    }
    // With 100 ticks a second, 3 ticks are 0.03 s, which over 60 s gives 0.05 %. One tick more or
    // less moves that by a third, so the nanosecond figure is the one the goal uses.
    const double tickSeconds = double(after.ticks - before.ticks) / double(ProcStats::clockTicksPerSecond());
    return Json{{"seconds", elapsed},
                // From the time each thread spent on a processor (schedstat), in nanoseconds; the clock
                // ticks of /proc/PID/stat below count in 10 ms steps.
                {"cpu_percent", double(runNs) / 1e9 / elapsed * 100.0},
                {"cpu_percent_stat_ticks", tickSeconds / elapsed * 100.0},
                {"wakeups", wakeups},
                {"preemptions", preempted},
                {"threads_before", before.threads.size()},
                {"threads_after", after.threads.size()},
                {"by_thread", threads}};
}

void Bench::sendPush(int number, const char *login)
{
    const Json body = {
        {"login", login}, {"entidade", Entity}, {"titulo", "Ofício " + std::to_string(number) + "/2026"}};
    m_posts.push_back(std::make_unique<HttpPost>(m_documentsPort, "/admin/documents", body.dump()));
}

bool Bench::waitForPopupsToClose(int pid, int64_t timeoutUs)
{
    // Every popup closes by itself some seconds after it showed.
    return pumpUntil(nowUs() + timeoutUs, [&] {
        // Built anew from the whole change list at each test, so popups that opened before the
        // call count too. With windows 1 and 2 shown and 1 hidden, 2 is still open and the wait
        // goes on. If no popup was ever shown the map is empty and the wait ends at once.
        std::map<uint32_t, bool> open;
        for (const auto &c : x->changes()) {
            if (isPopup(c, pid))
                open[c.window] = true;
            else if (!c.viewable && open.count(c.window))
                open[c.window] = false;
        }
        return std::none_of(open.begin(), open.end(), [](const auto &entry) { return entry.second; });
    });
}

// Sends one push, waits for its popup, then pauses for the gap before the next. A latency runs
// from the sending of the push to the X event that shows its news. A missed push costs the full
// timeout and is counted, but the series goes on.
bool Bench::pushes(Child &child, Json &result)
{
    const int pid = child.pid();
    std::vector<double> latencies;
    int missed = 0;
    for (int i = 0; i < o.pushes && child.isRunning(); ++i) {
        // Noted before the push is sent. Together with the test against `sent` it keeps a popup
        // drawn for an earlier push from being taken for this one's.
        size_t from = x->changes().size();
        sendPush(++m_pushNumber);
        const int64_t sent = m_posts.back()->sentUs();
        const auto popup = waitChange(from, sent + o.popupTimeoutSeconds * Second,
                                      [&](const XWatch::Change &c) { return isPopupNews(c, pid) && c.timeUs >= sent; });
        if (popup)
            latencies.push_back(ms(popup->timeUs - sent));
        else
            ++missed;
        pumpUntil(nowUs() + int64_t(o.gapMs) * 1000);
    }
    // The count and the percentiles cover only the pushes that brought a popup. If the program
    // ends midway the remaining pushes are neither counted nor missed, and the method answers
    // false because the child is gone.
    result = {{"count", latencies.size()},
              {"missed", missed},
              {"gap_ms", o.gapMs},
              {"p50", Report::percentile(latencies, 50)},
              {"p90", Report::percentile(latencies, 90)},
              {"max", latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end())},
              {"all", latencies}};
    if (missed)
        fail(std::to_string(missed) + " of " + std::to_string(o.pushes) + " pushes brought no popup");
    return !missed && child.isRunning();
}

int64_t cpuNs(int pid)
{
    return ProcStats::cpu(pid).runNs;
}

// In every array here index 0 is Brevora and 1 the floor. Both run through the whole series and
// each gets the same number of pushes, so a change in the machine's load falls on both.
bool Bench::floorPushes(Child &brevora, Child &floor, Json &result)
{
    const int pids[2] = {brevora.pid(), floor.pid()};
    const char *const logins[2] = {Login, FloorLogin};
    std::vector<double> latencies[2];
    int missed = 0;
    // Closing a popup of an earlier series costs CPU as well, so both must be quiet before
    // cpuBefore is read.
    waitForPopupsToClose(pids[0], 20 * Second);
    waitForPopupsToClose(pids[1], 20 * Second);
    const std::string loadBefore = loadAverage();
    const int64_t cpuBefore[2] = {cpuNs(pids[0]), cpuNs(pids[1])};
    for (int i = 0; i < o.floorPushes && brevora.isRunning() && floor.isRunning(); ++i) {
        // Each pair starts with the other program than the pair before, so neither always goes first.
        for (const int which : i % 2 == 0 ? std::vector<int>{0, 1} : std::vector<int>{1, 0}) {
            size_t from = x->changes().size();
            sendPush(++m_pushNumber, logins[which]);
            const int64_t sent = m_posts.back()->sentUs();
            const int pid = pids[which];
            if (const auto popup =
                    waitChange(from, sent + o.popupTimeoutSeconds * Second,
                               [&](const XWatch::Change &c) { return isPopupNews(c, pid) && c.timeUs >= sent; }))
                latencies[which].push_back(ms(popup->timeUs - sent));
            else
                ++missed;
            pumpUntil(nowUs() + int64_t(o.gapMs) * 1000);
        }
    }
    // The CPU of a push includes closing its popup: the series ends once every popup has gone.
    waitForPopupsToClose(pids[0], 20 * Second);
    waitForPopupsToClose(pids[1], 20 * Second);
    const int64_t cpuAfter[2] = {cpuNs(pids[0]), cpuNs(pids[1])};
    Json each[2];
    for (int which = 0; which < 2; ++which) {
        const auto &l = latencies[which];
        // CPU per push divides by the pushes that brought a popup: 24 ms over 60 of them is 0.4 ms
        // each. The CPU of missed ones is still in the total.
        each[which] = {
            {"count", l.size()},
            {"p50", Report::percentile(l, 50)},
            {"p90", Report::percentile(l, 90)},
            {"cpu_per_push_ms", l.empty() ? 0.0 : double(cpuAfter[which] - cpuBefore[which]) / 1e6 / double(l.size())},
            {"all", l}};
    }
    result = {{"pushes_each", o.floorPushes},
              {"gap_ms", o.gapMs},
              {"missed", missed},
              {"load_average_before", loadBefore},
              {"load_average_after", loadAverage()},
              {"brevora", each[0]},
              {"floor", each[1]}};
    const auto ratio = [&](const char *key) {
        const double floorValue = each[1][key].get<double>();
        return floorValue > 0 ? each[0][key].get<double>() / floorValue : 0.0;
    };
    result["ratios"] = {{"p50", ratio("p50")}, {"p90", ratio("p90")}, {"cpu_per_push", ratio("cpu_per_push_ms")}};
    if (missed)
        fail(std::to_string(missed) + " of the pushes taking turns with the popup floor brought no popup");
    // Only Brevora needs to be alive for what follows: run() stops the floor after this series in
    // any case.
    return !missed && brevora.isRunning();
}

// Built from the same two counts as the runs themselves: with 1 first run and 1 idle run it gives
// first-brevora-1, first-floor-1, idle-brevora-1 and idle-floor-1. firstPopups() and run() put the
// same names together on their own, so the pattern must change in all three places.
std::vector<std::string> Bench::freshLogins() const
{
    std::vector<std::string> logins;
    for (int i = 1; i <= o.firstRuns; ++i)
        for (const char *who : {"brevora", "floor"})
            logins.push_back(std::string("first-") + who + "-" + std::to_string(i));
    for (int i = 1; i <= o.idleRuns; ++i)
        for (const char *who : {"brevora", "floor"})
            logins.push_back(std::string("idle-") + who + "-" + std::to_string(i));
    return logins;
}

// The floor gets its login and entity as arguments. Brevora reads them from the config.ini beside
// its executable, so launchFresh() must have filled the folder first.
Bench::Program Bench::freshProgram(const Fresh &fresh, const std::string &folder) const
{
    if (fresh.floor)
        return {"floor",
                "the popup floor (" + fresh.login + ")",
                {fs::absolute(o.floor).string(), fresh.login, std::to_string(Entity)},
                folder};
    const std::string program = (fs::path(folder) / "Brevora").string();
    // env replaces itself with Brevora and keeps the process id, so the id that Child knows is
    // still the one on Brevora's windows. A shell that stayed as the parent would break that
    // match.
    if (!fresh.display.empty())
        return {
            "brevora", "Brevora (" + fresh.login + ")", {"/usr/bin/env", "DISPLAY=" + fresh.display, program}, folder};
    return {"brevora", "Brevora (" + fresh.login + ")", {program}, folder};
}

bool Bench::launchFresh(Fresh &fresh, const std::string &folder)
{
    fs::create_directories(folder);
    if (!fresh.floor) {
        // A copy of its own, with settings for the fresh inbox.
        std::error_code error;
        // The overload with an error code does not throw, so a failed copy becomes an ordinary
        // problem and the results are still written.
        fs::copy_file(o.brevora, fs::path(folder) / "Brevora", fs::copy_options::overwrite_existing, error);
        if (error)
            return fail("cannot copy " + o.brevora + ": " + error.message());
        writeFile(fs::path(folder) / "config.ini",
                  "[CONFIG]\nLOGIN=" + fresh.login + "\nESTADO=SP\nCITY=3550308\nENTIDADE=1001\n");
    }
    return launch(freshProgram(fresh, folder), fresh.child).has_value();
}

// Like one step of pushes(), but only a newly opened window counts, since no earlier popup of this
// program is on screen. Finding none is already reported here, so callers just return.
std::optional<double> Bench::pushToFresh(Fresh &fresh)
{
    const int pid = fresh.child.pid();
    size_t from = x->changes().size();
    sendPush(++m_pushNumber, fresh.login.c_str());
    const int64_t sent = m_posts.back()->sentUs();
    const auto popup = waitChange(from, sent + o.popupTimeoutSeconds * Second,
                                  [&](const XWatch::Change &c) { return isPopup(c, pid) && c.timeUs >= sent; });
    if (!popup) {
        fail("a push to " + fresh.login + " brought no popup");
        return std::nullopt;
    }
    return ms(popup->timeUs - sent);
}

bool Bench::firstPopups(Json &result)
{
    std::vector<double> latencies[2];
    // Counts from 1 because the number is part of the login. Run 1 starts with Brevora, run 2 with
    // the floor, and so on.
    for (int i = 1; i <= o.firstRuns; ++i) {
        // Runs alternate which program goes first.
        for (const int which : i % 2 ? std::vector<int>{0, 1} : std::vector<int>{1, 0}) {
            Fresh fresh;
            fresh.login = std::string("first-") + (which ? "floor" : "brevora") + "-" + std::to_string(i);
            fresh.floor = which == 1;
            const fs::path folder = fs::path(o.out) / "first" / fresh.login;
            if (!launchFresh(fresh, folder.string()))
                return false;
            // Brevora checks 2 s after its start and then opens its messaging session: the push comes
            // once that is done. The floor gets the same time.
            pumpUntil(fresh.child.startedUs() + 4 * Second);
            // The four seconds count from the program's start, not from its icon: an icon after
            // 1.5 s leaves 2.5 s more to wait.
            const auto latency = pushToFresh(fresh);
            if (!latency)
                return false;
            latencies[which].push_back(*latency);
            // Brevora runs once per display name, and these runs all use the plain one, so this
            // copy has to end before the next can start.
            fresh.child.stop();
        }
    }
    const auto each = [](const std::vector<double> &l) { return Json{{"median", Report::median(l)}, {"all", l}}; };
    result = {{"runs", o.firstRuns}, {"brevora", each(latencies[0])}, {"floor", each(latencies[1])}};
    const double floorValue = Report::median(latencies[1]);
    result["ratio"] = floorValue > 0 ? Report::median(latencies[0]) / floorValue : 0.0;
    return true;
}

// Takes over programs that run() started much earlier. If the stages in between took longer than
// the idle time, the wait is over at once. The pushes then go to one program at a time, in the
// order they were started.
bool Bench::idlePopups(std::vector<std::unique_ptr<Fresh>> &waiting, int64_t since, Json &result)
{
    // Whatever else ran meanwhile, these programs have shown nothing since their start.
    pumpUntil(since + int64_t(o.popupIdleSeconds) * Second);
    std::vector<double> latencies[2];
    std::vector<double> idleFor;
    for (auto &fresh : waiting) {
        if (!fresh->child.isRunning())
            return fail(fresh->login + " ended while it waited");
        // The real wait of each program, measured from its own start. It exceeds the setting when
        // the other stages took long, and it grows from one program to the next because the
        // earlier ones are pushed to first.
        idleFor.push_back(double(nowUs() - fresh->child.startedUs()) / 1e6);
        const auto latency = pushToFresh(*fresh);
        if (!latency)
            return false;
        latencies[fresh->floor ? 1 : 0].push_back(*latency);
        pumpUntil(nowUs() + Second);
        fresh->child.stop();
    }
    const auto each = [](const std::vector<double> &l) { return Json{{"median", Report::median(l)}, {"all", l}}; };
    result = {{"runs", o.idleRuns},
              {"idle_seconds_at_least", o.popupIdleSeconds},
              {"idle_seconds", idleFor},
              {"brevora", each(latencies[0])},
              {"floor", each(latencies[1])}};
    const double floorValue = Report::median(latencies[1]);
    result["ratio"] = floorValue > 0 ? Report::median(latencies[0]) / floorValue : 0.0;
    return true;
}

// Looks at memory rather than at speed: resident memory before, the peak during the pushes, and
// what is left after a rest. No gap separates the pushes; each is sent as soon as the news of the
// one before has been seen or has timed out.
bool Bench::cycles(Child &child, Json &result)
{
    const int pid = child.pid();
    // Lets earlier popups close and gives the program a second more, so that the starting figure
    // does not include a window on screen.
    waitForPopupsToClose(pid, 20 * Second);
    pumpUntil(nowUs() + Second);
    const long before = ProcStats::statusKb(pid, "VmRSS");
    // The kernel keeps VmHWM as the highest value so far. Without the reset a peak from an earlier
    // series would be reported as this one's.
    ProcStats::resetPeak(pid);
    std::vector<double> latencies;
    int missed = 0;
    const int64_t start = nowUs();
    for (int i = 0; i < o.cycles && child.isRunning(); ++i) {
        size_t from = x->changes().size();
        sendPush(++m_pushNumber);
        const int64_t sent = m_posts.back()->sentUs();
        if (const auto popup = waitChange(from, sent + o.popupTimeoutSeconds * Second, [&](const XWatch::Change &c) {
                return isPopupNews(c, pid) && c.timeUs >= sent;
            }))
            latencies.push_back(ms(popup->timeUs - sent));
        else
            ++missed;
    }
    const double seconds = double(nowUs() - start) / 1e6;
    const long peak = ProcStats::statusKb(pid, "VmHWM");
    // Gives the program time to close its last popup and release memory, so the growth shows what
    // it keeps. At 40000 kB before and 41500 kB after, the growth is 1500 kB.
    pumpUntil(nowUs() + o.settleSeconds * Second, [&] { return !child.isRunning(); });
    const long after = ProcStats::statusKb(pid, "VmRSS");
    result = {{"pushes", o.cycles},
              {"missed", missed},
              {"seconds", seconds},
              {"push_p50_ms", Report::percentile(latencies, 50)},
              {"push_p90_ms", Report::percentile(latencies, 90)},
              {"settle_seconds", o.settleSeconds},
              {"rss_before", before},
              {"rss_peak", peak},
              {"rss_after", after},
              {"rss_growth", after - before}};
    if (missed)
        fail(std::to_string(missed) + " of " + std::to_string(o.cycles) + " push cycles brought no popup");
    return !missed && child.isRunning();
}

// Sends all pushes without pumping in between, so their answers and the first popups are read only
// afterwards. Changes are therefore accepted from `start` on, not from the end of the sending: a
// popup may come while pushes are still going out.
bool Bench::burst(Child &child, Json &result)
{
    const int pid = child.pid();
    const long before = ProcStats::statusKb(pid, "VmRSS");
    ProcStats::resetPeak(pid);
    size_t from = x->changes().size();
    const int64_t start = nowUs();
    for (int i = 0; i < o.burst; ++i)
        sendPush(++m_pushNumber);
    const int64_t sent = nowUs();
    // Brevora folds socket frames that come while a check waits or runs into that check, so a burst
    // brings as many popups as checks it took, not one per push: the burst is over once popups have
    // stopped coming for a few seconds.
    // One popup at a time: after the first, a check's news is drawn into the popup showing.
    int shown = 0, drawn = 0;
    // Starts out equal to `start`, so a burst without any popup reports 0 ms for its last one.
    int64_t last = start;
    // One second per push, but at least 60: a burst of 100 gets 100 s and one of 20 gets 60 s.
    pumpUntil(start + std::max(60, o.burst) * Second, [&] {
        const auto &changes = x->changes();
        for (; from < changes.size(); ++from)
            if (isPopupNews(changes[from], pid) && changes[from].timeUs >= start) {
                // Adds to one counter or the other: news drawn into the popup on screen, or a
                // popup that opened.
                ++(changes[from].painted ? drawn : shown);
                last = changes[from].timeUs;
            }
        // Ends when there is news for each push, when 3 s have passed since the last news after at
        // least one popup, or when the program is gone. Before the first popup the 3 s rule does
        // not apply, so a slow first check is not taken for the end.
        return shown + drawn >= o.burst || (shown > 0 && nowUs() - last > 3 * Second) || !child.isRunning();
    });
    const long peak = ProcStats::statusKb(pid, "VmHWM");
    pumpUntil(nowUs() + o.settleSeconds * Second, [&] { return !child.isRunning(); });
    const long after = ProcStats::statusKb(pid, "VmRSS");
    result = {{"pushes", o.burst},
              {"popups", shown},
              {"popups_drawn_anew", drawn},
              {"sending_ms", ms(sent - start)},
              {"last_popup_ms", ms(last - start)},
              {"settle_seconds", o.settleSeconds},
              {"rss_before", before},
              {"rss_peak", peak},
              {"rss_after", after},
              {"rss_growth", after - before}};
    if (shown == 0)
        fail("a burst of " + std::to_string(o.burst) + " pushes brought no popup");
    return shown > 0 && child.isRunning();
}

std::string loadAverage()
{
    std::string text = readFile("/proc/loadavg");
    // Finds the third space by starting each search one past the space before. In "0.10 0.20 0.30
    // 1/200 1234" the spaces are at 4, 9 and 14, so the first 14 characters, the three averages,
    // remain.
    return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

// Takes the median of each field by itself, so the RSS and the PSS shown may come from different
// runs. The list under "runs" keeps the figures of each run together.
Json medianMemory(const std::vector<ProcStats::Memory> &runs)
{
    Json result;
    for (const auto &[name, field] :
         {std::pair{"rss", &ProcStats::Memory::rss}, std::pair{"pss", &ProcStats::Memory::pss},
          std::pair{"uss", &ProcStats::Memory::uss}, std::pair{"private_dirty", &ProcStats::Memory::dirty},
          std::pair{"anonymous", &ProcStats::Memory::anonymous}}) {
        std::vector<double> values;
        for (const auto &m : runs)
            values.push_back(double(m.*field));
        result[name] = long(Report::median(values));
    }
    Json all = Json::array();
    for (const auto &m : runs)
        all.push_back(memoryJson(m));
    result["runs"] = all;
    return result;
}

int Bench::run()
{
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display)
        return fail("DISPLAY is not set"), 1;
    // Made before any program is started, so every window they show falls into its change list.
    x = std::make_unique<XWatch>(display);
    if (!x->isConnected())
        return fail(std::string("cannot open display ") + display), 1;
    const fs::path out = fs::absolute(o.out);
    fs::create_directories(out);
    m_events.open(out / "events.log");
    // Gives the "started" lines of launch() the same three decimals that logChanges() prints, so
    // the times in events.log can be compared directly.
    m_events << std::fixed << std::setprecision(3);

    Json results;
    results["machine"] = {{"processors", sysconf(_SC_NPROCESSORS_ONLN)},
                          {"load_average_at_start", loadAverage()},
                          {"revision", o.revision}};
    results["settings"] = {{"runs", o.runs},
                           {"memory_at_seconds", o.memoryAtSeconds},
                           {"idle_seconds", o.idleSeconds},
                           {"pushes", o.pushes},
                           {"push_gap_ms", o.gapMs},
                           {"cycles", o.cycles},
                           {"burst", o.burst},
                           {"settle_seconds", o.settleSeconds},
                           {"server_ping_seconds", o.pingSeconds},
                           {"first_runs", o.firstRuns},
                           {"popup_idle_seconds", o.popupIdleSeconds},
                           {"idle_runs", o.idleRuns},
                           {"smoke", o.smoke}};

    if (!pumpUntil(nowUs() + 60 * Second, [this] { return x->trayManager() != 0; }))
        fail("no system tray on the display");
    else
        startStandin();

    // Brevora keeps its settings beside its executable: a copy of its own, with an inbox to watch.
    const fs::path bareFolder = out / "bare";
    const fs::path brevoraFolder = out / "brevora";
    fs::create_directories(bareFolder);
    fs::create_directories(brevoraFolder);
    std::error_code copyError;
    fs::copy_file(o.brevora, brevoraFolder / "Brevora", fs::copy_options::overwrite_existing, copyError);
    if (copyError)
        fail("cannot copy " + o.brevora + ": " + copyError.message());
    writeFile(brevoraFolder / "config.ini", Settings);
    fs::remove(brevoraFolder / "Brevora.log");

    // The position matters: 0 is the bare program and 1 Brevora in startMs, memory, mappings and
    // detail as well, and several steps below test `which` against these numbers.
    const std::vector<Program> programs = {
        {"bare", "the bare Qt tray program", {fs::absolute(o.bare).string()}, bareFolder.string()},
        {"brevora", "Brevora", {(brevoraFolder / "Brevora").string()}, brevoraFolder.string()}};
    const fs::path floorFolder = out / "floor";
    fs::create_directories(floorFolder);
    // Without --floor the command starts with an empty path. This program is launched only where
    // o.floor has been checked.
    const Program floorProgram = {
        "floor",
        "the popup floor",
        {o.floor.empty() ? std::string() : fs::absolute(o.floor).string(), FloorLogin, std::to_string(Entity)},
        floorFolder.string()};
    // The programs of the idle popup start first and wait, showing nothing, while the rest runs.
    std::vector<std::unique_ptr<Fresh>> waiting;
    const int64_t waitingSince = nowUs();
    if (!o.floor.empty() && o.idleRuns > 0 && m_problems.empty()) {
        std::cout << "Starting " << o.idleRuns << " of each program to push to after " << o.popupIdleSeconds
                  << " s idle" << std::endl;
        // Brevora runs once per display name (a second start hands over to the first): each one that
        // waits here reaches the same display by a name of its own, so the others still start.
        const std::string name = display;
        // With DISPLAY at ":99" these are ":99.0", "unix:99" and "unix:99.0". The plain ":99" is
        // left to the Brevora of the rounds, and the three names are why parse() limits
        // --idle-runs to 3.
        const std::string names[] = {name + ".0", "unix" + name, "unix" + name + ".0"};
        for (int i = 1; i <= o.idleRuns && m_problems.empty(); ++i)
            for (const int which : {0, 1}) {
                auto fresh = std::make_unique<Fresh>();
                fresh->login = std::string("idle-") + (which ? "floor" : "brevora") + "-" + std::to_string(i);
                fresh->floor = which == 1;
                if (!fresh->floor)
                    fresh->display = names[i - 1];
                // Kept alive through `waiting` until idlePopups(). One that fails to start is
                // dropped here, and the problem it recorded ends the outer loop.
                if (launchFresh(*fresh, (out / "idle" / fresh->login).string()))
                    waiting.push_back(std::move(fresh));
            }
    }
    std::vector<double> startMs[2];
    std::vector<ProcStats::Memory> memory[2];
    std::vector<ProcStats::Mapping> mappings[2];
    Json detail[2] = {Json::object(), Json::object()};

    // Rounds alternate which program starts first, so a change in the machine's load weighs on both;
    // the last round keeps each program for its idle minute, and Brevora for the pushes.
    for (int round = 0; round < o.runs && m_problems.empty(); ++round) {
        const bool last = round == o.runs - 1;
        // With 7 rounds, rounds 0, 2 and 4 start the bare program first and 1, 3 and 5 Brevora.
        // The last round has the bare program first whatever its number, so Brevora's long series
        // come at the very end.
        const std::vector<int> order = last || round % 2 == 0 ? std::vector<int>{0, 1} : std::vector<int>{1, 0};
        for (const int which : order) {
            const Program &program = programs[size_t(which)];
            std::cout << "[" << round + 1 << "/" << o.runs << "] " << program.label << std::endl;
            Child child;
            const size_t from = x->changes().size();
            const auto start = launch(program, child);
            // Leaves only the inner loop; launch() has recorded the problem, and that ends the
            // rounds.
            if (!start)
                break;
            startMs[which].push_back(*start);
            // Memory is read at a fixed time after the start, not after the icon, so both programs
            // have had equally long to settle.
            pumpUntil(child.startedUs() + o.memoryAtSeconds * Second, [&] { return !child.isRunning(); });
            if (!child.isRunning()) {
                fail(program.label + " ended by itself (see " + program.folder + "/output.log)");
                break;
            }
            memory[which].push_back(ProcStats::memory(child.pid()));
            if (which == 1) {
                noteUnexpectedWindows(child.pid(), from);
                if (!m_unexpected.empty()) {
                    fail("Brevora showed a window at start instead of going to the tray: did it find its settings "
                         "in "
                         + program.folder + "/config.ini?");
                    break;
                }
            }
            // The earlier rounds only give a start time and a memory figure; the rest is for the
            // last round.
            if (!last)
                continue;

            mappings[which] = ProcStats::mappings(child.pid());
            writeFile(out / ("mappings-" + program.key + ".txt"), mappingsText(mappings[which]));
            std::cout << "    idle for " << o.idleSeconds << " s" << std::endl;
            detail[which]["idle"] = idle(child, o.idleSeconds);
            // The bare program has no inbox, so there is nothing to push to it.
            if (which == 0)
                continue;

            Json result;
            bool going = true;
            if (!o.floor.empty() && o.floorPushes > 0) {
                std::cout << "    " << o.floorPushes << " pushes each, taking turns with the popup floor" << std::endl;
                Child floor;
                // The floor starts only now, next to the running Brevora, and the series runs only
                // if its icon appeared. A false `going` skips the push series that follow.
                going = launch(floorProgram, floor).has_value() && floorPushes(child, floor, result);
                detail[1]["against_floor"] = result;
                // Ended before the next series, so that it does not take processor time from
                // Brevora while Brevora is measured alone.
                floor.stop();
            }
            std::cout << "    " << o.pushes << " pushes, one at a time" << std::endl;
            going = going && pushes(child, result);
            detail[1]["push_ms"] = result;
            if (going && o.cycles > 0) {
                std::cout << "    " << o.cycles << " push cycles" << std::endl;
                going = cycles(child, result);
                detail[1]["cycles"] = result;
            }
            if (going && o.burst > 0) {
                std::cout << "    a burst of " << o.burst << " pushes" << std::endl;
                going = burst(child, result);
                detail[1]["burst"] = result;
            }
            if (child.isRunning())
                writeFile(out / "mappings-brevora-after-pushes.txt", mappingsText(ProcStats::mappings(child.pid())));
            else
                fail("Brevora ended during the pushes (see " + program.folder + "/output.log)");
        }
    }
    // Comes after the rounds because these copies of Brevora use the plain display name, which the
    // Brevora of the rounds held until then.
    if (!o.floor.empty() && o.firstRuns > 0 && m_problems.empty()) {
        std::cout << "First popup after start: " << o.firstRuns << " fresh starts of each program" << std::endl;
        Json result;
        if (firstPopups(result))
            detail[1]["first_popup"] = result;
    }
    if (!waiting.empty() && m_problems.empty()) {
        std::cout << "Popup after at least " << o.popupIdleSeconds << " s idle" << std::endl;
        Json result;
        if (idlePopups(waiting, waitingSince, result))
            detail[1]["idle_popup"] = result;
    }
    waiting.clear();
    noteUnexpectedWindows(0, x->changes().size());
    m_standin.stop();

    for (int which = 0; which < 2; ++which) {
        Json entry;
        if (!startMs[which].empty())
            entry["start_ms"] = {{"median", Report::median(startMs[which])}, {"runs", startMs[which]}};
        if (!memory[which].empty())
            entry["memory"] = medianMemory(memory[which]);
        // Puts the series next to the start times and the memory, so that a path such as brevora,
        // push_ms, p50 leads to a figure.
        for (auto &[key, value] : detail[which].items())
            entry[key] = value;
        results[programs[size_t(which)].key] = entry;
    }
    if (!mappings[0].empty() && !mappings[1].empty()) {
        std::string text;
        results["mappings_difference"] = compareMappings(mappings[0], mappings[1], text);
        writeFile(out / "mappings-compare.txt", text);
    }

    // Follows the keys down through the results and answers nothing when one is missing or the end
    // is not a number. A series that was skipped thus leaves its ratios and goals out instead of
    // giving them a made-up value.
    const auto value = [&](std::initializer_list<const char *> path) -> std::optional<double> {
        const Json *node = &results;
        for (const char *key : path) {
            if (!node->is_object() || !node->contains(key))
                return std::nullopt;
            node = &(*node)[key];
        }
        return node->is_number() ? std::optional<double>(node->get<double>()) : std::nullopt;
    };
    Json ratios, goals;
    for (const char *field : {"rss", "pss", "uss", "private_dirty", "anonymous"}) {
        const auto bare = value({"bare", "memory", field});
        const auto brevora = value({"brevora", "memory", field});
        if (bare && brevora && *bare > 0)
            ratios[field] = *brevora / *bare;
    }
    if (const auto bare = value({"bare", "start_ms", "median"}), brevora = value({"brevora", "start_ms", "median"});
        bare && brevora && *bare > 0)
        ratios["start"] = *brevora / *bare;
    results["ratios"] = ratios;

    // Records whether a figure is within its limit; one that was not measured gets no entry. Goals
    // are only reported: a missed one is not a problem and does not change the exit status.
    const auto goal = [&](const char *name, std::optional<double> measured, double limit) {
        if (measured)
            goals[name] = *measured <= limit;
    };
    // Reads back from results["ratios"], so this has to come after the ratios are stored. 1.3
    // allows Brevora 30 % more RSS than the bare program.
    goal("rss", value({"ratios", "rss"}), 1.3);
    goal("uss", value({"ratios", "uss"}), 2.0);
    goal("start", value({"ratios", "start"}), 1.3);
    // floorPushes() writes its three ratios together, so when p50 is there the other two are as
    // well and can be read without a check.
    if (const auto p50 = value({"brevora", "against_floor", "ratios", "p50"})) {
        results["ratios"]["push_p50_floor"] = *p50;
        results["ratios"]["push_p90_floor"] = *value({"brevora", "against_floor", "ratios", "p90"});
        results["ratios"]["cpu_per_push_floor"] = *value({"brevora", "against_floor", "ratios", "cpu_per_push"});
    }
    goal("push_p50_floor", value({"ratios", "push_p50_floor"}), 1.2);
    goal("cpu_per_push_floor", value({"ratios", "cpu_per_push_floor"}), 1.2);
    goal("first_popup_floor", value({"brevora", "first_popup", "ratio"}), 1.2);
    goal("idle_popup_floor", value({"brevora", "idle_popup", "ratio"}), 1.2);
    // These two limits are in milliseconds, from sending the push to its popup, and do not depend
    // on the floor.
    goal("push_p50", value({"brevora", "push_ms", "p50"}), 25);
    goal("push_p90", value({"brevora", "push_ms", "p90"}), 40);
    // In percent of one processor: over a 60 s wait 0.05 allows 30 ms of running time.
    goal("cpu", value({"brevora", "idle", "cpu_percent"}), 0.05);
    // Whatever the bare program wakes up for is Qt's; anything above it is the program's own.
    if (const auto bare = value({"bare", "idle", "wakeups"}))
        goal("wakeups", value({"brevora", "idle", "wakeups"}), *bare);
    // In kB, so resident memory may end up 2 MiB higher after the settling time than before the
    // series.
    goal("cycles_rss", value({"brevora", "cycles", "rss_growth"}), 2048);
    goal("burst_rss", value({"brevora", "burst", "rss_growth"}), 2048);
    results["goals"] = goals;
    results["machine"]["load_average_at_end"] = loadAverage();
    results["unexpected_windows"] = m_unexpectedList;
    results["failed_pushes"] = m_failedPosts;
    results["problems"] = m_problems;

    const std::string table = Report::table(results);
    writeFile(out / "results.json", results.dump(2) + "\n");
    writeFile(out / "table.txt", table);
    std::cout << '\n' << table << '\n';
    std::cout << "Load average (1, 5, 15 min) at start "
              << results["machine"]["load_average_at_start"].get<std::string>() << ", at end "
              << results["machine"]["load_average_at_end"].get<std::string>() << ", on "
              << results["machine"]["processors"].get<long>() << " processors.\n";
    if (results.contains("brevora") && results["brevora"].contains("against_floor")) {
        const Json &turns = results["brevora"]["against_floor"];
        std::cout << "Taking turns with the popup floor (" << turns["pushes_each"].get<int>()
                  << " pushes each): load average " << turns["load_average_before"].get<std::string>() << " before, "
                  << turns["load_average_after"].get<std::string>() << " after.\n";
    }
    std::cout << "Results: " << (out / "results.json").string()
              << "; mappings: " << (out / "mappings-compare.txt").string() << "\n";
    // A refused push does not stop a series by itself. It becomes a problem here, after
    // results.json has been written with the count under "failed_pushes", and so still makes the
    // exit status 1.
    if (m_failedPosts)
        fail(std::to_string(m_failedPosts) + " pushes were refused by the stand-in");
    for (const std::string &problem : m_problems)
        std::cout << "PROBLEM: " << problem << '\n';
    return m_problems.empty() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    Bench bench(parse(argc, argv));
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    try {
        // Besides the stop by a signal, file system errors from the calls without an error code
        // and JSON type errors end up in the handler below.
        return bench.run();
    } catch (const std::exception &e) {
        std::cerr << "brevora-bench: " << e.what() << std::endl;
        return 1;
    }
}
