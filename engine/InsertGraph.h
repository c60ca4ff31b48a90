#pragma once

#include "fx/Module.h"
#include "platform/Handoff.h"
#include "sampler/DelayLine.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace halvek::sampler
{
// The insert graph: per mixer channel (buses, then returns, then master) up
// to 8 modules, plus the delays that line the paths up. Not owning.
struct Graph
{
    static constexpr int maxChain = 8;

    std::vector<std::array<fx::Module*, maxChain>> modules;
    std::vector<int> counts;
    std::vector<int> busCompensation;
    std::vector<int> returnCompensation;
    int busLatency = 0;    // the slowest bus chain; direct sends are pre-delayed by it
    int returnLatency = 0; // the slowest return path; bus outputs are delayed by it
    int masterLatency = 0; // the master chain; separate outputs are delayed by it
    int totalLatency = 0;  // at most DelayLine::maxDelay

    Graph() = default;
    Graph(int buses, int returns);
    int nodes() const noexcept { return static_cast<int>(counts.size()); }
    // Appends a module to a node; false when the node already holds 8.
    bool add(int node, fx::Module* module);
};

// One installed graph on its way to the audio thread and back: the graph, the generation it was installed
// as, and, once the audio thread has moved past it, the generation that replaced it there.
struct Handover
{
    std::unique_ptr<Graph> graph;
    std::int64_t generation = 0;
    std::int64_t replacedBy = 0; // written by the audio thread before it gives the handover back
};

// One insert of a chain to install: its instance id and, for a new instance, the module (which passes to the
// engine) and whether it is prepared already.
struct InsertEntry
{
    std::uint64_t id = 0;
    std::unique_ptr<fx::Module> module;
    bool prepared = false;
};

// The insert graph of one engine: the chains of every mixer channel, the return processors, the insert
// instances by id, and the hand-over of each new graph to the audio thread, which takes it over and gives
// the one it leaves back; modules that left a chain are freed once the audio thread has moved past every
// graph that used them.
// Thread contract: building, installing and releasing on the message thread; adopt, inUse, runChain,
// runMonoChain and resetModules on the audio thread, or on the message thread while nothing renders.
class InsertGraph
{
public:
    static constexpr int maxChain = Graph::maxChain;
    static constexpr int maxDelay = DelayLine::maxDelay;

    InsertGraph(int buses, int returns, double sampleRate, int chunkSize);
    ~InsertGraph();

    InsertGraph(const InsertGraph&) = delete;
    InsertGraph& operator=(const InsertGraph&) = delete;

    // ---- Message thread
    // The return processor of a return (non-owning; the loaded kit owns it).
    void setReturnProcessor(int r, fx::Module* processor);
    // Computes the graph's delays from its modules' latencies and the return processors'.
    void prepareGraph(Graph& graph) const;
    static int chainLatency(const Graph& graph, int node);
    // Publishes a graph; the modules it uses move into the engine, the previous ones wait until the audio
    // thread is past the graphs that used them.
    void installGraph(std::unique_ptr<Graph> graph, std::vector<std::unique_ptr<fx::Module>> modules);
    // Installs the chain of mixer channel `channel` (buses, then returns, then the master) into a copy of the
    // latest graph and publishes it: kept ids keep their module (also when it moves from another channel), a new
    // module for a known id replaces the old one, at most 8 modules are placed, entries with unknown ids and no
    // module are skipped, and the modules that left the channel are freed once the audio thread is past them.
    // Invalid channels change nothing. Ids in `moving` that leave this channel stay with the engine, unplaced, for
    // the installation of the channel they move to; a later installation of this channel frees them if they stayed.
    void setChain(int channel, std::vector<InsertEntry> entries, const std::set<std::uint64_t>& moving = {});
    // The module installed under an instance id; null when none.
    fx::Module* findInstance(std::uint64_t id) const;
    // The mixer channel an instance sits in; -1 when none.
    int instanceChannel(std::uint64_t id) const;
    // The graph installed last.
    const Graph& ownedGraph() const noexcept { return *latest; }
    // Frees the graphs the audio thread gave back and the modules no graph it may still use holds.
    void releaseRetired();

    // ---- Audio thread
    // Takes over a newly installed graph, giving the previous one back; true when the graph changed.
    bool adopt() noexcept;
    const Graph& inUse() const noexcept { return *adopted->graph; }
    fx::Module* returnProcessor(int r) const noexcept { return returnProcessors[static_cast<std::size_t>(r)]; }
    // Runs the modules of a node of the graph in use over a stereo pair.
    void runChain(int node, const fx::ProcessContext& event, float* left, float* right, int n) noexcept;
    // The same for a mono bus: modules that can stay mono run on the left channel only, until one needs both.
    void runMonoChain(int node, const fx::ProcessContext& event, float* left, float* right, int n) noexcept;
    // Resets every module of the graph in use and every return processor.
    void resetModules() noexcept;

private:
    struct Instance
    {
        std::unique_ptr<fx::Module> module;
        int channel = 0;
    };
    // Modules that left the graph at a generation: free once the audio thread uses that generation or a later one.
    struct Leaving
    {
        std::int64_t generation = 0;
        std::vector<std::unique_ptr<fx::Module>> modules;
    };

    void publish(std::unique_ptr<Graph> graph, std::vector<std::unique_ptr<fx::Module>> released);
    // Removes every occurrence of a module from a channel's list, keeping the order of the others.
    static void removeFromChain(Graph& graph, int channel, const fx::Module* module);

    const int numBuses, numReturns;
    const double rate;
    const int chunk;
    std::vector<fx::Module*> returnProcessors;

    // Message thread.
    std::map<std::uint64_t, Instance> instances;
    std::vector<std::unique_ptr<fx::Module>> heldModules;
    std::vector<Leaving> leaving;
    const Graph* latest = nullptr;
    std::int64_t generations = 0;
    std::int64_t reached = 0; // the audio thread has used this generation or a later one

    platform::Handoff<Handover> handoff;
    std::unique_ptr<Handover> adopted; // the audio thread's
};
} // namespace halvek::sampler
