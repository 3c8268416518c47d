// brevora-fleet-sim: N copies of the program, driven by its own wait policy (the Pacing class it
// calls), against a messaging server that accepts C handshakes in each second of the clock and drops
// the rest; and the periodic checks of N copies started (or woken) together.
//
// The outage: every copy is connected; at 0 the server goes down for D seconds and every connection
// drops at once. Each copy waits, attempts, and on a refusal (down) or a drop (over the second's
// budget) waits again, until an attempt gets in. An attempt's answer is taken as immediate.

#include "Busiest.h"
#include "Pacing.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>
#include <queue>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using Json = nlohmann::ordered_json;

namespace {

// Every time in the simulation is a whole number of microseconds on a clock that starts at 0, so a
// 5 s wait is 5000000 and two attempts fall on the same instant only when their numbers are equal.
constexpr int64_t Second = 1000000;
constexpr int64_t Slot = 100000;
// An attempt this late gives up the simulation: the fleet does not come back.
constexpr int64_t GiveUpUs = 100000 * Second;

int64_t us(Pacing::Duration d)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
}

// The wait before a copy's next reconnect attempt; attempt 0 is the first after the drop.
struct ReconnectPolicy
{
    std::string name;
    std::function<int64_t(int attempt)> wait;
};

// The generators are made anew in each call, and no two of these policies draw from the same one.
// What a policy yields therefore depends on the seed alone, not on which policy or fleet size was
// simulated before it.
std::vector<ReconnectPolicy> reconnectPolicies(uint64_t seed)
{
    // Held by shared_ptr because the lambdas outlive this function and std::function copies them:
    // the copies must go on drawing from one sequence instead of each repeating it.
    auto pacing = std::make_shared<Pacing>(seed);
    auto random = std::make_shared<std::mt19937_64>(seed + 1);
    return {
        {"fixed 5 s (before)", [](int) { return 5 * Second; }},
        {"first wait 0-5 s, then fixed 5 s",
         [random](int attempt) {
             return attempt == 0 ? std::uniform_int_distribution<int64_t>(0, 5 * Second)(*random) : 5 * Second;
         }},
        {"every wait 2.5-7.5 s (the program's Pacing)", [pacing](int) { return us(pacing->reconnectWait()); }},
    };
}

struct OutageResult
{
    int64_t peakPer100ms = 0, peakPer100msAfterReturn = 0;
    double allBackAfterReturnS = -1; // -1: not all back before giving up
    long refusedWhileDown = 0, droppedAfterReturn = 0, attempts = 0;
};

// Plays the outage as a queue of attempts in time order: the earliest is taken out, judged, and
// put back later if it failed. With the fixed 5 s policy, 30 s down and 5,000 handshakes a second,
// 100,000 copies are refused at 5, 10, 15, 20 and 25 s (500,000 refusals); from 30 s on 5,000 get
// in every 5 s, so the twentieth and last group is back at 125 s, which is 95 s after the return.
OutageResult simulateOutage(int copies, int64_t handshakesPerSecond, int64_t downUs, const ReconnectPolicy &policy)
{
    struct Attempt
    {
        int64_t at;
        int copy;
        int number;
        bool operator>(const Attempt &other) const { return at > other.at; }
    };
    // std::greater with the operator> above turns the priority queue round, so that top() is the
    // earliest attempt. The order matters: the budget of a second goes to whoever comes first in
    // it.
    std::priority_queue<Attempt, std::vector<Attempt>, std::greater<>> queue;
    // The waits count from 0, the moment of the drop, so a policy without randomness puts the
    // whole fleet on one instant here.
    for (int copy = 0; copy < copies; ++copy)
        queue.push({policy.wait(0), copy, 0});
    std::vector<int64_t> accepted; // by second of the clock
    std::vector<int64_t> times, timesAfterReturn;
    OutageResult result;
    int back = 0;
    int64_t lastBack = 0;
    while (!queue.empty()) {
        const Attempt a = queue.top();
        queue.pop();
        // Whatever is still queued is at least as late, so nothing in the queue could come before
        // the limit. The copies left over keep back below copies, and the result stays at -1.
        if (a.at > GiveUpUs)
            break;
        times.push_back(a.at);
        ++result.attempts;
        bool in = false;
        // An attempt at exactly downUs already finds the server up: with 30 s down, the one at
        // 30.0 s is not refused.
        if (a.at < downUs) {
            ++result.refusedWhileDown;
        } else {
            timesAfterReturn.push_back(a.at);
            // The budget belongs to fixed seconds of the clock, not to a sliding window: a full
            // budget used at 30.9 s does not hold back the attempts at 31.0 s.
            const auto second = size_t(a.at / Second);
            if (accepted.size() <= second)
                accepted.resize(second + 1, 0);
            if (accepted[second] < handshakesPerSecond) {
                ++accepted[second];
                in = true;
            } else {
                ++result.droppedAfterReturn;
            }
        }
        if (in) {
            ++back;
            lastBack = a.at;
        } else {
            // The next wait starts at the failed attempt and needs to be above zero, or the clock
            // would stand still while the server is down. The number goes up with each failure, so
            // a policy's special first wait is used once per copy.
            queue.push({a.at + policy.wait(a.number + 1), a.copy, a.number + 1});
        }
    }
    result.peakPer100ms = busiest(times, Slot);
    result.peakPer100msAfterReturn = busiest(timesAfterReturn, Slot);
    // Attempts are handled in time order, so lastBack belongs to the last copy to get in.
    if (back == copies)
        result.allBackAfterReturnS = double(lastBack - downUs) / 1e6;
    return result;
}

