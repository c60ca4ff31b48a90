/*
 * Holds one loaded kit and lends narrow views of it to the kit surface, the insert host and the
 * mixer. A worker thread reads the deferred samples while the kit is in use, then registers it and
 * saves the load cache. Teardown has to stop and join that worker before the members go, since it
 * uses them. The views keep references or pointers into the kit, so none may be used after it.
 */
#include "kithost/LoadedKit.h"

#include "engine/Engine.h"
#include "fx/Catalogue.h"
#include "fx/Module.h"
#include "mixer/EngineMixSink.h"
#include "mixer/InsertHost.h"
#include "mixer/MixerHost.h"
#include "platform/MemoryReserve.h"
#include "platform/ThreadPriority.h"
#include "sampler/MeterBank.h"
#include "sampler/PieceSound.h"
#include "sampler/SamplePool.h"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <thread>

namespace halvek::drums
{
LoadedLiveKit::LoadedLiveKit(LoadedKit& loaded) : kit(loaded) {}

NoteTable& LoadedLiveKit::noteTable()
{
    return kit.engine->noteTable();
}

const KitModel& LoadedLiveKit::model() const
{
    return *kit.model;
}

const std::string& LoadedLiveKit::path() const
{
    return kit.path;
}

int LoadedLiveKit::defaultMapping() const
{
    return kit.nativeMap;
}

const std::vector<int>& LoadedLiveKit::variantIndexes() const
{
    return kit.variants;
}

std::vector<int> LoadedLiveKit::micBuses(int piece) const
{
    if (piece < 0 || piece >= static_cast<int>(kit.stemBuses.size()))
        return {};
    return kit.stemBuses[static_cast<std::size_t>(piece)];
}

sampler::MeterBank& LoadedLiveKit::meters()
{
    return kit.engine->meters();
}

sampler::NoteRing& LoadedLiveKit::playedNotes()
{
    return kit.engine->playedNotes();
}

fx::Module* LoadedLiveKit::effectInstance(std::uint64_t id) const
{
    return kit.engine->findInstance(id);
}

std::unique_ptr<sampler::PieceSound> LoadedLiveKit::prepare(int piece, int variant)
{
    return kit.engine->prepare(piece, variant, false);
}

UserSound LoadedLiveKit::makeUserSound(int piece, const std::string& file)
{
    return kit.engine->makeUserSound(piece, file);
}

void LoadedLiveKit::install(int piece, std::unique_ptr<sampler::PieceSound> sound)
{
    kit.engine->install(piece, std::move(sound));
}

const sampler::PieceSound* LoadedLiveKit::installedSound(int piece) const
{
    return kit.engine->installedSound(piece);
}

bool LoadedLiveKit::readingSamples() const
{
    return kit.engine->isLoading();
}

LoadedKit::LoadedKit(std::string kitPath, std::shared_ptr<const KitModel> kitModel,
                     std::unique_ptr<sampler::Engine> kitEngine)
    : path(std::move(kitPath)), model(std::move(kitModel)), engine(std::move(kitEngine))
{
    // Reads the member, as the parameter is null after the move; the engine must not be null here.
    const auto channels = static_cast<std::size_t>(engine->channelCount());
    outputs.assign(channels, std::vector<float>(static_cast<std::size_t>(engine->chunkSize()), 0.0f));
    // The pointers hold only while no channel is resized, so the buffers must keep their size from
    // here on.
    for (auto& channel : outputs)
        outputPointers.push_back(channel.data());
}

LoadedKit::~LoadedKit()
{
    // The join is needed even after loading has ended, as destroying a joinable std::thread
    // terminates the process; a kit whose worker was never started skips it.
    stopLoading();
    if (worker.joinable())
        worker.join();
}

void LoadedKit::stopLoading()
{
    // The flag goes first: if the queue were cancelled before it, runLoads could return with no
    // stop visible and the worker would register a kit whose loading was cut short.
    stopFlag.store(true, std::memory_order_release);
    if (engine != nullptr)
        engine->loadQueue().cancel();
}

void LoadedKit::startLoadWorker(int loaderThreads)
{
    // Cleared before the thread exists, so samplesSettled cannot report a finished load before it
    // runs. The worker reads path, modifiedTime and settings without a lock, so these must be set
    // before this call.
    workerDone.store(false, std::memory_order_release);
    worker = std::thread(
        [this, loaderThreads]
        {
            platform::setCurrentThreadPriority(platform::ThreadPriority::belowNormal);
            // Under a limit on the address space, the deferred sounds wait until the message thread has taken the
            // kit in (two seconds at most): the two would otherwise compete for the last of it, and the framework's
            // allocations there are unchecked. Every layer's first take is in already, so every note sounds.
            if (platform::addressSpaceLimited())
                for (int waited = 0; waited < 1000 && ! handedOver.load(std::memory_order_acquire) && ! stopRequested();
                     ++waited)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            engine->runLoads(loaderThreads);
            // The key keeps settings apart: path "a" with time 5 counts as "a|5|16384" at the
            // default preload and as "a|5|0" with whole samples in memory.
            if (! stopRequested())
                registration =
                    std::make_unique<LoadedKitRegistration>(cacheKey(path, modifiedTime, settings.preloadFrames));
            if (loadCache != nullptr)
                loadCache->save();
            // Last step, with release order, so whoever sees samplesSettled turn true also sees
            // the finished registration.
            workerDone.store(true, std::memory_order_release);
        });
}

void prewarmEffects(LoadedKit& kit, int blockSize)
{
    std::map<std::string, std::vector<std::unique_ptr<fx::Module>>> made;
    const double rate = kit.engine->sampleRate();
    for (const auto& chain : kit.model->chains)
        for (const auto& effect : chain.modules)
        {
            const auto* info = fx::findModule(effect.type);
            if (info == nullptr || info->factory == nullptr)
                continue;
            auto module = info->factory();
            module->pendingReset = true;
            module->prepare(rate, blockSize);
            made[effect.type].push_back(std::move(module));
        }
    {
        // Building and preparing come before the lock, which covers just a swap: takePrewarmed
        // gives up at once on a busy mutex, so a longer hold would cost it ready modules.
        const std::lock_guard<std::mutex> lock(kit.mutex);
        kit.prewarmed.swap(made);
    }
    // The previous modules are destroyed here, after the mutex is released.
}

std::unique_ptr<fx::Module> takePrewarmed(LoadedKit& kit, const std::string& type)
{
    const std::unique_lock<std::mutex> lock(kit.mutex, std::try_to_lock);
    if (! lock.owns_lock())
        return nullptr;
    const auto found = kit.prewarmed.find(type);
    // A list emptied by earlier takes stays in the map, and back() on it would be undefined.
    if (found == kit.prewarmed.end() || found->second.empty())
        return nullptr;
    auto module = std::move(found->second.back());
    found->second.pop_back();
    return module;
}

InsertKit insertKitOf(LoadedKit* kit)
{
    InsertKit view;
    if (kit == nullptr || kit->engine == nullptr)
        return view;
    view.engine = kit->engine.get();
    view.takePrewarmed = [kit](const std::string& type) { return takePrewarmed(*kit, type); };
    return view;
}

namespace mixer
{
MixerKit mixerKitOf(const LoadedKit& kit)
{
    MixerKit view;
    if (kit.model == nullptr || kit.engine == nullptr)
        return view;
    view.model = kit.model.get();
    view.mixState = std::make_shared<EngineMixSink>(*kit.engine);
    const auto* mix = &kit.engine->mixState();
    // Looked up at call time in the engine's mix state. A piece's microphones lie side by side:
    // firstMic 4 and micCount 3 give the buses of microphones 4, 5 and 6.
    view.micBuses = [mix](int piece)
    {
        std::vector<int> buses;
        if (piece < 0 || piece >= (int)mix->pieces.size())
            return buses;
        const auto& p = mix->pieces[(size_t)piece];
        for (int k = 0; k < p.micCount; ++k)
            buses.push_back(mix->mics[(size_t)(p.firstMic + k)].bus);
        return buses;
    };
    return view;
}
} // namespace mixer
} // namespace halvek::drums
