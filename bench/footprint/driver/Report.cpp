/*
 * Works out percentiles and medians, and turns the benchmark's JSON results into an aligned text
 * table that sets a bare Qt program beside Brevora. The table is built in three passes: rows of
 * finished strings are collected, the widest cell of each column is measured, and then the lines
 * are printed. Each figure is looked up by a path of keys, and a figure that is absent shows as a
 * dash, so the results of a partial run can still be printed. The verdicts on the goals are read
 * from the results, not worked out here. Nothing is kept between calls.
 */
#include "Report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace Report {

// Takes the values by copy because it sorts them. Seven values at p = 50 give 3.5, rounded up to
// rank 4, so the answer is the fourth smallest: a measured value, never one in between. The clamp
// keeps the rank at 1 or more, since rank 0 would wrap round when 1 is subtracted.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t rank = size_t(std::ceil(p / 100.0 * double(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

// An even count gives the mean of the middle two, unlike percentile() at 50: for 1, 2, 3, 4 this
// answers 2.5 and percentile() answers 2.
double median(const std::vector<double> &values)
{
    if (values.empty())
        return 0;
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

namespace {

using Json = nlohmann::ordered_json;

std::string format(const char *pattern, double value)
{
    // The pattern must take exactly one double. Text beyond 63 characters is cut.
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// Follows the keys down from the root and answers nullptr when a step is missing or the end is not
// a number. The pointer leads into the caller's JSON and is valid only as long as that is
// unchanged.
const Json *find(const Json &object, std::initializer_list<const char *> path)
{
    const Json *node = &object;
    for (const char *key : path) {
        // Checked before the lookup because operator[] on a const JSON value must not be given a
        // key that is not there.
        if (!node->is_object() || !node->contains(key))
            return nullptr;
        node = &(*node)[key];
    }
    return node->is_number() ? node : nullptr;
}

// The scale is applied before formatting: 51200 KiB with a scale of 1/1024 and "%.1f" prints as
// 50.0.
std::string number(const Json &results, std::initializer_list<const char *> path, const char *pattern, double scale = 1)
{
    const Json *node = find(results, path);
    return node ? format(pattern, node->get<double>() * scale) : std::string("—");
}

struct Row
{
    std::string metric, bare, brevora, ratio, goal, met;
};

// Width in characters, not bytes: the table holds a few non-ASCII signs.
size_t characters(const std::string &text)
{
    size_t count = 0;
    // In UTF-8 every byte of a character after its first has the form 10xxxxxx, and those are not
    // counted: "≤ 25" is 6 bytes but 4 characters.
    for (unsigned char c : text)
        if ((c & 0xc0) != 0x80)
            ++count;
    return count;
}

std::string pad(const std::string &text, size_t width, bool right)
{
    const size_t length = characters(text);
    const std::string fill(length < width ? width - length : 0, ' ');
    return right ? fill + text : text + fill;
}

} // namespace

std::string table(const Json &results)
{
    const double MB = 1.0 / 1024.0; // the JSON holds KiB
    std::vector<Row> rows;
    // Adds one row. The goal is only the text to show, while met names the entry under "goals"
    // that holds the verdict, so changing the text does not change the yes or no; nullptr means
    // the row has no goal. An empty ratio path leaves its cell blank, whereas a path that leads
    // nowhere shows a dash.
    const auto ratioRow = [&](const std::string &metric, std::initializer_list<const char *> barePath,
                              std::initializer_list<const char *> brevoraPath,
                              std::initializer_list<const char *> ratio, const char *pattern, double scale,
                              const std::string &goal, const char *met) {
        std::string metText;
        if (met && results.contains("goals") && results["goals"].contains(met))
            metText = results["goals"][met].get<bool>() ? "yes" : "no";
        rows.push_back({metric, number(results, barePath, pattern, scale), number(results, brevoraPath, pattern, scale),
                        ratio.size() ? number(results, ratio, "%.2f×") : "", goal, metText});
    };

    ratioRow("idle RSS after 10 s (MB)", {"bare", "memory", "rss"}, {"brevora", "memory", "rss"}, {"ratios", "rss"},
             "%.1f", MB, "≤ 1.3×", "rss");
    ratioRow("idle PSS after 10 s (MB)", {"bare", "memory", "pss"}, {"brevora", "memory", "pss"}, {"ratios", "pss"},
             "%.1f", MB, "", nullptr);
    ratioRow("idle USS after 10 s (MB)", {"bare", "memory", "uss"}, {"brevora", "memory", "uss"}, {"ratios", "uss"},
             "%.1f", MB, "≤ 2×", "uss");
    ratioRow("  of it dirty: private whatever runs (MB)", {"bare", "memory", "private_dirty"},
             {"brevora", "memory", "private_dirty"}, {"ratios", "private_dirty"}, "%.1f", MB, "", nullptr);
    ratioRow("  of RSS anonymous: heap, stacks (MB)", {"bare", "memory", "anonymous"},
             {"brevora", "memory", "anonymous"}, {"ratios", "anonymous"}, "%.1f", MB, "", nullptr);
    ratioRow("start to tray icon viewable (ms)", {"bare", "start_ms", "median"}, {"brevora", "start_ms", "median"},
             {"ratios", "start"}, "%.0f", 1, "≤ 1.3×", "start");
    // The popup floor: a bare Qt program that answers a push with a popup, taking turns with Brevora.
    ratioRow("push to popup p50 against the popup floor (ms)", {"brevora", "against_floor", "floor", "p50"},
             {"brevora", "against_floor", "brevora", "p50"}, {"ratios", "push_p50_floor"}, "%.1f", 1, "≤ 1.2×",
             "push_p50_floor");
    ratioRow("push to popup p90 against the popup floor (ms)", {"brevora", "against_floor", "floor", "p90"},
             {"brevora", "against_floor", "brevora", "p90"}, {"ratios", "push_p90_floor"}, "%.1f", 1, "", nullptr);
    ratioRow("CPU per push against the popup floor (ms)", {"brevora", "against_floor", "floor", "cpu_per_push_ms"},
             {"brevora", "against_floor", "brevora", "cpu_per_push_ms"}, {"ratios", "cpu_per_push_floor"}, "%.1f", 1,
             "≤ 1.2×", "cpu_per_push_floor");
    // Pushes to programs with no popup of theirs on screen: just started, or idle a while.
    ratioRow("first popup after start against the floor (ms)", {"brevora", "first_popup", "floor", "median"},
             {"brevora", "first_popup", "brevora", "median"}, {"brevora", "first_popup", "ratio"}, "%.1f", 1, "≤ 1.2×",
             "first_popup_floor");
    const std::string popupIdle =
        results.contains("settings") ? std::to_string(results["settings"].value("popup_idle_seconds", 0)) : "?";
    ratioRow("popup after ≥ " + popupIdle + " s idle against the floor (ms)",
             {"brevora", "idle_popup", "floor", "median"}, {"brevora", "idle_popup", "brevora", "median"},
             {"brevora", "idle_popup", "ratio"}, "%.1f", 1, "≤ 1.2×", "idle_popup_floor");
    // The path {"none"} serves for rows without a bare figure, and the empty list after it leaves
    // the ratio blank.
    ratioRow("push to popup viewable p50 (ms)", {"none"}, {"brevora", "push_ms", "p50"}, {}, "%.1f", 1, "≤ 25",
             "push_p50");
    ratioRow("push to popup viewable p90 (ms)", {"none"}, {"brevora", "push_ms", "p90"}, {}, "%.1f", 1, "≤ 40",
             "push_p90");
    ratioRow("push to popup viewable max (ms)", {"none"}, {"brevora", "push_ms", "max"}, {}, "%.1f", 1, "", nullptr);
    const std::string idle =
        results.contains("settings") ? std::to_string(results["settings"].value("idle_seconds", 0)) : "?";
    const std::string settle =
        results.contains("settings") ? std::to_string(results["settings"].value("settle_seconds", 0)) : "?";
    ratioRow("idle CPU over " + idle + " s (%)", {"bare", "idle", "cpu_percent"}, {"brevora", "idle", "cpu_percent"},
             {}, "%.3f", 1, "≤ 0.05", "cpu");
    ratioRow("idle wake-ups over " + idle + " s", {"bare", "idle", "wakeups"}, {"brevora", "idle", "wakeups"}, {},
             "%.0f", 1, "≤ bare", "wakeups");

    // Unlike the rows above, which show dashes, a phase that was not run gets no row.
    for (const char *phase : {"cycles", "burst"}) {
        if (!results.contains("brevora") || !results["brevora"].contains(phase))
            continue;
        const Json &p = results["brevora"][phase];
        const std::string count = std::to_string(p.value("pushes", 0));
        const std::string label = std::string(phase) == "cycles" ? count + " push cycles" : "burst of " + count;
        // One cell holds the three sizes in the order of time, so the row is built by hand instead
        // of through ratioRow.
        const std::string values = number(results, {"brevora", phase, "rss_before"}, "%.1f", MB) + " → "
                                   + number(results, {"brevora", phase, "rss_peak"}, "%.1f", MB) + " → "
                                   + number(results, {"brevora", phase, "rss_after"}, "%.1f", MB);
        std::string metText;
        const std::string goalKey = std::string(phase) == "cycles" ? "cycles_rss" : "burst_rss";
        if (results.contains("goals") && results["goals"].contains(goalKey))
            metText = results["goals"][goalKey].get<bool>() ? "yes" : "no";
        // The ratio column carries the growth here, with its sign: 1536 KiB prints as +1.5 MB.
        rows.push_back({label + ": RSS before → peak → " + settle + " s after (MB)", "—", values,
                        number(results, {"brevora", phase, "rss_growth"}, "%+.1f MB", MB), "≤ +2 MB", metText});
    }

    // The header sets the number of columns. It must match what cells() returns, in length and in
    // order, because widths is sized from it and indexed by both.
    const std::vector<std::string> header = {"", "bare Qt", "Brevora", "ratio", "goal", "met"};
    std::vector<size_t> widths(header.size());
    const auto cells = [](const Row &row) {
        return std::vector<std::string>{row.metric, row.bare, row.brevora, row.ratio, row.goal, row.met};
    };
    const auto measure = [&](const std::vector<std::string> &line) {
        for (size_t i = 0; i < line.size(); ++i)
            widths[i] = std::max(widths[i], characters(line[i]));
    };
    measure(header);
    for (const Row &row : rows)
        measure(cells(row));

    std::ostringstream out;
    const auto print = [&](const std::vector<std::string> &line) {
        // Columns 1 to 3, the figures and the ratio, are aligned right; the metric, goal and
        // verdict are aligned left.
        for (size_t i = 0; i < line.size(); ++i)
            out << (i ? "  " : "") << pad(line[i], widths[i], i > 0 && i < 4);
        out << '\n';
    };
    print(header);
    for (const Row &row : rows)
        print(cells(row));
    return out.str();
}

} // namespace Report
