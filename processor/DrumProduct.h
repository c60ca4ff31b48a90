#pragma once

#include "library/PresetSpec.h"

#include <juce_core/juce_core.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace halvek
{
// The product's folders. The data folder holds "diagnostics.log" and "notices.xml".
struct ProductPaths
{
    juce::File dataFolder;
};
} // namespace halvek

namespace halvek::drums
{
// The product description a drum processor is built from: names, folders, factory content and outputs.
struct DrumProduct
{
    // One factory preset: the kit it belongs to, its title and the preset file's bytes.
    struct FactoryPreset
    {
        juce::String kitName;
        juce::String title;
        std::string text;
    };

    juce::String productName;
    ProductPaths paths;
    PresetSpec spec;
    juce::String stateTypeName;
    std::vector<FactoryPreset> factoryPresets;
    juce::String versionText;
    juce::File kitsFolder;
    // The name of the product's kit manager, where damaged kits are downloaded again; empty when it has none.
    juce::String kitManagerName;
    bool kitsFolderIsFactory = false;
    juce::String mainOutputWord = "Out";
    int stereoOutputs = 16;
    int monoOutputs = 0;
    // The id lists the kit surface keeps for the skin view: groups of ids that belong together, the piece and
    // return ids with channels of their own, and the sparse ones among them.
    std::vector<std::vector<std::string>> linkedIds;
    std::vector<std::string> channelIds;
    std::vector<std::string> sparseIds;
    // Triggers that a user map leaves empty and that the kit's own mapping fills.
    std::vector<std::string> mapFillList;
    // The product's own groove library, and whether it wins over the grooves a kit brings.
    juce::File groovesFolder;
    bool preferProductGrooves = false;
    juce::File userGroovesFolder;
    juce::String grooveCollection;
    // The drum map the product's grooves are written in.
    std::string grooveMapName = "GM";
    // How the kit page's "ui." keys live on: pages shown over another page that return to it; keys kept when the
    // state belongs to another kit; keys bound to the "skinSettings" field; keys remembered per kit; and the values
    // every new kit page starts from.
    std::set<std::string> overlayPages;
    std::set<std::string> globalUiKeys;
    std::set<std::string> settingUiKeys;
    std::set<std::string> kitUiKeys;
    std::map<std::string, std::string> uiDefaults;
    // The engine settings offer to show the welcome video again.
    bool hasWelcomeVideo = false;
};
} // namespace halvek::drums
