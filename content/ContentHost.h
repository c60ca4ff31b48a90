#pragma once

#include "content/KitQueue.h"
#include "platform/MessageCenter.h"
#include "state/PluginState.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>

namespace tavu
{
class InstalledKits;

// The content version this build of the program expects of its factory kits.
inline constexpr int expectedContentVersion = 24;

// What a kit file's "content.json" says about the release it holds, with the file's identity.
struct ContentInfo
{
    juce::String path;         // full path of the kit file
    std::int64_t size = 0;     // bytes; 0 when the file does not exist
    std::int64_t modified = 0; // ms since 1970; 0 when the file does not exist or is a folder
    int version = -1;          // -1 when unknown
    juce::String versionText;  // display text of the version
    juce::String label;        // the release label, often dotted numbers; may be empty
};

// What the content code asks of the product processor, which implements it: its state and notices, its answers
// about installed kits (memoised inside its content scope), and kit choice, loading and removal.
// Thread contract: message thread only.
class ContentHost
{
public:
    virtual ~ContentHost() = default;

    virtual halvek::drums::PluginState& contentState() = 0;
    virtual halvek::MessageCenter& contentNotices() = 0;
    virtual KitQueue& kitQueue() = 0;
    virtual InstalledKits& installedFactoryKits() = 0;
    // The product's factory kits, in their fixed order.
    virtual juce::StringArray factoryKits() const = 0;

    virtual ContentInfo contentInfo(const juce::String& kit) = 0;
    // The kit's file, found or remembered (never a folder for an installed kit).
    virtual juce::File kitFile(const juce::String& kit) = 0;
    virtual juce::File defaultKitFolder() const = 0;
    // Drops the memoised kit files and content answers.
    virtual void forgetContent() = 0;

    // A factory kit can load while its content is installed and it is not being removed; other kits always.
    virtual bool canLoadKit(const juce::String& kit) = 0;
    // Loads the kit unless it cannot load or already plays.
    virtual void chooseKit(const juce::String& kit) = 0;
    // The kit last asked for through chooseKit; empty when none.
    virtual juce::String chosenKit() const = 0;
    // 0 no kit, 1 loading, 2 loaded, 3 the last load failed.
    virtual int kitLoadState() const = 0;
    // The loaded kit's name; empty when none.
    virtual juce::String loadedKitName() const = 0;

    // Starts removing an installed kit file; empty when accepted or nothing was to do, else the reason.
    virtual juce::String removeKit(const juce::String& kit, bool downloadAgain) = 0;
    virtual bool isBeingRemoved(const juce::String& kit) const = 0;
    // The outcomes of removals that ended (kit to text, empty for success), handed over whole.
    virtual std::map<juce::String, juce::String> takeRemovalResults() = 0;
};
} // namespace tavu
