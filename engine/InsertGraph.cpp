/*
 * Builds each new insert graph on the message thread as a separate object, computes its delays,
 * and passes it to the audio thread through the handoff, so a graph in use is not edited. Every
 * change ends in publish, which numbers the graph and parks the modules it no longer needs under
 * that number. The audio thread swaps graphs in adopt and notes on the old one which generation
 * replaced it. releaseRetired reads that note to learn which parked modules can be freed, so it
 * has to be called regularly for memory to come back.
 */
#include "engine/InsertGraph.h"

#include <algorithm>

namespace halvek::sampler
{
// ---- Graph

Graph::Graph(int buses, int returns)
    : modules(static_cast<std::size_t>(buses + returns + 1)), counts(static_cast<std::size_t>(buses + returns + 1), 0),
      busCompensation(static_cast<std::size_t>(buses), 0), returnCompensation(static_cast<std::size_t>(returns), 0)
{
    for (auto& row : modules)
        row.fill(nullptr);
}

bool Graph::add(int node, fx::Module* module)
{
    if (node < 0 || node >= nodes() || module == nullptr)
        return false;
    int& count = counts[static_cast<std::size_t>(node)];
    if (count >= maxChain)
        return false;
    modules[static_cast<std::size_t>(node)][static_cast<std::size_t>(count++)] = module;
    return true;
}

// ---- Insert graph

InsertGraph::InsertGraph(int buses, int returns, double sampleRate, int chunkSize)
    : numBuses(buses), numReturns(returns), rate(sampleRate), chunk(chunkSize),
      returnProcessors(static_cast<std::size_t>(returns), nullptr)
{
    // Nothing renders yet, so the first graph goes straight to the audio side.
    adopted = std::make_unique<Handover>();
    adopted->graph = std::make_unique<Graph>(numBuses, numReturns);
    prepareGraph(*adopted->graph);
    latest = adopted->graph.get();
}

InsertGraph::~InsertGraph() = default;

// Does not recompute any delay: the processor's latency counts only from the next graph that goes
// through prepareGraph.
void InsertGraph::setReturnProcessor(int r, fx::Module* processor)
{
    if (r >= 0 && r < numReturns)
        returnProcessors[static_cast<std::size_t>(r)] = processor;
}

// Sums the latencies of a node's modules; a negative latency counts as 0, and an invalid node has
// none.
int InsertGraph::chainLatency(const Graph& graph, int node)
{
    if (node < 0 || node >= graph.nodes())
        return 0;
    int latency = 0;
    const auto& row = graph.modules[static_cast<std::size_t>(node)];
    for (int i = 0; i < graph.counts[static_cast<std::size_t>(node)]; ++i)
        if (row[static_cast<std::size_t>(i)] != nullptr)
            latency += std::max(0, row[static_cast<std::size_t>(i)]->latencySamples());
    return latency;
}

void InsertGraph::prepareGraph(Graph& graph) const
{
    int slowestBus = 0;
    for (int b = 0; b < numBuses; ++b)
        slowestBus = std::max(slowestBus, chainLatency(graph, b));
    // Each bus waits for the slowest one: chains of 0, 64 and 10 samples get compensations of 64,
    // 0 and 54, so all of them come out 64 samples late.
    for (int b = 0; b < numBuses; ++b)
        graph.busCompensation[static_cast<std::size_t>(b)] = std::min(maxDelay, slowestBus - chainLatency(graph, b));

    // A return's path is its processor followed by its own insert chain, so both count before the
    // returns are lined up in the same way.
    std::vector<int> returnLatency(static_cast<std::size_t>(numReturns), 0);
    int slowestReturn = 0;
    for (int r = 0; r < numReturns; ++r)
    {
        const fx::Module* processor = returnProcessors[static_cast<std::size_t>(r)];
        const int latency =
            (processor != nullptr ? std::max(0, processor->latencySamples()) : 0) + chainLatency(graph, numBuses + r);
        returnLatency[static_cast<std::size_t>(r)] = latency;
        slowestReturn = std::max(slowestReturn, latency);
    }
    for (int r = 0; r < numReturns; ++r)
        graph.returnCompensation[static_cast<std::size_t>(r)] =
            std::min(maxDelay, slowestReturn - returnLatency[static_cast<std::size_t>(r)]);

    graph.busLatency = std::min(maxDelay, slowestBus);
    graph.returnLatency = std::min(maxDelay, slowestReturn);
    graph.masterLatency = std::min(maxDelay, chainLatency(graph, numBuses + numReturns));
    // The three stages lie in series, so their latencies add up. The sum is taken in long long,
    // from the unclamped values, and limited only at the end.
    graph.totalLatency = static_cast<int>(std::min<long long>(
        maxDelay, static_cast<long long>(chainLatency(graph, numBuses + numReturns)) + slowestReturn + slowestBus));
}

void InsertGraph::installGraph(std::unique_ptr<Graph> graph, std::vector<std::unique_ptr<fx::Module>> modules)
{
    if (! graph)
        graph = std::make_unique<Graph>(numBuses, numReturns);
    // The previous modules may still be running on the audio thread, so they go to publish for
    // delayed release instead of being destroyed here.
    auto released = std::move(heldModules);
    heldModules = std::move(modules);
    publish(std::move(graph), std::move(released));
}

void InsertGraph::publish(std::unique_ptr<Graph> graph, std::vector<std::unique_ptr<fx::Module>> released)
{
    // The delays must be complete before the handover, because the audio thread may take the graph
    // as soon as it is published.
    prepareGraph(*graph);
    auto handover = std::make_unique<Handover>();
    handover->generation = ++generations;
    handover->graph = std::move(graph);
    // Taken before the handover is moved away; setChain copies its next graph from here.
    latest = handover->graph.get();
    // The batch carries the number of the first graph without these modules. Modules released with
    // generation 5 stay alive while the audio thread may still use generation 4 or older.
    if (! released.empty())
        leaving.push_back({handover->generation, std::move(released)});
    // A graph the audio thread never took comes back at once and is simply dropped.
    handoff.publish(std::move(handover));
}

void InsertGraph::removeFromChain(Graph& graph, int channel, const fx::Module* module)
{
    if (channel < 0 || channel >= graph.nodes())
        return;
    auto& row = graph.modules[static_cast<std::size_t>(channel)];
    int& count = graph.counts[static_cast<std::size_t>(channel)];
    // Moves the kept modules forward in place: removing A from A, B, A leaves B with a count of 1,
    // and the freed slots become null.
    int kept = 0;
    for (int i = 0; i < count; ++i)
        if (row[static_cast<std::size_t>(i)] != module)
            row[static_cast<std::size_t>(kept++)] = row[static_cast<std::size_t>(i)];
    for (int i = kept; i < count; ++i)
        row[static_cast<std::size_t>(i)] = nullptr;
    count = kept;
}

void InsertGraph::setChain(int channel, std::vector<InsertEntry> entries, const std::set<std::uint64_t>& moving)
{
    if (channel < 0 || channel >= numBuses + numReturns + 1)
        return;
    // Copies the table of module pointers, not the modules, so the other channels carry over
    // unchanged while the audio thread keeps reading its own graph.
    auto graph = std::make_unique<Graph>(*latest);
    std::vector<std::unique_ptr<fx::Module>> released;
    std::array<fx::Module*, maxChain> row{};
    std::set<std::uint64_t> kept;
    int placed = 0;
    for (auto& entry : entries)
    {
        if (placed >= maxChain)
            break;
        // One instance plays once per chain.
        if (kept.count(entry.id) != 0)
            continue;
        fx::Module* module = nullptr;
        if (entry.module)
        {
            if (! entry.prepared)
            {
                // Set before the module can reach the audio thread, so that its first mono run
                // starts with a jump.
                entry.module->pendingReset = true;
                entry.module->prepare(rate, chunk);
            }
            if (auto found = instances.find(entry.id); found != instances.end())
            {
                // Only a different channel needs the removal; this channel's whole row is
                // overwritten below.
                if (found->second.channel != channel)
                    removeFromChain(*graph, found->second.channel, found->second.module.get());
                // The replaced module may still be playing in an older graph, so it is released
                // with the batch and not deleted on the spot.
                released.push_back(std::move(found->second.module));
                instances.erase(found);
            }
            module = entry.module.get();
            instances[entry.id] = Instance{std::move(entry.module), channel};
        }
        else
        {
            auto found = instances.find(entry.id);
            if (found == instances.end())
                continue;
            // A move keeps the same module object, and with it its state; it only leaves the old
            // channel's row, so that the new graph does not run it twice.
            if (found->second.channel != channel)
            {
                removeFromChain(*graph, found->second.channel, found->second.module.get());
                found->second.channel = channel;
            }
            module = found->second.module.get();
        }
        row[static_cast<std::size_t>(placed++)] = module;
        kept.insert(entry.id);
    }
    graph->modules[static_cast<std::size_t>(channel)] = row;
    graph->counts[static_cast<std::size_t>(channel)] = placed;

    // Whatever still belongs to this channel but was not placed is released, including ids cut off
    // by the limit of 8. Ids in moving stay in the map under this channel, so the installation of
    // their new channel can find them.
    for (auto it = instances.begin(); it != instances.end();)
    {
        if (it->second.channel == channel && kept.count(it->first) == 0 && moving.count(it->first) == 0)
        {
            released.push_back(std::move(it->second.module));
            it = instances.erase(it);
        }
        else
            ++it;
    }
    publish(std::move(graph), std::move(released));
}

fx::Module* InsertGraph::findInstance(std::uint64_t id) const
{
    const auto found = instances.find(id);
    return found == instances.end() ? nullptr : found->second.module.get();
}

int InsertGraph::instanceChannel(std::uint64_t id) const
{
    const auto found = instances.find(id);
    return found == instances.end() ? -1 : found->second.channel;
}

void InsertGraph::releaseRetired()
{
    // The graphs that come back are destroyed here, on the message thread. If one was replaced by
    // generation 6, batches 5 and 6 can both go, even if generation 5 was never adopted.
    handoff.collectRetired([&](std::unique_ptr<Handover> gone) { reached = std::max(reached, gone->replacedBy); });
    std::erase_if(leaving, [&](const Leaving& batch) { return batch.generation <= reached; });
}

// ---- Audio thread

bool InsertGraph::adopt() noexcept
{
    // The one we leave must have somewhere to go back to.
    if (handoff.roomToRetire() == 0)
        return false;
    Handover* next = handoff.take();
    if (next == nullptr)
        return false;
    // Releasing the pointer first leaves adopted empty, so the reset below deletes nothing on the
    // audio thread. replacedBy must be written before retire, since the message thread may read
    // the handover right after.
    Handover* previous = adopted.release();
    previous->replacedBy = next->generation;
    handoff.retire(previous);
    adopted.reset(next);
    return true;
}

void InsertGraph::runChain(int node, const fx::ProcessContext& event, float* left, float* right, int n) noexcept
{
    const Graph& graph = inUse();
    const auto& row = graph.modules[static_cast<std::size_t>(node)];
    for (int i = 0; i < graph.counts[static_cast<std::size_t>(node)]; ++i)
        if (auto* module = row[static_cast<std::size_t>(i)])
            fx::runModule(*module, event, left, right, n);
}

// Tracks two facts along the chain: whether the signal is still the same on both sides, and
// whether the right buffer lags behind the left.
void InsertGraph::runMonoChain(int node, const fx::ProcessContext& event, float* left, float* right, int n) noexcept
{
    const Graph& graph = inUse();
    bool monoSoFar = true;
    bool rightStale = true;
    const auto& row = graph.modules[static_cast<std::size_t>(node)];
    for (int i = 0; i < graph.counts[static_cast<std::size_t>(node)]; ++i)
    {
        auto* module = row[static_cast<std::size_t>(i)];
        if (module == nullptr)
            continue;
        // A bypassed module skips the mono attempt and goes through runModule, as does one whose
        // processMono returns false.
        if (monoSoFar && ! module->bypassed.load(std::memory_order_relaxed))
        {
            module->context = event;
            // Changes only the module's own copy of the context, so the modules after it still see
            // the original event.
            if (module->pendingReset)
                module->context.change = fx::ProcessContext::jump;
            if (module->processMono(left, n))
            {
                // While hold is set the reset stays pending, and the next mono run starts with a
                // jump again.
                if (! module->context.hold)
                    module->pendingReset = false;
                rightStale = true;
                continue;
            }
        }
        // A stereo module needs a valid right input. The copy is skipped when the previous module
        // already wrote both sides.
        if (rightStale)
            std::copy(left, left + n, right);
        fx::runModule(*module, event, left, right, n);
        // If both sides come out identical, sample for sample, the modules that follow may run in
        // mono again.
        monoSoFar = std::equal(left, left + n, right);
        rightStale = false;
    }
}

void InsertGraph::resetModules() noexcept
{
    const Graph& graph = inUse();
    for (int node = 0; node < graph.nodes(); ++node)
        for (int i = 0; i < graph.counts[static_cast<std::size_t>(node)]; ++i)
            if (auto* module = graph.modules[static_cast<std::size_t>(node)][static_cast<std::size_t>(i)])
            {
                module->pendingReset = true;
                module->reset();
            }
    for (auto* processor : returnProcessors)
        if (processor != nullptr)
            processor->reset();
}
} // namespace halvek::sampler
