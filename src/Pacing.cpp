/*
 * Draws each wait uniformly from one seeded generator, so a seed and an order of calls repeat the
 * same waits.
 */
#include "Pacing.h"

#include <QRandomGenerator>

// A speed-up of zero or less becomes 1, so timerInterval() never divides by zero.
Pacing::Pacing(std::uint64_t seed, int speedUp) : FRandom(seed), FSpeedUp(speedUp > 0 ? speedUp : 1)
{}

Pacing &Pacing::shared()
{
    static Pacing pacing(QRandomGenerator::system()->generate64());
    return pacing;
}

void Pacing::reseed(std::uint64_t seed)
{
    FRandom.seed(seed);
}

Pacing::Duration Pacing::uniform(Duration low, Duration high)
{
    std::uniform_int_distribution<Duration::rep> draw(low.count(), high.count());
    return Duration{draw(FRandom)};
}

Pacing::Duration Pacing::reconnectWait()
{
    // Multiplied before the integer division: 5000 * 3 / 2 gives 7500.
    return uniform(reconnectMean / 2, reconnectMean * 3 / 2);
}

Pacing::Duration Pacing::offlineReconnectWait()
{
    return uniform(offlineReconnectMean * 3 / 4, offlineReconnectMean * 5 / 4);
}

Pacing::Duration Pacing::firstPeriod()
{
    return uniform(periodMean / 2, periodMean * 3 / 2);
}

Pacing::Duration Pacing::period()
{
    return uniform(periodMean * 9 / 10, periodMean * 11 / 10);
}

std::chrono::milliseconds Pacing::timerInterval(Duration wait) const
{
    // Truncates to whole milliseconds: a wait shorter than the speed-up becomes 0.
    return wait / FSpeedUp;
}
