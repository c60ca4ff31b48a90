/*
 * Turns a load job into a LoadedKit, or into null with an error text. The path runs from the kit
 * description through sample lookup and the choice of variants to the pool and engine, then to the
 * return effects, and last to reading the first takes and starting the load worker. That order
 * matters: the model becomes const and shared before the engine is made, and the kit is handed out
 * only when its first takes are in. The smaller functions answer single questions for the build,
 * such as which files are missing or which bus a stem goes to.
 */
#include "kithost/KitLoad.h"

#include "engine/Engine.h"
#include "fx/Module.h"
#include "kits/KitDocument.h"
#include "kits/KitOptions.h"
#include "kits/KitReader.h"
#include "platform/FileFacts.h"
#include "platform/FileHelpers.h"
#include "platform/Files.h"
#include "platform/MemoryReserve.h"
#include "platform/UsableCores.h"
#include "sampler/KitFile.h"
#include "sampler/SamplesFile.h"
#include "sampler/SharedSamples.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace halvek::drums
{
namespace
{
bool endsWithNoCase(const std::string& text, const std::string& tail)
{
    if (text.size() < tail.size())
        return false;
    return std::equal(tail.begin(), tail.end(), text.end() - static_cast<std::ptrdiff_t>(tail.size()),
                      [](char a, char b)
                      { return juce::CharacterFunctions::toLowerCase(a) == juce::CharacterFunctions::toLowerCase(b); });
}

bool isOverheadOrRoom(const KitModel& kit, const KitStem& stem)
{
    if (stem.bus < 0 || stem.bus >= static_cast<int>(kit.buses.size()))
        return false;
    const std::string& id = kit.buses[static_cast<std::size_t>(stem.bus)].id;
    return id == "oh" || id == "room";
}

// Returns null with error filled in when the samples are not found; other failures leave as
// exceptions, which makeLoadedKit turns into text.
std::unique_ptr<LoadedKit> buildKit(const KitLoadJob& job, std::string& error, const KitLoadOutputs& out)
{
    // Taken before the description is read, so a file rewritten during the load leaves the kit
    // with the older time.
    const std::int64_t modifiedTime = kitModifiedTime(job.path);
    juce::var options = readKitOptions(job.path);
    const bool hasGrooves = kitFileHasGrooves(job.path);

    const LocateSamples locate = [&job](const sampler::SampleSource& source, const std::string& expected)
    { return job.locator.resolve(source, expected); };
    KitModel parsed;
    if (isCustomKit(loadJsonFile(job.path)))
    {
        const KitResolver resolve = [&job](const std::string& name, const std::string&)
        {
            const auto it = job.kitIndex.find(name);
            return it == job.kitIndex.end() ? std::string() : it->second;
        };
        parsed = readCustomKit(job.path, resolve, locate);
    }
    else
    {
        parsed = readKit(job.path, locate);
    }

    if (! parsed.samplesFound)
    {
        if (out.missingStore != nullptr)
        {
            out.missingStore->kitPath = job.path;
            out.missingStore->displayName = parsed.sampleSource.name.empty() ? parsed.name : parsed.sampleSource.name;
            out.missingStore->sourceKey = sampleSourceKey(parsed.sampleSource);
            out.missingStore->source = parsed.sampleSource;
        }
        error = "The samples for " + parsed.name + " were not found (" + parsed.samplesPath + ")";
        return nullptr;
    }

    // Changes to the model belong before the move into the shared const model below; from there on
    // parsed is moved from and must not be read.
    parsed.bindCurveKeys();
    std::vector<int> variants = chooseVariants(parsed, startVariantText(job.start, options));
    const std::size_t pieces = parsed.pieces.size();
    // Fills up to one number per piece, so variants[p] is valid in the loop below. For three
    // pieces, {0, 2} becomes {0, 2, -1}, and the -1 adds no files to the total.
    variants.resize(pieces, -1);

    if (out.filesToLoad != nullptr)
    {
        int total = 0;
        for (std::size_t p = 0; p < pieces; ++p)
            if (const int v = variants[p]; v >= 0 && v < static_cast<int>(parsed.pieces[p].variants.size()))
                total += countSampleFiles(parsed.pieces[p].variants[static_cast<std::size_t>(v)]);
        out.filesToLoad->exchange(total);
    }

    // Stays null without a cache folder or when the folder cannot be created, and the load goes on
    // uncached. The pool gets the bare pointer, so the kit takes over the cache below; moving the
    // unique_ptr keeps the address.
    std::unique_ptr<LoadCache> loadCache;
    if (! job.cacheFolder.empty() && platform::createFolders(job.cacheFolder))
        loadCache = makeLoadCache(job.cacheFolder + "/" + loadCacheFileName(job.path));

    auto& shared = sampler::SharedSamples::process();
    sampler::PoolSettings poolSettings;
    poolSettings.storedFormat = 1;
    poolSettings.tailTrimDb = 90.0f;
    poolSettings.headFrames = static_cast<std::int32_t>(job.settings.preloadFrames);
    auto pool = std::make_shared<sampler::SamplePool>(poolSettings, loadCache.get(), out.progress, &shared);

    const auto model = std::make_shared<const KitModel>(std::move(parsed));
    sampler::Engine::Settings engineSettings;
    engineSettings.sampleRate = job.sampleRate;
    engineSettings.blockSize = kitBlockSize;
    engineSettings.voices = static_cast<int>(job.settings.voices);
    engineSettings.playQuality = 1;
    engineSettings.bounceQuality = 3;
    engineSettings.preparationThreads = 0;
    engineSettings.deferLoading = true;
    engineSettings.naturalModel = true;
    engineSettings.variants = variants;
    auto kit =
        std::make_unique<LoadedKit>(job.path, model, std::make_unique<sampler::Engine>(model, engineSettings, pool));
    kit->settings = job.settings;
    kit->modifiedTime = modifiedTime;
    kit->options = std::move(options);
    kit->hasGrooves = hasGrooves;
    kit->sampleRate = job.sampleRate;
    kit->variants = std::move(variants);
    kit->loadCache = std::move(loadCache);
    kit->pool = std::move(pool);
    kit->pieceMarks = std::make_unique<std::atomic<std::int32_t>[]>(pieces);
    // The array starts out as zeros, so the start mark has to be written explicitly. Relaxed order
    // is enough, as no other thread has the kit yet.
    for (std::size_t p = 0; p < pieces; ++p)
        kit->pieceMarks[p].store(0x7FFFFFFF, std::memory_order_relaxed);
    kit->pieceValues.assign(pieces, INT32_MIN);

    // The return modules reach the audio side with a copy of the engine's effect graph, whose delays then line
    // the other returns up with the slowest of them. The new engine's graph holds no modules yet.
    for (std::size_t r = 0; r < model->returns.size(); ++r)
    {
        // Without an effect callback a null entry is stored, which keeps returnModules in step
        // with the return numbers. The kit owns the module; the engine gets a bare pointer.
        kit->returnModules.push_back(
            job.returnEffect ? job.returnEffect(model->returns[r], job.sampleRate, kitBlockSize) : nullptr);
        kit->engine->setReturnProcessor(static_cast<int>(r), kit->returnModules.back().get());
    }
    if (! model->returns.empty())
        kit->engine->installGraph(std::make_unique<sampler::Engine::Graph>(kit->engine->ownedGraph()), {});

    prewarmEffects(*kit, kitBlockSize);

    // No match leaves nativeMap at its own default; with several matches the last one wins, as the
    // loop does not stop.
    for (std::size_t m = 0; m < model->mappings.size(); ++m)
        if (model->mappings[m].name == "Tavu Drums")
            kit->nativeMap = static_cast<int>(m);

    kit->engine->selectMapping(kit->nativeMap);

    kit->stemBuses = stemBusTable(*model);
    // Missing files are recorded and do not fail the load; the list covers every variant, not just
    // the chosen ones.
    kit->missingSamples = listMissingFiles(*model);

    // The first take of every layer is read before the kit goes live: a hit that found none would be silent.
    const int loaders = loaderThreadCount(job.loaderThreads, static_cast<unsigned>(platform::usableCores()));
    kit->engine->loadFirstTakes(loaders);
    kit->startLoadWorker(loaders);
    return kit;
}
} // namespace

// Exceptions of any kind end here as an error text, because one that left a thread's function
// would end the process.
std::unique_ptr<LoadedKit> makeLoadedKit(const KitLoadJob& job, std::string& error, const KitLoadOutputs& outputs)
{
    // Kept back while the kit loads; the first of its loaders to run short of memory gives it back.
    platform::holdMemoryReserve();
    try
    {
        return buildKit(job, error, outputs);
    }
    catch (const std::bad_alloc&)
    {
        // This handler must stand before the one for std::exception, which would catch bad_alloc
        // as well. The reserve is given back first, since building the message allocates too.
        platform::releaseMemoryReserve();
        error = job.path + ": " + std::string(notEnoughMemoryText);
    }
    catch (const std::exception& e)
    {
        error = e.what();
    }
    catch (...)
    {
        error = job.path + ": unknown error while loading";
    }
    return nullptr;
}

// Adds one record per file that cannot be found. Layer and round robin count from 1 in the record,
// so indices 0 and 2 become layer 1, round robin 3. The container cache lasts for this one call,
// so a container is opened once per listing.
std::vector<MissingSample> listMissingFiles(const KitModel& kit)
{
    std::vector<MissingSample> missing;
    ContainerCache containers;
    for (const auto& piece : kit.pieces)
        for (const auto& variant : piece.variants)
            for (const auto& articulation : variant.articulations)
                for (const auto& alteration : articulation.alterations)
                    for (std::size_t l = 0; l < alteration.layers.size(); ++l)
                    {
                        const auto& layer = alteration.layers[l];
                        for (std::size_t r = 0; r < layer.robins.size(); ++r)
                            for (std::size_t s = 0; s < layer.robins[r].files.size(); ++s)
                            {
                                const std::string& file = layer.robins[r].files[s];
                                if (file.empty() || sampleFileExists(editsPathFor(kit, file), containers))
                                    continue;
                                MissingSample m;
                                m.piece = piece.name;
                                m.variant = variant.name;
                                m.articulation = articulation.name.empty() ? articulation.id : articulation.name;
                                m.alteration = alteration.id;
                                m.velocityLow = layer.velocityLow;
                                m.velocityHigh = layer.velocityHigh;
                                m.layer = static_cast<int>(l) + 1;
                                m.roundRobin = static_cast<int>(r) + 1;
                                // Files line up with the piece's stems by position; a file beyond
                                // the last stem goes by its number, so index 2 with two stems
                                // gives "3".
                                m.microphone = s < piece.stems.size() ? piece.stems[s].name : std::to_string(s + 1);
                                m.reference = file;
                                missing.push_back(std::move(m));
                            }
                    }
    return missing;
}

bool sampleFileExists(const std::string& path, ContainerCache& containers)
{
    std::string container, entry;
    if (sampler::splitContainerPath(path, container, entry))
    {
        auto it = containers.find(container);
        if (it == containers.end())
        {
            std::shared_ptr<const sampler::SamplesFile> store;
            try
            {
                store = sampler::SamplesFile::open(container);
            }
            catch (const std::exception&)
            {
            }
            // A container that fails to open is stored as null, so its other entries count as
            // missing without another try at opening it.
            it = containers.emplace(container, std::move(store)).first;
        }
        return it->second != nullptr && it->second->find(entry) != nullptr;
    }
    return detail::fileStamp(path).has_value();
}

// Gives a bus per stem, with overhead and room stems moved onto the piece's close bus. With bus 0
// for the drum, 1 for "oh" and 2 for "room", stems on 1, 0, 2 give {0, 0, 0}.
std::vector<std::vector<int>> stemBusTable(const KitModel& kit)
{
    std::vector<std::vector<int>> table;
    table.reserve(kit.pieces.size());
    for (const auto& piece : kit.pieces)
    {
        int close = -1;
        const auto closeStem = std::find_if(piece.stems.begin(), piece.stems.end(),
                                            [&kit](const KitStem& stem)
                                            {
                                                if (stem.bus < 0 || stem.bus >= static_cast<int>(kit.buses.size()))
                                                    return true; // a stem without a bus ends the search for a close bus
                                                return ! isOverheadOrRoom(kit, stem);
                                            });
        // With no usable close stem the first stem's bus stands in: stems on just "oh" 1 and
        // "room" 2 give {1, 1}. A piece without stems gets an empty row.
        if (closeStem != piece.stems.end() && closeStem->bus >= 0)
            close = closeStem->bus;
        else if (! piece.stems.empty())
            close = piece.stems.front().bus;

        std::vector<int> buses;
        for (const auto& stem : piece.stems)
            buses.push_back(isOverheadOrRoom(kit, stem) ? close : stem.bus);
        table.push_back(std::move(buses));
    }
    return table;
}

std::string sampleSourceKey(const sampler::SampleSource& source)
{
    if (! source.id.empty())
        return source.id;
    // Without an id, the name and the first probe form the key, for example
    // "folder:Brush:kick.wav".
    return "folder:" + source.name + ":" + (source.probes.empty() ? std::string() : source.probes.front());
}

std::string startVariantText(const KitStart& start, const juce::var& options)
{
    // A text given in the start wins over the kit's startPreset, even when it is empty.
    if (start.text)
        return *start.text;
    const juce::String wanted = options.getProperty("startPreset", juce::var()).toString();
    if (wanted.isEmpty())
        return {};
    // The first matching entry wins. The separator is part of the test, so "Dry" finds "Rock -
    // Dry" but not "Sundry".
    for (const auto& [title, text] : start.entries)
        if (title == wanted || title.endsWith(" - " + wanted))
            return text;
    return {};
}

int loaderThreadCount(int requested, unsigned hardwareThreads)
{
    if (requested > 0)
        return requested;
    // The core count is held between 1 and 8: 0 gives 1, 6 gives 6 and 16 gives 8. A requested
    // count above is used without this limit.
    return std::clamp(static_cast<int>(hardwareThreads), 1, 8);
}

bool kitFileHasGrooves(const std::string& path)
{
    // Calling rfind with position 0 tests for a prefix. The folder must match in case but the
    // extension need not: "grooves/a.MID" counts, "Grooves/a.mid" does not.
    for (const auto& member : sampler::readKitFileIndex(path))
        if (member.name.rfind("grooves/", 0) == 0 && endsWithNoCase(member.name, ".mid"))
            return true;
    return false;
}

std::int64_t kitModifiedTime(const std::string& path)
{
    return FileFacts::instance().modifiedTime(path.c_str());
}
} // namespace halvek::drums
