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

    // Writes a preset file around a body (and meta when valid) through a temporary file beside it, so the file is
    // replaced whole or not at all: empty on success, else the message for the user.
    juce::String writePresetFile(const juce::File& file, const juce::ValueTree& body,
                                 const juce::ValueTree& meta) const;

    // Names the user types, below the user preset root; folder is "/"-separated below it, empty for the root.
    // Empty when the name is acceptable, else the message for the user.
    juce::String validateName(const juce::String& name, const juce::String& folder) const;
    // The file of a new user preset of that name: cleaned, with look-alikes in place of the characters file names
    // cannot carry, so a name never makes a folder or leaves the root.
    juce::File userPresetFileFor(const juce::String& name, const juce::String& folder) const;
    // The user preset path of a file below the user preset root ("/"-separated, without the extension); empty for
    // a file outside it.
    juce::String pathOfFile(const juce::File& file) const;
};

// A typed name without white space at either end, leading dots, or trailing dots and blanks.
juce::String cleanPresetName(const juce::String& name);
// Whether a name stands for a device on Windows (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with anything after a dot).
bool isReservedName(const juce::String& name);
// The file name (without extension) proposed for an exported preset and used for an imported file.
juce::String exportFileName(const juce::String& name);

} // namespace halvek
