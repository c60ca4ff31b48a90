/*
 * Builds an engine from a kit, settings and an optional sample pool, and wires its parts together
 * by reference. The constructor checks the kit first, then builds the parts, sets the qualities,
 * attaches the engine's own player and, given a pool, prepares the pieces. The remaining functions
 * check or order calls before passing them to the parts.
 */
#include "engine/Engine.h"

#include "engine/LoadReport.h"
#include "engine/SamplePlayer.h"
#include "kits/KitModel.h"
#include "sampler/DiskStreamer.h"
#include "sampler/PieceSound.h"
#include "sampler/SamplePool.h"
#include "sampler/SincTable.h"

#include <algorithm>
#include <stdexcept>

namespace halvek::sampler
{
namespace
{
std::shared_ptr<const drums::KitModel> emptyKit()
{
    static const auto kit = std::make_shared<const drums::KitModel>();
    return kit;
}

std::uint64_t nextSerial()
{
    static std::atomic<std::uint64_t> serials{0};
    // Relaxed order is enough, as only uniqueness matters; the first serial is 1.
    return serials.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Checked before anything sized by the kit is allocated.
std::shared_ptr<const drums::KitModel> checkedKit(std::shared_ptr<const drums::KitModel> model)
{
    auto kit = model ? std::move(model) : emptyKit();
    // A stereo pair per bus and return plus the master pair: 12 buses and 4 returns give 24 + 8 +
    // 2 = 34. With no returns, 127 buses just fit 256.
    const auto channels =
        2 * static_cast<long long>(kit->buses.size()) + 2 * static_cast<long long>(kit->returns.size()) + 2;
    if (channels > Engine::maxChannels)
        throw std::runtime_error("the kit has more buses than the engine can render");
    return kit;
}

std::unique_ptr<DiskStreamer> streamerFor(const std::shared_ptr<SamplePool>& pool, const Engine::Settings& settings)
{
    if (! pool || pool->settings().headFrames < 1)
        return nullptr;
    return std::make_unique<DiskStreamer>(std::max(1, settings.streamSlots), settings.waitForDisk);
}

PiecePreparation::Settings preparationOf(const Engine::Settings& settings)
{
    return {settings.preparationThreads, settings.deferLoading, settings.naturalModel, settings.variants};
}
} // namespace

Engine::Engine() : Engine(emptyKit(), Settings{}) {}

// Members initialise in their declared order, so the streamer reads the pool before
// piecePreparation takes it. The ratio callback goes through context, which is built later, so it
// must not run before then.
Engine::Engine(std::shared_ptr<const drums::KitModel> model, Settings engineSettings, std::shared_ptr<SamplePool> pool)
    : serialNumber(nextSerial()), kit(checkedKit(std::move(model))), settings(std::move(engineSettings)),
      rate(settings.sampleRate > 0.0 ? settings.sampleRate : 48000.0),
      chunk(std::clamp(settings.blockSize, 1, maxChunk)), streamer(streamerFor(pool, settings)),
      mixerPass(*kit, rate, chunk), insertGraph(mixerPass.busCount(), mixerPass.returnCount(), rate, chunk),
      pieceTables(*kit, rate), pieceSounds(static_cast<int>(kit->pieces.size())),
      piecePreparation(*kit, rate, preparationOf(settings), std::move(pool), streamer.get(), pieceTables, pieceSounds,
                       [this](double ratio) { return sincTableFor(ratio); }),
      context(kit, rate, chunk, mixerPass, pending, pieceSounds, pieceTables, piecePreparation.loadQueue(),
              streamer.get()),
      chunkRenderer(context, pending, mixerPass, insertGraph, pieceSounds, chunk), metering(mixerPass.metering),
      notReady(context.notReady), piecesPrepared(piecePreparation.piecesPrepared),
      preparationFinished(piecePreparation.preparationFinished)
{
    SincTable::bank();
    // Comes before prepareAll, whose sinc table lookups go through the qualities held by context.
    setQualities(settings.playQuality, settings.bounceQuality, false);
    ownPlayer = std::make_unique<SamplePlayer>(context, settings.voices);
    chunkRenderer.setNotePlayer(ownPlayer.get());
    if (piecePreparation.hasPool())
        prepareAll();
}

Engine::~Engine()
{
    // Loads stop while every part still exists.
    piecePreparation.stopLoads();
    // Voices give their sounds back before any sound is freed.
    ownPlayer.reset();
}

std::int32_t Engine::diskMisses() const noexcept
{
    return streamer ? streamer->underruns() : 0;
}

std::string Engine::loadReport(const drums::KitModel& kit, int piece, const PieceSound& sound)
{
    // Qualified, since the plain name would find this member and recurse.
    return sampler::loadReport(kit, piece, sound);
}

bool Engine::audition(int trigger, int velocity) noexcept
{
    // Refused here, a bad trigger takes no queue slot.
    if (trigger < 0 || trigger >= static_cast<int>(kit->triggers.size()))
        return false;
    return chunkRenderer.audition(trigger, velocity);
}

void Engine::resetInserts() noexcept
{
    // Adopts a waiting graph first, so the reset reaches the modules of the newest one.
    if (insertGraph.adopt())
        mixerPass.graphChanged();
    insertGraph.resetModules();
}

std::size_t Engine::releaseRetired()
{
    insertGraph.releaseRetired();
    return piecePreparation.releaseRetired();
}
} // namespace halvek::sampler
