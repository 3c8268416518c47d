#pragma once

#include <chrono>
#include <cstdint>
#include <random>

// The waits of the check cycle and of the messaging session, each drawn anew around its mean, so that
// the desktops of a whole municipality, started, woken or cut off together, do not come back to the
// servers together. The program draws from one generator (shared()); tests and the fleet simulation
// make their own with a seed.
//
// Every drawn wait reaches a timer through timerInterval(): the wait itself in the program, a fraction
// of it where a test runs the engine faster, so that the same draws are tested without real waits.
class Pacing
{
public:
    using Duration = std::chrono::milliseconds;

    // The mean waits.
    static constexpr Duration reconnectMean{5000};
    static constexpr Duration offlineReconnectMean{60000};
    static constexpr Duration periodMean{300000};
    // The first check after a start: the user waits for it, so it is not drawn.
    static constexpr Duration firstCheck{2000};

    explicit Pacing(std::uint64_t seed, int speedUp = 1);

    // The program's own, seeded from the system at its first use.
    static Pacing &shared();
    void reseed(std::uint64_t seed);

    // Before every reconnect attempt of the messaging session: 2.5-7.5 s.
    Duration reconnectWait();
    // The same while the system says there is no network: 45-75 s.
    Duration offlineReconnectWait();
    // The period that follows the first check after a start or a wake: 150-450 s, so that desktops
    // started or woken together spread over a whole period at once.
    Duration firstPeriod();
    // Every later period: 270-330 s, so that no phase stays locked to another for good.
    Duration period();

    // What a timer is set to for a drawn wait: the wait divided by the speed-up (1 in the program).
    std::chrono::milliseconds timerInterval(Duration wait) const;

private:
    Duration uniform(Duration low, Duration high);

    std::mt19937_64 FRandom;
    int FSpeedUp;
};
