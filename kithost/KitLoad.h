#pragma once

#include "kithost/LoadedKit.h"
#include "kits/CustomKit.h"
#include "sampler/SampleLocator.h"
#include "sampler/SamplePool.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvek::fx
{
class Module;
}

namespace halvek::drums
{
// What the processor knows about a kit before it loads: the variant text to
// start with (lines of piece id "=" variant id), the kit's start presets as
// (title, variant text) pairs, and how much of the kit the product says is
// there to play (2: all of it).
struct KitStart
{
    bool flag = false;
    std::optional<std::string> text;
    std::vector<std::pair<juce::String, std::string>> entries;
    int availability = 2;
};

// The effect module serving a kit return at a sample rate and block size, or null.
using ReturnEffect =
    std::function<std::unique_ptr<fx::Module>(const KitReturn& kitReturn, double sampleRate, int block)>;

// What a load learned when the kit's sample store was in no sample folder.
struct MissingStore
{
    std::string kitPath;
    std::string displayName; // the source's name, else the kit's; empty while the store was found
    std::string sourceKey;
    sampler::SampleSource source;
};

// Everything one kit load reads. Copied into the loading thread's job.
struct KitLoadJob
{
    std::string path; // kit description: a JSON file or a kit file
    double sampleRate = 48000.0;
    std::string cacheFolder; // empty: no load cache
    ReturnEffect returnEffect;
    std::map<std::string, std::string> kitIndex; // kit name -> description path, for custom kits
    sampler::SampleLocator locator;
    KitLoadSettings settings;
    KitStart start;
    int loaderThreads = 0; // 0 or less: hardware threads clamped to 1 .. 8
};

// Optional outputs of a load, all written by the loading thread.
struct KitLoadOutputs
{
    sampler::LoadProgress* progress = nullptr; // handed to the kit's sample pool for its whole life
    std::atomic<std::int32_t>* filesToLoad = nullptr;
    MissingStore* missingStore = nullptr; // filled only when the samples were not found
};

// The largest block every kit's engine and effects are prepared for.
constexpr int kitBlockSize = 512;

// What a load that ran out of memory gives as its error, after the kit's path and ": ".
inline constexpr const char* notEnoughMemoryText = "not enough memory to load the kit";

// Builds a loaded kit on a loader thread (never the message or audio thread)
// and starts its sample loading; null with the error text set when the load
// fails. Never throws.
std::unique_ptr<LoadedKit> makeLoadedKit(const KitLoadJob& job, std::string& error, const KitLoadOutputs& outputs = {});

// Every sample reference of the kit whose file is not there, in walk order.
std::vector<MissingSample> listMissingFiles(const KitModel& kit);

// Opened sample stores by path, for one walk over many references.
using ContainerCache = std::map<std::string, std::shared_ptr<const sampler::SamplesFile>>;
// A member of a sample store or kit file exists when the store's index names
// it exactly; anything else when the file is there.
bool sampleFileExists(const std::string& path, ContainerCache& containers);

// Per piece, per stem: the stem's bus, or for overhead and room stems the
// piece's close bus.
std::vector<std::vector<int>> stemBusTable(const KitModel& kit);

// The source's id, else "folder:" + name + ":" + its first probe.
std::string sampleSourceKey(const sampler::SampleSource& source);

// The variant text a load starts with: the start record's text, else the text
// of the start preset the kit's "startPreset" option names, else "".
std::string startVariantText(const KitStart& start, const juce::var& options);

// Loader threads for a requested count: 0 or less is the hardware thread
// count clamped to 1 .. 8.
int loaderThreadCount(int requested, unsigned hardwareThreads);

// True when the kit file holds a member "grooves/...mid" (ending in any case).
bool kitFileHasGrooves(const std::string& path);

// Modification time of a kit description as the file facts give it.
std::int64_t kitModifiedTime(const std::string& path);
} // namespace halvek::drums
