#include "engine/Engine.h"

#include "engine/LoadReport.h"
#include "engine/NaturalPiece.h"
#include "engine/SamplePlayer.h"
#include "kits/KitModel.h"
#include "sampler/DiskStreamer.h"
#include "sampler/PieceSound.h"
#include "sampler/SamplePool.h"
#include "sampler/SincTable.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

namespace halvek::sampler
{
namespace
{
constexpr int silenceCap = 0x40000000;
constexpr float silenceThreshold = 1e-5f;
constexpr float outputQuiet = 1e-6f;

float gainOf(float db) noexcept
{
    if (db == 0.0f)
        return 1.0f;
    if (std::isinf(db) && db < 0.0f)
        return 0.0f;
    return static_cast<float>(std::pow(10.0, static_cast<double>(db) / 20.0));
}

float peakOf(const float* samples, int n) noexcept
{
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
        peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

void addInto(float* target, const float* source, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        target[i] += source[i];
}

std::shared_ptr<const drums::KitModel> emptyKit()
{
    static const auto kit = std::make_shared<const drums::KitModel>();
    return kit;
}
} // namespace

// ---- Mix state

Engine::MixState::MixState(const drums::KitModel& kit)
    : pieces(kit.pieces.size()), buses(kit.buses.size()), pieceSendDb(kit.pieces.size() * kit.returns.size()),
      busSendDb(kit.buses.size() * kit.returns.size()), busSendPre(kit.buses.size() * kit.returns.size()),
      returnDb(kit.returns.size()), returns(static_cast<int>(kit.returns.size()))
{
    std::size_t micTotal = 0;
    for (const auto& piece : kit.pieces)
        micTotal += piece.stems.size();
    mics = std::vector<Mic>(micTotal);

    int next = 0;
    for (std::size_t p = 0; p < kit.pieces.size(); ++p)
    {
        const auto& piece = kit.pieces[p];
        pieces[p].firstMic = next;
        pieces[p].micCount = static_cast<int>(piece.stems.size());
        for (const auto& stem : piece.stems)
        {
            auto& mic = mics[static_cast<std::size_t>(next++)];
            mic.levelDb.store(storedLevel(stem.volumeDb), std::memory_order_relaxed);
            mic.polarity.store(stem.invert, std::memory_order_relaxed);
            mic.delayMs.store(std::clamp(stem.delayMs, 0.0f, 10.0f), std::memory_order_relaxed);
            mic.bus = stem.bus;
        }
    }
    for (std::size_t b = 0; b < kit.buses.size(); ++b)
        buses[b].pan.store(std::clamp(kit.buses[b].pan, -1.0f, 1.0f), std::memory_order_relaxed);
    const float off = -std::numeric_limits<float>::infinity();
    for (auto& send : pieceSendDb)
        send.store(off, std::memory_order_relaxed);
    for (auto& send : busSendDb)
        send.store(off, std::memory_order_relaxed);
    for (std::size_t r = 0; r < kit.returns.size(); ++r)
        returnDb[r].store(storedLevel(kit.returns[r].volumeDb), std::memory_order_relaxed);
}

float Engine::MixState::storedLevel(float db) noexcept
{
    return ! (db > -60.0f) ? -std::numeric_limits<float>::infinity() : db;
}

void Engine::MixState::beginWrite() noexcept
{
    if (nesting++ == 0)
        sequence.fetch_add(1, std::memory_order_acq_rel);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

void Engine::MixState::endWrite() noexcept
{
    if (nesting > 0 && --nesting == 0)
    {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        sequence.fetch_add(1, std::memory_order_acq_rel);
    }
}

// ---- Graph

Engine::Graph::Graph(int buses, int returns)
    : modules(static_cast<std::size_t>(buses + returns + 1)), counts(static_cast<std::size_t>(buses + returns + 1), 0),
      busCompensation(static_cast<std::size_t>(buses), 0), returnCompensation(static_cast<std::size_t>(returns), 0)
{
    for (auto& row : modules)
        row.fill(nullptr);
}

bool Engine::Graph::add(int node, fx::Module* module)
{
    if (node < 0 || node >= nodes() || module == nullptr)
        return false;
    int& count = counts[static_cast<std::size_t>(node)];
    if (count >= maxChain)
        return false;
    modules[static_cast<std::size_t>(node)][static_cast<std::size_t>(count++)] = module;
    return true;
}

// ---- Construction

namespace
{
std::uint64_t nextSerial()
{
    static std::atomic<std::uint64_t> serials{0};
    return serials.fetch_add(1, std::memory_order_relaxed) + 1;
}
} // namespace

Engine::Engine() : Engine(emptyKit(), Settings{}) {}

Engine::Engine(std::shared_ptr<const drums::KitModel> model, Settings engineSettings, std::shared_ptr<SamplePool> pool)
    : serialNumber(nextSerial()), kit(model ? std::move(model) : emptyKit()), settings(std::move(engineSettings)),
      rate(settings.sampleRate > 0.0 ? settings.sampleRate : 48000.0), chunk(std::max(1, settings.blockSize)),
      mix(*kit), samplePool(std::move(pool))
{
    SincTable::bank();
    setQualities(settings.playQuality, settings.bounceQuality, false);

    numBuses = static_cast<int>(kit->buses.size());
    numReturns = static_cast<int>(kit->returns.size());
    numPieces = static_cast<int>(kit->pieces.size());
    // Checked before anything sized by the kit is allocated.
    if (2 * static_cast<long long>(numBuses) + 2 * static_cast<long long>(numReturns) + 2 > maxChannels)
        throw std::runtime_error("the kit has more buses than the engine can render");
    if (samplePool && samplePool->settings().headFrames >= 1)
        streamer = std::make_unique<DiskStreamer>(std::max(1, settings.streamSlots), settings.waitForDisk);

    const auto chunkSamples = static_cast<std::size_t>(chunk);
    buses = std::vector<BusState>(static_cast<std::size_t>(numBuses));
    for (int b = 0; b < numBuses; ++b)
    {
        auto& bus = buses[static_cast<std::size_t>(b)];
        bus.stereo = kit->buses[static_cast<std::size_t>(b)].stereo;
        bus.in[0].assign(chunkSamples, 0.0f);
        bus.in[1].assign(chunkSamples, 0.0f);
    }
    returns = std::vector<ReturnState>(static_cast<std::size_t>(numReturns));
    for (auto& ret : returns)
        for (int side = 0; side < 2; ++side)
        {
            ret.in[side].assign(chunkSamples, 0.0f);
            ret.direct[side].assign(chunkSamples, 0.0f);
        }
    scratch[0].assign(chunkSamples, 0.0f);
    scratch[1].assign(chunkSamples, 0.0f);

    // Gains: microphones, piece sends, bus left/right/width, bus sends, returns, master.
    auto& g = mixGains;
    g.pieces = numPieces;
    g.buses = numBuses;
    g.sends = numReturns;
    g.micStart.resize(static_cast<std::size_t>(numPieces));
    for (int p = 0; p < numPieces; ++p)
    {
        g.micStart[static_cast<std::size_t>(p)] = g.mics;
        g.mics += static_cast<int>(kit->pieces[static_cast<std::size_t>(p)].stems.size());
    }
    const int total = g.mics + g.sends * g.pieces + 3 * g.buses + g.sends * g.buses + g.sends + 1;
    g.targets.assign(static_cast<std::size_t>(total), 0.0f);
    g.ramps.assign(static_cast<std::size_t>(total), fx::ParamRamp(0.0f));
    for (auto& ramp : g.ramps)
        ramp.prepare(rate);
    g.start.assign(static_cast<std::size_t>(total), 0.0f);
    g.slope.assign(static_cast<std::size_t>(total), 0.0f);
    g.computedPre.assign(static_cast<std::size_t>(numBuses * numReturns), 0);
    g.appliedPre.assign(static_cast<std::size_t>(numBuses * numReturns), 0);
    g.force = true;

    // Meters: master, buses, then every stem of every piece, then every piece.
    std::vector<std::pair<std::string, int>> rows;
    rows.emplace_back("master", 2);
    for (const auto& bus : kit->buses)
        rows.emplace_back("bus:" + bus.id, bus.stereo ? 2 : 1);
    for (const auto& piece : kit->pieces)
        for (const auto& stem : piece.stems)
            rows.emplace_back("stem:" + piece.id + "." + stem.id, 2);
    for (const auto& piece : kit->pieces)
        rows.emplace_back("piece:" + piece.id, 2);
    meterBank = MeterBank(rows, rate);
    const std::size_t auxRows = rows.size() - 1 - static_cast<std::size_t>(numBuses);
    auxLeft.assign(auxRows, std::vector<float>(chunkSamples, 0.0f));
    auxRight.assign(auxRows, std::vector<float>(chunkSamples, 0.0f));
    auxActive.assign(auxRows, 0);

    sounds = std::make_unique<SoundSlot[]>(static_cast<std::size_t>(std::max(1, numPieces)));

    graphOwned = std::make_unique<Graph>(numBuses, numReturns);
    prepareGraph(*graphOwned);
    published.store(graphOwned.get(), std::memory_order_release);
    graphInUse = graphOwned.get();

    buildPieceTables();
    for (auto& entry : notes)
        entry.store(-1, std::memory_order_relaxed);
    if (! kit->mappings.empty())
        selectMapping(0);
    ownPlayer = std::make_unique<SamplePlayer>(*this, settings.voices);
    notePlayer.store(ownPlayer.get(), std::memory_order_release);
    if (samplePool)
        prepareAll();
}

std::int32_t Engine::diskMisses() const noexcept
{
    return streamer ? streamer->underruns() : 0;
}

Engine::~Engine()
{
    stopping.store(true, std::memory_order_release);
    loads.cancel();
    while (loads.activeRuns() > 0)
        std::this_thread::yield();
    // Voices give their sounds back before any sound is freed.
    ownPlayer.reset();
    for (auto* sound : retiredSounds)
        delete sound;
}

void Engine::setQualities(int playQuality, int bounceQuality, bool nonRealtime)
{
    play.store(std::clamp(playQuality, 1, 3), std::memory_order_relaxed);
    bounce.store(std::clamp(bounceQuality, 1, 3), std::memory_order_relaxed);
    offline.store(nonRealtime, std::memory_order_relaxed);
    // A bounce must not lose streamed samples to the disk.
    if (streamer)
        streamer->setOffline(nonRealtime);
}

const SincTable* Engine::sincTableFor(double ratio) const
{
    const int quality = offline.load(std::memory_order_relaxed) ? bounce.load(std::memory_order_relaxed)
                                                                : play.load(std::memory_order_relaxed);
    return SincTable::pick(quality, ratio);
}

std::string Engine::loadReport(const drums::KitModel& kit, int piece, const PieceSound& sound)
{
    return sampler::loadReport(kit, piece, sound);
}

void Engine::appendLogLine(std::string line) const
{
    const std::lock_guard<std::mutex> lock(mutex);
    pendingLog.push_back(std::move(line));
}

std::vector<std::string> Engine::takeLogLines()
{
    const std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> lines;
    lines.swap(pendingLog);
    return lines;
}

// ---- Graph installation (message thread)

int Engine::chainLatency(const Graph& graph, int node)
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

void Engine::prepareGraph(Graph& graph) const
{
    int slowestBus = 0;
    for (int b = 0; b < numBuses; ++b)
        slowestBus = std::max(slowestBus, chainLatency(graph, b));
    for (int b = 0; b < numBuses; ++b)
        graph.busCompensation[static_cast<std::size_t>(b)] = std::min(maxDelay, slowestBus - chainLatency(graph, b));

    std::vector<int> returnLatency(static_cast<std::size_t>(numReturns), 0);
    int slowestReturn = 0;
    for (int r = 0; r < numReturns; ++r)
    {
        const fx::Module* processor = returns[static_cast<std::size_t>(r)].processor;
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
    graph.totalLatency = static_cast<int>(std::min<long long>(
        maxDelay, static_cast<long long>(chainLatency(graph, numBuses + numReturns)) + slowestReturn + slowestBus));
}

void Engine::installGraph(std::unique_ptr<Graph> graph, std::vector<std::unique_ptr<fx::Module>> modules)
{
    if (! graph)
        graph = std::make_unique<Graph>(numBuses, numReturns);
    auto released = std::move(heldModules);
    heldModules = std::move(modules);
    publishGraph(std::move(graph), std::move(released));
}

void Engine::publishGraph(std::unique_ptr<Graph> graph, std::vector<std::unique_ptr<fx::Module>> released)
{
    prepareGraph(*graph);
    Handover handover;
    handover.modules = std::move(released);
    published.exchange(graph.get(), std::memory_order_acq_rel);
    handover.graph = std::move(graphOwned);
    handover.generation = renders.load(std::memory_order_acquire);
    retiredGraphs.push_back(std::move(handover));
    graphOwned = std::move(graph);
}

void Engine::removeFromChain(Graph& graph, int channel, const fx::Module* module)
{
    if (channel < 0 || channel >= graph.nodes())
        return;
    auto& row = graph.modules[static_cast<std::size_t>(channel)];
    int& count = graph.counts[static_cast<std::size_t>(channel)];
    int kept = 0;
    for (int i = 0; i < count; ++i)
        if (row[static_cast<std::size_t>(i)] != module)
            row[static_cast<std::size_t>(kept++)] = row[static_cast<std::size_t>(i)];
    for (int i = kept; i < count; ++i)
        row[static_cast<std::size_t>(i)] = nullptr;
    count = kept;
}

void Engine::setChain(int channel, std::vector<InsertEntry> entries, const std::set<std::uint64_t>& moving)
{
    if (channel < 0 || channel >= numBuses + numReturns + 1)
        return;
    auto graph = std::make_unique<Graph>(*graphOwned);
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
                entry.module->pendingReset = true;
                entry.module->prepare(rate, chunk);
            }
            if (auto found = instances.find(entry.id); found != instances.end())
            {
                if (found->second.channel != channel)
                    removeFromChain(*graph, found->second.channel, found->second.module.get());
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
    publishGraph(std::move(graph), std::move(released));
}

fx::Module* Engine::findInstance(std::uint64_t id) const
{
    const auto found = instances.find(id);
    return found == instances.end() ? nullptr : found->second.module.get();
}

int Engine::instanceChannel(std::uint64_t id) const
{
    const auto found = instances.find(id);
    return found == instances.end() ? -1 : found->second.channel;
}

void Engine::setReturnProcessor(int r, fx::Module* processor)
{
    if (r >= 0 && r < numReturns)
        returns[static_cast<std::size_t>(r)].processor = processor;
}

void Engine::install(int piece, std::unique_ptr<PieceSound> sound)
{
    const int variant = sound ? sound->variant : -1;
    installPrepared(piece, std::move(sound), variant);
}

void Engine::installPrepared(int piece, std::unique_ptr<PieceSound> sound, int variant)
{
    if (piece < 0 || piece >= numPieces)
        return;
    if (sound)
        for (auto& articulation : sound->articulations)
            for (auto& alteration : articulation.alterations)
            {
                alteration.stateIndex = -1;
                for (std::size_t k = 0; k < alterationTable.size(); ++k)
                    if (alterationTable[k].piece == piece && alterationTable[k].articulation == articulation.id &&
                        alterationTable[k].alteration == alteration.id)
                    {
                        alteration.stateIndex = static_cast<std::int32_t>(k);
                        break;
                    }
            }
    installed[static_cast<std::size_t>(piece)] = sound.get();
    installedVariants[static_cast<std::size_t>(piece)] = variant;
    PieceSound* raw = sound.get();
    if (sound)
        ownedSounds.push_back(std::move(sound));
    PieceSound* previous = sounds[static_cast<std::size_t>(piece)].pending.exchange(raw, std::memory_order_acq_rel);
    if (previous != nullptr)
    {
        auto owned =
            std::find_if(ownedSounds.begin(), ownedSounds.end(), [&](const auto& s) { return s.get() == previous; });
        if (owned != ownedSounds.end())
        {
            owned->release();
            ownedSounds.erase(owned);
            retiredSounds.push_back(previous);
        }
    }
}

void Engine::releaseRetired()
{
    const std::int64_t generation = renders.load(std::memory_order_acquire);
    // A render that started before the swap may still hold the old graph until it has been counted.
    std::erase_if(retiredGraphs, [&](const Handover& h) { return h.generation < generation; });
    // The load queue reads a replaced sound's robins while a run is in progress
    // and holds pointers to them while jobs still wait for one.
    if (loads.activeRuns() > 0 || isLoading())
        return;

    std::erase_if(retiredSounds,
                  [&](PieceSound* sound)
                  {
                      if (sound->uses.value.load(std::memory_order_acquire) != 0)
                          return false;
                      for (int p = 0; p < numPieces; ++p)
                      {
                          const auto& slot = sounds[static_cast<std::size_t>(p)];
                          if (slot.inUse.load(std::memory_order_acquire) == sound ||
                              slot.pending.load(std::memory_order_acquire) == sound)
                              return false;
                      }
                      delete sound;
                      return true;
                  });
}

bool Engine::requestTrigger(int trigger, int velocity, std::int64_t time)
{
    const auto write = triggerWrite.load(std::memory_order_relaxed);
    if (write - triggerRead.load(std::memory_order_acquire) >= queueSize)
        return false;
    triggerQueue[write % queueSize] = {trigger, velocity, time};
    triggerWrite.store(write + 1, std::memory_order_release);
    return true;
}

bool Engine::requestAudition(int piece, int variant, int articulation, int alteration, int layer, int robin,
                             int velocity)
{
    const auto write = auditionWrite.load(std::memory_order_relaxed);
    if (write - auditionRead.load(std::memory_order_acquire) >= queueSize)
        return false;
    auditionQueue[write % queueSize] = {
        piece, variant, articulation, alteration, layer, std::max(0, robin), std::clamp(velocity, 1, 127)};
    auditionWrite.store(write + 1, std::memory_order_release);
    return true;
}

// ---- Mixer gains (audio thread)

void Engine::computeMixGains() noexcept
{
    auto& g = mixGains;
    const int soloedBuses = mix.soloedBuses.load(std::memory_order_relaxed);
    auto busSilenced = [&](int b)
    {
        const auto& bus = mix.buses[static_cast<std::size_t>(b)];
        return bus.mute.load(std::memory_order_relaxed) ||
               (soloedBuses > 0 && ! bus.solo.load(std::memory_order_relaxed));
    };

    for (int p = 0; p < numPieces; ++p)
    {
        const auto& piece = mix.pieces[static_cast<std::size_t>(p)];
        const bool pieceMuted = piece.mute.load(std::memory_order_relaxed);
        const bool piecePolarity = piece.polarity.load(std::memory_order_relaxed);
        const bool soloing = piece.soloedMics.load(std::memory_order_relaxed) > 0;
        const float pieceDb = piece.levelDb.load(std::memory_order_relaxed);
        bool feedsSoloedBus = false;
        for (int j = 0; j < piece.micCount; ++j)
        {
            const auto& mic = mix.mics[static_cast<std::size_t>(piece.firstMic + j)];
            float gain = 0.0f;
            if (! pieceMuted && ! mic.mute.load(std::memory_order_relaxed) &&
                ! (soloing && ! mic.solo.load(std::memory_order_relaxed)))
            {
                gain = gainOf(mic.secondLevelDb.load(std::memory_order_relaxed) +
                              mic.levelDb.load(std::memory_order_relaxed) + pieceDb +
                              mic.trimDb.load(std::memory_order_relaxed));
                if (piecePolarity != mic.polarity.load(std::memory_order_relaxed))
                    gain = -gain;
            }
            g.targets[static_cast<std::size_t>(g.mic(p, j))] = gain;
            if (mic.bus >= 0 && mic.bus < numBuses &&
                mix.buses[static_cast<std::size_t>(mic.bus)].solo.load(std::memory_order_relaxed))
                feedsSoloedBus = true;
        }
        for (int r = 0; r < numReturns; ++r)
        {
            const float db =
                mix.pieceSendDb[static_cast<std::size_t>(p * numReturns + r)].load(std::memory_order_relaxed);
            g.targets[static_cast<std::size_t>(g.pieceSend(p, r))] =
                (soloedBuses > 0 && ! feedsSoloedBus) ? 0.0f : gainOf(db);
        }
    }

    for (int b = 0; b < numBuses; ++b)
    {
        const auto& bus = mix.buses[static_cast<std::size_t>(b)];
        const bool silenced = busSilenced(b);
        const float a = silenced ? 0.0f : gainOf(bus.levelDb.load(std::memory_order_relaxed));
        const float pan = std::clamp(bus.pan.load(std::memory_order_relaxed), -1.0f, 1.0f);
        float left = a, right = a;
        if (bus.balancePan.load(std::memory_order_relaxed))
        {
            left = a * (pan > 0.0f ? 1.0f - pan : 1.0f);
            right = a * (pan < 0.0f ? pan + 1.0f : 1.0f);
        }
        else if (pan != 0.0f)
        {
            const double angle = (static_cast<double>(pan) + 1.0) * 3.14159265358979323846 / 4.0;
            left = static_cast<float>(a * std::sqrt(2.0) * std::cos(angle));
            right = static_cast<float>(a * std::sqrt(2.0) * std::sin(angle));
        }
        g.targets[static_cast<std::size_t>(g.busLeft(b))] = left;
        g.targets[static_cast<std::size_t>(g.busRight(b))] = right;
        g.targets[static_cast<std::size_t>(g.busWidth(b))] = bus.width.load(std::memory_order_relaxed);
        for (int r = 0; r < numReturns; ++r)
        {
            const auto k = static_cast<std::size_t>(b * numReturns + r);
            const bool pre = mix.busSendPre[k].load(std::memory_order_relaxed);
            g.computedPre[k] = pre ? 1 : 0;
            g.targets[static_cast<std::size_t>(g.busSend(b, r))] =
                (pre && silenced) ? 0.0f : gainOf(mix.busSendDb[k].load(std::memory_order_relaxed));
        }
    }
    for (int r = 0; r < numReturns; ++r)
        g.targets[static_cast<std::size_t>(g.returnGain(r))] =
            gainOf(mix.returnDb[static_cast<std::size_t>(r)].load(std::memory_order_relaxed));
    g.targets[static_cast<std::size_t>(g.master())] = gainOf(mix.masterDb.load(std::memory_order_relaxed));
}

bool Engine::readMixState() noexcept
{
    const auto before = mix.sequence.load(std::memory_order_acquire);
    if ((before & 1u) != 0)
        return false;
    computeMixGains();
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return mix.sequence.load(std::memory_order_relaxed) == before;
}

void Engine::applyGainChanges(const fx::ProcessContext& event, bool snap) noexcept
{
    auto& g = mixGains;
    const bool all = snap || g.force || g.applyAtOnce || event.change == fx::ProcessContext::jump;
    g.force = false;
    g.applyAtOnce = false;
    for (int i = 0; i < g.count(); ++i)
    {
        auto& ramp = g.ramps[static_cast<std::size_t>(i)];
        const float target = g.targets[static_cast<std::size_t>(i)];
        if (all)
            ramp.jump(target);
        else
            ramp.set(target, event);
    }
    for (std::size_t k = 0; k < g.computedPre.size(); ++k)
        if (g.computedPre[k] != g.appliedPre[k])
        {
            g.appliedPre[k] = g.computedPre[k];
            const int gain =
                g.busSend(static_cast<int>(k) / std::max(1, numReturns), static_cast<int>(k) % std::max(1, numReturns));
            g.ramps[static_cast<std::size_t>(gain)].jump(g.targets[static_cast<std::size_t>(gain)]);
        }
}

void Engine::snapGains() noexcept
{
    if (mixGains.force)
    {
        computeMixGains();
        fx::ProcessContext once;
        once.change = fx::ProcessContext::jump;
        applyGainChanges(once, false);
    }
    consistent = false;
    change = fx::ProcessContext{};
    change.hold = true;
}

bool Engine::beginParameters() noexcept
{
    takenByProcessor = true;
    if (mix.applyAtOnce.exchange(false, std::memory_order_acq_rel))
        mixGains.applyAtOnce = true;
    consistent = readMixState();
    if (! consistent)
        snapGains();
    return consistent;
}

void Engine::acceptParameters(const fx::ProcessContext& event) noexcept
{
    if (consistent)
        applyGainChanges(event, silentLast);
    consistent = false;
    change = event;
}

void Engine::startChunkRamps(int n) noexcept
{
    auto& g = mixGains;
    const float length = static_cast<float>(std::max(1, n));
    for (int i = 0; i < g.count(); ++i)
    {
        auto& ramp = g.ramps[static_cast<std::size_t>(i)];
        const float s = ramp.current;
        const float e = ramp.advance(n);
        g.start[static_cast<std::size_t>(i)] = s;
        g.slope[static_cast<std::size_t>(i)] = (e - s) / length;
    }
}

// ---- Render (audio thread)

void Engine::setBusToMaster(int b, bool toMaster) noexcept
{
    if (b >= 0 && b < numBuses)
        buses[static_cast<std::size_t>(b)].toMaster = toMaster;
}

void Engine::setReturnToMaster(int r, bool toMaster) noexcept
{
    if (r >= 0 && r < numReturns)
        returns[static_cast<std::size_t>(r)].toMaster = toMaster;
}

float* Engine::busInput(int b, int side) noexcept
{
    return buses[static_cast<std::size_t>(b)].in[side & 1].data();
}

void Engine::markBusInput(int b) noexcept
{
    if (b >= 0 && b < numBuses)
        buses[static_cast<std::size_t>(b)].hadInput = true;
}

float* Engine::returnDirectSend(int r, int side) noexcept
{
    return returns[static_cast<std::size_t>(r)].direct[side & 1].data();
}

bool Engine::schedule(const NoteEvent& event) noexcept
{
    if (pending >= maxPending)
        return false;
    pendingEvents[static_cast<std::size_t>(pending++)] = event;
    return true;
}

void Engine::releasePending(int note) noexcept
{
    for (int k = 0; k < pending; ++k)
        if (pendingEvents[static_cast<std::size_t>(k)].note == note)
            pendingEvents[static_cast<std::size_t>(k)].released = true;
}

PieceSound* Engine::currentSound(int piece) const noexcept
{
    return piece >= 0 && piece < numPieces ? sounds[static_cast<std::size_t>(piece)].current : nullptr;
}

float* Engine::meterInput(int row, int side) noexcept
{
    if (row < 0 || row >= static_cast<int>(auxActive.size()) || auxActive[static_cast<std::size_t>(row)] == 0)
        return nullptr;
    return (side == 0 ? auxLeft : auxRight)[static_cast<std::size_t>(row)].data();
}

void Engine::stopAllVoices() noexcept
{
    if (auto* p = notePlayer.load(std::memory_order_acquire))
        p->stopAll(*this);
    pending = 0;
}

void Engine::resetInserts() noexcept
{
    const Graph* graph = published.load(std::memory_order_acquire);
    if (graph != nullptr)
        for (int node = 0; node < graph->nodes(); ++node)
            for (int i = 0; i < graph->counts[static_cast<std::size_t>(node)]; ++i)
                if (auto* module = graph->modules[static_cast<std::size_t>(node)][static_cast<std::size_t>(i)])
                {
                    module->pendingReset = true;
                    module->reset();
                }
    for (auto& ret : returns)
        if (ret.processor != nullptr)
            ret.processor->reset();
}

int Engine::activeVoices() const noexcept
{
    const auto* p = notePlayer.load(std::memory_order_acquire);
    return p != nullptr ? p->activeVoices() : 0;
}

void Engine::render(const drums::BlockEvent* events, int eventCount, float* const* channels, int numSamples) noexcept
{
    Graph* next = published.load(std::memory_order_acquire);
    if (next != graphInUse)
    {
        graphInUse = next;
        for (auto& bus : buses)
            bus.outputSilence = 0;
    }
    player = notePlayer.load(std::memory_order_acquire);

    const int channelTotal = std::min(channelCount(), maxChannels);
    float* advanced[maxChannels];
    int first = 0;
    for (int s = 0; s < numSamples; s += chunk)
    {
        const int length = std::min(chunk, numSamples - s);
        int last = first;
        while (last < eventCount && events[last].offset < s + length)
            ++last;
        for (int c = 0; c < channelTotal; ++c)
            advanced[c] = channels[c] + s;
        renderChunk(events + first, last - first, s, advanced, length);
        first = last;
    }
    renders.fetch_add(1, std::memory_order_acq_rel);
}

void Engine::takeSounds() noexcept
{
    for (int i = 0; i < numPieces; ++i)
    {
        auto& slot = sounds[static_cast<std::size_t>(i)];
        PieceSound* p = slot.pending.load(std::memory_order_acquire);
        for (;;)
        {
            slot.inUse.exchange(p, std::memory_order_acq_rel);
            PieceSound* again = slot.pending.load(std::memory_order_acquire);
            if (again == p)
                break;
            p = again;
        }
        slot.current = slot.lastSeen = p;
    }
}

void Engine::takeRequests() noexcept
{
    auto write = triggerWrite.load(std::memory_order_acquire);
    for (auto read = triggerRead.load(std::memory_order_relaxed); read != write; ++read)
    {
        const auto request = triggerQueue[read % queueSize];
        if (player != nullptr)
            player->dispatchTrigger(*this, request.trigger, request.velocity, std::max(sampleClock, request.time));
        triggerRead.store(read + 1, std::memory_order_release);
    }

    write = auditionWrite.load(std::memory_order_acquire);
    for (auto read = auditionRead.load(std::memory_order_relaxed); read != write; ++read)
    {
        const auto request = auditionQueue[read % queueSize];
        auditionRead.store(read + 1, std::memory_order_release);
        if (request.piece < 0 || request.piece >= numPieces)
            continue;
        const PieceSound* sound = sounds[static_cast<std::size_t>(request.piece)].current;
        if (sound == nullptr || (request.variant >= 0 && request.variant != sound->variant) || pending >= maxPending)
            continue;
        if (request.articulation < 0 || request.articulation >= static_cast<int>(sound->articulations.size()))
            continue;
        const auto& articulation = sound->articulations[static_cast<std::size_t>(request.articulation)];
        if (request.alteration < 0 || request.alteration >= static_cast<int>(articulation.alterations.size()))
            continue;
        NoteEvent event;
        event.due = sampleClock;
        event.piece = request.piece;
        event.articulation = request.articulation;
        event.alteration = request.alteration;
        event.layer = request.layer;
        event.robin = request.robin;
        event.velocity = request.velocity;
        event.gainDb = 0.0f;
        event.history = true;
        event.note = -1;
        schedule(event);
    }
}

void Engine::renderChunk(const drums::BlockEvent* events, int eventCount, int timeBase, float* const* channels,
                         int n) noexcept
{
    startChunkRamps(n);
    takeSounds();

    const auto samples = static_cast<std::size_t>(n);
    for (auto& bus : buses)
    {
        std::fill_n(bus.in[0].begin(), samples, 0.0f);
        std::fill_n(bus.in[1].begin(), samples, 0.0f);
    }
    for (auto& ret : returns)
    {
        std::fill_n(ret.direct[0].begin(), samples, 0.0f);
        std::fill_n(ret.direct[1].begin(), samples, 0.0f);
    }
    const bool meteringOn = metering.load(std::memory_order_relaxed);
    for (std::size_t k = 0; k < auxActive.size(); ++k)
    {
        const int row = 1 + numBuses + static_cast<int>(k);
        auxActive[k] = meteringOn && meterBank.row(row).watchers.load(std::memory_order_relaxed) > 0 ? 1 : 0;
        if (auxActive[k] != 0)
        {
            std::fill_n(auxLeft[k].begin(), samples, 0.0f);
            std::fill_n(auxRight[k].begin(), samples, 0.0f);
        }
    }

    takeRequests();
    if (player != nullptr)
        player->continueRolls(*this, sampleClock + n);

    int next = 0;
    int d = 0;
    while (d < n)
    {
        while (next < eventCount && events[next].offset - timeBase <= d)
        {
            if (player != nullptr)
                player->midi(*this, events[next], sampleClock + d);
            ++next;
        }
        for (int k = 0; k < pending;)
        {
            if (pendingEvents[static_cast<std::size_t>(k)].due <= sampleClock + d)
            {
                const NoteEvent event = pendingEvents[static_cast<std::size_t>(k)];
                std::move(pendingEvents.begin() + k + 1, pendingEvents.begin() + pending, pendingEvents.begin() + k);
                --pending;
                if (player != nullptr)
                    player->play(*this, event);
            }
            else
                ++k;
        }
        int stop = next < eventCount ? std::clamp(events[next].offset - timeBase, d + 1, n) : n;
        for (int k = 0; k < pending; ++k)
        {
            const std::int64_t due = pendingEvents[static_cast<std::size_t>(k)].due - sampleClock;
            if (due > d && due < stop)
                stop = static_cast<int>(due);
        }
        renderSegment(d, stop - d);
        d = stop;
    }

    mixOutputs(channels, n);

    change.change = fx::ProcessContext::own;
    change.fadeSamples = 0;
    change.fadeSerial = 0;

    bool silent = true;
    const int channelTotal = std::min(channelCount(), maxChannels);
    for (int c = 0; c < channelTotal && silent; ++c)
        for (int i = 0; i < n; ++i)
            if (! (std::fabs(channels[c][i]) < silenceThreshold))
            {
                silent = false;
                break;
            }
    silentLast = silent;

    if (meteringOn)
    {
        meterBank.measure(0, channels[masterChannel()], channels[masterChannel() + 1], n);
        for (std::size_t k = 0; k < auxActive.size(); ++k)
            if (auxActive[k] != 0)
                meterBank.measure(1 + numBuses + static_cast<int>(k), auxLeft[k].data(), auxRight[k].data(), n);
    }

    sampleClock += n;
    publishedClock.store(sampleClock, std::memory_order_relaxed);
}

void Engine::renderSegment(int start, int length) noexcept
{
    if (length <= 0 || player == nullptr)
        return;
    player->renderSegment(*this, start, length);
}

// ---- Mixer pass

bool Engine::busWouldRun(int b, const Graph& graph) const noexcept
{
    const auto& bus = buses[static_cast<std::size_t>(b)];
    const bool hasInserts = graph.counts[static_cast<std::size_t>(b)] > 0;
    const long long window = static_cast<long long>(graph.busCompensation[static_cast<std::size_t>(b)]) +
                             graph.returnLatency + graph.masterLatency + chunk;
    return (hasInserts && bus.outputSilence <= static_cast<int>(rate * 5.0)) || bus.inputSilence <= window;
}

void Engine::runChain(const Graph& graph, int node, const fx::ProcessContext& event, float* left, float* right,
                      int n) noexcept
{
    const auto& row = graph.modules[static_cast<std::size_t>(node)];
    for (int i = 0; i < graph.counts[static_cast<std::size_t>(node)]; ++i)
        if (auto* module = row[static_cast<std::size_t>(i)])
            fx::runModule(*module, event, left, right, n);
}

void Engine::runMonoChain(const Graph& graph, int node, const fx::ProcessContext& event, float* left, float* right,
                          int n) noexcept
{
    bool monoSoFar = true;
    bool rightStale = true;
    const auto& row = graph.modules[static_cast<std::size_t>(node)];
    for (int i = 0; i < graph.counts[static_cast<std::size_t>(node)]; ++i)
    {
        auto* module = row[static_cast<std::size_t>(i)];
        if (module == nullptr)
            continue;
        if (monoSoFar && ! module->bypassed.load(std::memory_order_relaxed))
        {
            module->context = event;
            if (module->pendingReset)
                module->context.change = fx::ProcessContext::jump;
            if (module->processMono(left, n))
            {
                if (! module->context.hold)
                    module->pendingReset = false;
                rightStale = true;
                continue;
            }
        }
        if (rightStale)
            std::copy(left, left + n, right);
        fx::runModule(*module, event, left, right, n);
        monoSoFar = std::equal(left, left + n, right);
        rightStale = false;
    }
}

void Engine::mixOutputs(float* const* channels, int n) noexcept
{
    const Graph& graph = *graphInUse;
    const auto& g = mixGains;
    float* masterL = channels[masterChannel()];
    float* masterR = channels[masterChannel() + 1];
    std::fill_n(masterL, n, 0.0f);
    std::fill_n(masterR, n, 0.0f);
    const bool meteringOn = metering.load(std::memory_order_relaxed);

    for (int b = 0; b < numBuses; ++b)
    {
        auto& bus = buses[static_cast<std::size_t>(b)];
        float* outL = channels[2 * b];
        float* outR = channels[2 * b + 1];
        const bool had = bus.hadInput;
        bus.hadInput = false;
        if (had)
            bus.inputSilence = bus.outputSilence = 0;
        else
            bus.inputSilence =
                static_cast<int>(std::min<long long>(static_cast<long long>(bus.inputSilence) + n, silenceCap));

        const bool hasInserts = graph.counts[static_cast<std::size_t>(b)] > 0;
        if (! had && ! busWouldRun(b, graph))
        {
            std::fill_n(outL, n, 0.0f);
            std::fill_n(outR, n, 0.0f);
            bus.skipped = true;
            if (meteringOn)
                meterBank.measure(b + 1, outL, outR, n);
            continue;
        }

        float* left = bus.in[0].data();
        float* right = bus.in[1].data();
        const int width = g.busWidth(b);
        if (bus.stereo && ! g.constantly(width, 1.0f))
            for (int i = 0; i < n; ++i)
            {
                const float w = g.at(width, i);
                const float a = (1.0f - w) * 0.5f, c = (1.0f + w) * 0.5f;
                const float l = left[i], r = right[i];
                left[i] = c * l + a * r;
                right[i] = a * l + c * r;
            }

        if (hasInserts)
        {
            fx::ProcessContext event = change;
            if (bus.skipped)
            {
                event.change = fx::ProcessContext::jump;
                event.fadeSamples = 0;
                event.fadeSerial = 0;
                event.prepareSerial = 0;
            }
            if (bus.stereo)
                runChain(graph, b, event, left, right, n);
            else
                runMonoChain(graph, b, event, left, right, n);
            if (! event.hold)
                bus.skipped = false;
            float peak = peakOf(left, n);
            if (bus.stereo)
                peak = std::max(peak, peakOf(right, n));
            if (! had && peak < outputQuiet)
                bus.outputSilence =
                    static_cast<int>(std::min<long long>(static_cast<long long>(bus.outputSilence) + n, silenceCap));
            else
                bus.outputSilence = 0;
        }

        bus.compensation[0].process(left, n, graph.busCompensation[static_cast<std::size_t>(b)]);
        bus.compensation[1].process(right, n, bus.stereo ? graph.busCompensation[static_cast<std::size_t>(b)] : 0);
        const float* rightSource = bus.stereo ? right : left;

        const int gl = g.busLeft(b), gr = g.busRight(b);
        for (int i = 0; i < n; ++i)
        {
            outL[i] = g.at(gl, i) * left[i];
            outR[i] = g.at(gr, i) * rightSource[i];
        }
        if (graph.returnLatency == 0 && bus.toMaster)
        {
            addInto(masterL, outL, n);
            addInto(masterR, outR, n);
        }
        if (meteringOn)
            meterBank.measure(b + 1, left, rightSource, n);

        for (int r = 0; r < numReturns; ++r)
        {
            const int gs = g.busSend(b, r);
            if (g.slope[static_cast<std::size_t>(gs)] == 0.0f && g.start[static_cast<std::size_t>(gs)] == 0.0f)
                continue;
            auto& ret = returns[static_cast<std::size_t>(r)];
            const bool pre = g.appliedPre[static_cast<std::size_t>(b * numReturns + r)] != 0;
            const float* sl = pre ? left : outL;
            const float* sr = pre ? rightSource : outR;
            for (int i = 0; i < n; ++i)
            {
                const float k = g.at(gs, i);
                ret.in[0][static_cast<std::size_t>(i)] += k * sl[i];
                ret.in[1][static_cast<std::size_t>(i)] += k * sr[i];
            }
        }

        bus.returnPath[0].process(outL, n, graph.returnLatency);
        bus.returnPath[1].process(outR, n, graph.returnLatency);
        if (graph.returnLatency != 0 && bus.toMaster)
        {
            addInto(masterL, outL, n);
            addInto(masterR, outR, n);
        }
    }

    for (int r = 0; r < numReturns; ++r)
    {
        auto& ret = returns[static_cast<std::size_t>(r)];
        float* inL = ret.in[0].data();
        float* inR = ret.in[1].data();
        for (int side = 0; side < 2; ++side)
        {
            float* direct = ret.direct[side].data();
            auto& line = ret.preDelay[side];
            if (graph.busLatency > 0)
                line.process(direct, n, std::min(line.size() - 1, graph.busLatency));
            else
                line.write(direct, n);
            addInto(ret.in[side].data(), direct, n);
        }
        if (ret.processor != nullptr)
            ret.processor->process(inL, inR, n);
        runChain(graph, numBuses + r, change, inL, inR, n);
        const int compensation = graph.returnCompensation[static_cast<std::size_t>(r)];
        ret.compensation[0].process(inL, n, compensation);
        ret.compensation[1].process(inR, n, compensation);
        float* outL = channels[returnChannel(r)];
        float* outR = channels[returnChannel(r) + 1];
        const int gain = g.returnGain(r);
        for (int i = 0; i < n; ++i)
        {
            const float k = g.at(gain, i);
            outL[i] = k * inL[i];
            outR[i] = k * inR[i];
        }
        if (ret.toMaster)
        {
            addInto(masterL, outL, n);
            addInto(masterR, outR, n);
        }
        std::fill_n(inL, n, 0.0f);
        std::fill_n(inR, n, 0.0f);
    }

    runChain(graph, numBuses + numReturns, change, masterL, masterR, n);

    for (int b = 0; b < numBuses; ++b)
        if (busWouldRun(b, graph))
        {
            auto& bus = buses[static_cast<std::size_t>(b)];
            bus.alignment[0].process(channels[2 * b], n, graph.masterLatency);
            bus.alignment[1].process(channels[2 * b + 1], n, graph.masterLatency);
        }
    for (int r = 0; r < numReturns; ++r)
    {
        auto& ret = returns[static_cast<std::size_t>(r)];
        ret.alignment[0].process(channels[returnChannel(r)], n, graph.masterLatency);
        ret.alignment[1].process(channels[returnChannel(r) + 1], n, graph.masterLatency);
    }

    const int master = g.master();
    if (! g.constantly(master, 1.0f))
        for (int i = 0; i < n; ++i)
        {
            const float k = g.at(master, i);
            masterL[i] *= k;
            masterR[i] *= k;
        }
}
} // namespace halvek::sampler