// The periods after the first check (2 s after the start): the first and the next.
struct PeriodScheme
{
    std::string name;
    std::function<int64_t()> first, next;
};

// Two of the schemes draw from the same Pacing, so the order in which they are simulated decides
// which of its draws each one gets.
std::vector<PeriodScheme> periodSchemes(uint64_t seed)
{
    auto pacing = std::make_shared<Pacing>(seed);
    auto random = std::make_shared<std::mt19937_64>(seed + 1);
    const auto fixed = [] { return 300 * Second; };
    return {
        {"fixed 300 s (before)", fixed, fixed},
        {"every period 270-330 s", [pacing] { return us(pacing->period()); },
         [pacing] { return us(pacing->period()); }},
        {"first 0-300 s, then fixed 300 s",
         [random] { return std::uniform_int_distribution<int64_t>(0, 300 * Second)(*random); }, fixed},
        {"first 150-450 s, then 270-330 s (the program's Pacing)", [pacing] { return us(pacing->firstPeriod()); },
         [pacing] { return us(pacing->period()); }},
    };
}

struct PeriodResult
{
    int firstPerSecond = 0, nextPerSecond = 0, firstPer100ms = 0, nextPer100ms = 0;
};

// Each copy's second time counts from its own first one, so a spread in the first period carries
// over to the next check even when the period after it is fixed. With both periods fixed, all N
// copies land on one instant each time and every peak is N.
PeriodResult simulatePeriods(int copies, const PeriodScheme &scheme)
{
    const int64_t firstCheck = us(Pacing::firstCheck);
    std::vector<int64_t> first, next;
    for (int copy = 0; copy < copies; ++copy) {
        first.push_back(firstCheck + scheme.first());
        next.push_back(first.back() + scheme.next());
    }
    // The order follows the fields of PeriodResult: both one-second peaks, then both 100 ms peaks.
    return {busiest(first, Second), busiest(next, Second), busiest(first, Slot), busiest(next, Slot)};
}

// The width is a minimum: longer text is not cut and pushes the rest of its line to the right.
std::string cell(const std::string &text, int width)
{
    std::ostringstream s;
    s << std::left << std::setw(width) << text;
    return s.str();
}

