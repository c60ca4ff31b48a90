/*
 * Brackets each bulk edit for the audio thread through shared atomics. The start raises the busy
 * count and the fade time; the end judges from the age of the last audio block whether the edit
 * counts as hard or soft, then lowers the busy count.
 */
#include "state/StateChanges.h"

#include <juce_core/juce_core.h>

namespace halvek
{

StateChanges::StateChanges(State& s, AudioChangeCounters& c, Clock clock)
    : state(s), counters(c),
      now(clock ? std::move(clock) : Clock([] { return juce::Time::getMillisecondCounterHiRes(); }))
{
    fadeTimes.fill(0.02);
    state.exchangeBulkObserver(this);
}

StateChanges::~StateChanges()
{
    state.exchangeBulkObserver(nullptr);
}

void StateChanges::begin(int kind)
{
    counters.busy.fetch_add(1);
    // A kind outside the table takes the nearest entry.
    const double fade = fadeTimes[(size_t)juce::jlimit(0, (int)fadeTimes.size() - 1, kind)];
    // Raises the shared fade time to the larger value: 0.05 stays when this edit asks for 0.02.
    auto current = counters.fadeSeconds.load();
    while (current < fade && ! counters.fadeSeconds.compare_exchange_weak(current, fade))
    {
    }
}

void StateChanges::end()
{
    bool hard = false;
    if (! counters.nonRealtime.load())
    {
        const double last = counters.lastBlockMs.load();
        // With a limit of 150, a block 200 ms old gives a hard change, one 100 ms old a soft one.
        hard = last <= -1.0e17 || now() - last > counters.stallLimitMs.load();
    }
    (hard ? counters.hardChanges : counters.softChanges).fetch_add(1);
    // Lowered after the change is counted, so a reader that sees the drop also sees the count.
    counters.busy.fetch_sub(1);
}

} // namespace halvek
