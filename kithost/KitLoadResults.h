#pragma once

#include "kithost/LoadedKit.h"
#include "platform/Notice.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace halvek
{
class MessageCenter;
}

namespace halvek::drums
{
class KitHost;

// The texts a finished kit load leaves in the diagnostics log and the notices
// it raises. Message thread.

// Missing samples shown in the log after a load; the settings screen copies the same list.
constexpr std::size_t missingSamplesLogLimit = 100000;

// piece / variant / articulation / alteration / vel low-high / RR n / microphone: reference
std::string describeMissingSample(const MissingSample& sample);
// The first limit records, one a line, and "... and N more" for the rest.
std::string listWithMore(const std::vector<MissingSample>& samples, std::size_t limit);

// What the user can do about a damaged kit: install it again, or download it
// again in the product's kit manager when it has one (managerName not empty).
juce::String repairText(const juce::String& kitName, const juce::String& managerName);

Notice kitIncompleteNotice(const juce::String& kitName, const juce::String& managerName);
Notice kitMissingSamplesNotice(const juce::String& kitName, const juce::String& managerName);
Notice kitSamplesNotice(const juce::String& displayName);
Notice kitLoadNotice(const juce::String& managerName);
Notice kitMissingNotice(const juce::String& kitName);
// The playing kit's folder or samples may no longer be read by this user: the rights mend it, not a download.
// "kit-unreadable", naming the kit and its folder.
Notice kitUnreadableNotice(const juce::String& kitName, const juce::String& folder);
// The playing kit's file is gone (samplesOnly false: the kit falls silent), or only its samples are (what is
// loaded plays on): "kit-gone" or "kit-samples-gone". Downloading it again mends it where a store has it
// (managerName not empty), else putting it back.
Notice kitGoneNotice(const juce::String& kitName, const juce::String& folder, bool samplesOnly,
                     const juce::String& managerName);
// Samples of the playing kit could not be read while it played, their bytes cut short or damaged: "kit-damaged",
// with repairText's remedy.
Notice kitDamagedNotice(const juce::String& kitName, const juce::String& managerName);
// Pieces of a kit that plays could not read all their sounds for want of memory: "kit-memory-pieces", naming them.
Notice kitShortOfMemoryNotice(const juce::String& pieceNames);
// A kit path that is not strict UTF-8 (a name made on another system or on purpose): refused, nothing loads.
Notice kitPathNotice();
Notice variantLoadNotice(const juce::String& key);

using LogLine = std::function<void(const std::string& line)>;

// A kit that loaded: "kit incomplete: %s" with "kit-incomplete" when pieces of
// a custom kit were not found, "kit-missing-samples" with "missing samples:\n%s"
// when sample files are missing, and last "kit loaded: %s".
void reportKitLoaded(const LoadedKit& kit, const std::string& path, MessageCenter& notices, const LogLine& log,
                     const juce::String& managerName = {});

// A load that gave no kit: "kit-samples" when its sample store is in no sample
// folder, else "kit not loaded: %s" with the host's last error and "kit-load".
void reportKitFailed(const KitHost& host, MessageCenter& notices, const LogLine& log,
                     const juce::String& managerName = {});
} // namespace halvek::drums
