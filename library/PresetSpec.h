#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <cstdint>

namespace halvek
{

// What reading a preset file gives. status: 0 read; 1 missing or unreadable (also: no such factory entry);
// 2 larger than the size limit; 3 not a preset of this product (wrong root, or no body); 4 another product's.
struct PresetReadResult
{
    int status = 1;
    juce::ValueTree body;       // deep copy of the "<tag>_PRESET" element when status is 0
    juce::ValueTree meta;       // the file's "META" element when it has one
    juce::String pluginVersion; // the root's "pluginVersion", empty when absent
    juce::String error;         // status 3: why the bytes are no preset (the XML reader's refusal, for one)
};

// The maker's preset and folder record of a product: where its data lives and how its presets are named.
// Free of shared state; any thread.
struct PresetSpec
{
    static constexpr int64_t defaultMaxPresetBytes = 8388608;

    juce::String makerFolder = "Halvek";
    juce::String productFolder;
    juce::String presetTag;       // "TAVU_DRUMS": prefix of the session and preset elements
    juce::String presetExtension; // with its dot: ".tdpreset"
    juce::String rootOverride;    // replaces the user application-data folder as the base when not empty
    juce::String pluginVersion;   // written into preset files when not empty
    int maxPresetBytes = 0;       // 0 or less: defaultMaxPresetBytes

    int64_t presetSizeLimit() const { return maxPresetBytes > 0 ? (int64_t)maxPresetBytes : defaultMaxPresetBytes; }

    // The product data folder: base / maker / product.
    juce::File dataFolder() const;
    // The data folder's "User Presets".
    juce::File userPresetRoot() const;
    // The file of a user preset path; ".", ".." and empty parts are dropped, so it never leaves the user root.
    juce::File userPresetFile(const juce::String& path) const;

    // Reads a preset file (XML text, or the framework's binary tree form); failures are statuses, never throws.
    PresetReadResult readPresetFile(const juce::File& file) const;
    // The same from bytes (factory presets held in memory).
    PresetReadResult parsePreset(const char* data, size_t size) const;

    // Renames preset files and folders whose names hold characters files cannot carry to their look-alike form.
    void renameUnsafeNames(const juce::File& folder, int depth) const;
    // Moves an older "Presets" folder of the data folder into "User Presets".
    void migrateLegacyFolder() const;
};

} // namespace halvek