[[noreturn]] void usage()
{
    std::cerr << "usage: brevora-fleet-sim [--copies N[,N...]] [--handshakes C] [--down-seconds D] [--seed S]\n"
                 "                         [--json FILE] [--outage-only]\n";
    std::exit(2);
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<int> sizes = {1000, 10000, 100000};
    int64_t handshakes = 5000;
    int64_t downSeconds = 30;
    uint64_t seed = 20270104;
    std::string jsonFile;
    bool periods = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The one option without a value, so it is handled before the check that a value follows.
        if (a == "--outage-only") {
            periods = false;
            continue;
        }
        if (i + 1 >= argc)
            usage();
        const std::string v = argv[++i];
        // The std::sto functions throw on text that is no number or is out of range, and that ends
        // in the usage text. So does an empty entry, as in 1000,,5.
        try {
            if (a == "--copies") {
                sizes.clear();
                std::istringstream list(v);
                std::string n;
                while (std::getline(list, n, ','))
                    sizes.push_back(std::stoi(n));
            } else if (a == "--handshakes")
                handshakes = std::stoll(v);
            else if (a == "--down-seconds")
                downSeconds = std::stoll(v);
            else if (a == "--seed")
                seed = std::stoull(v);
            else if (a == "--json")
                jsonFile = v;
            else
                usage();
        } catch (const std::exception &) {
            usage();
        }
    }
    // An empty value for --copies leaves the list empty without throwing, so it is caught here.
    if (sizes.empty() || handshakes <= 0 || downSeconds < 0)
        usage();

    Json json{{"handshakes_per_second", handshakes}, {"down_seconds", downSeconds}, {"seed", seed}};
    std::ostringstream out;
    out << "Outage of " << downSeconds << " s, the server then accepting " << handshakes
        << " handshakes a second (the rest dropped)\n";
    out << cell("reconnect policy", 46) << cell("N", 8) << cell("peak/100ms", 12) << cell("after return", 14)
        << cell("all back, s", 13) << cell("refused down", 14) << "dropped after\n";
    for (int n : sizes) {
        // The policies are built again for each size, so a size gives the same figures whichever
        // other sizes are in the list.
        for (const ReconnectPolicy &policy : reconnectPolicies(seed)) {
            const OutageResult r = simulateOutage(n, handshakes, downSeconds * Second, policy);
            std::ostringstream back;
            if (r.allBackAfterReturnS >= 0)
                back << std::fixed << std::setprecision(1) << r.allBackAfterReturnS;
            else
                back << "never";
            out << cell(policy.name, 46) << cell(std::to_string(n), 8) << cell(std::to_string(r.peakPer100ms), 12)
                << cell(std::to_string(r.peakPer100msAfterReturn), 14) << cell(back.str(), 13)
                << cell(std::to_string(r.refusedWhileDown), 14) << r.droppedAfterReturn << "\n";
            // The first push_back turns the missing entry into an array. A list made only of name
            // and value pairs becomes a JSON object.
            json["outage"].push_back({{"policy", policy.name},
                                      {"copies", n},
                                      {"peak_per_100ms", r.peakPer100ms},
                                      {"peak_per_100ms_after_return", r.peakPer100msAfterReturn},
                                      {"all_back_after_return_s", r.allBackAfterReturnS},
                                      {"refused_while_down", r.refusedWhileDown},
                                      {"dropped_after_return", r.droppedAfterReturn},
                                      {"attempts", r.attempts}});
        }
    }
    if (periods) {
        out << "\nStarted (or woken) together: POSTs in the busiest second (busiest 100 ms) of the first and the next "
               "periodic check\n";
        out << cell("period scheme", 56) << cell("N", 8) << cell("first", 18) << "next\n";
    }
    // With --outage-only the loop runs over an empty list, so the JSON gets no "periods" entry at
    // all.
    for (int n : periods ? sizes : std::vector<int>{}) {
        for (const PeriodScheme &scheme : periodSchemes(seed)) {
            const PeriodResult r = simulatePeriods(n, scheme);
            out << cell(scheme.name, 56) << cell(std::to_string(n), 8)
                << cell(std::to_string(r.firstPerSecond) + " (" + std::to_string(r.firstPer100ms) + ")", 18)
                << r.nextPerSecond << " (" << r.nextPer100ms << ")\n";
            json["periods"].push_back({{"scheme", scheme.name},
                                       {"copies", n},
                                       {"first_per_second", r.firstPerSecond},
                                       {"first_per_100ms", r.firstPer100ms},
                                       {"next_per_second", r.nextPerSecond},
                                       {"next_per_100ms", r.nextPer100ms}});
        }
    }
    // The goal: 100,000 copies back within 60 s at 5,000 handshakes a second, with the program's policy.
    for (const Json &row : json["outage"])
        if (row["copies"] == 100000 && handshakes == 5000
            && row["policy"].get<std::string>().find("Pacing") != std::string::npos) {
            // The row is recognised by the word Pacing in the policy's name, so renaming the
            // policy would drop the goal from the output. The lower bound is needed because -1, a
            // fleet that never came back, would otherwise pass as under 60.
            const double back = row["all_back_after_return_s"].get<double>();
            json["goal_100000_back_within_60s"] = back >= 0 && back <= 60;
            out << "\nGoal: 100,000 copies at 5,000 handshakes/s all back within 60 s: "
                << (back >= 0 && back <= 60 ? "met" : "NOT met") << "\n";
        }
    std::cout << out.str();
    if (!jsonFile.empty())
        std::ofstream(jsonFile) << json.dump(2) << "\n";
    return 0;
}
