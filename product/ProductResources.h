#pragma once

#include "platform/Shell.h"
#include "processor/DrumProduct.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstddef>
#include <memory>
#include <vector>

// The product's embedded data: variant preview recordings, the user manual and the factory presets.
// The tables are immutable: lookups on any thread; opening the manual on the message thread.
namespace tavu
{
struct PreviewSample
{
    const char* data = nullptr;
    std::size_t size = 0;
};

// The embedded recording "<kit>.<variant>.ogg" (names compared exactly); none when there is no such preview.
PreviewSample findPreviewSample(const juce::String& kit, const juce::String& variant);
// A reader of a preview recording through the program's audio formats; none when the data is no recording with
// channels, frames and an audio rate.
std::unique_ptr<juce::AudioFormatReader> openPreview(const PreviewSample& sample);

// Opens the user manual: the installed copy when there is one, else a copy of the embedded manual in the user's
// private temporary folder. Says what is known at once; `told` hears when nothing opened it (see Shell).
halvek::platform::Opening openUserManual(halvek::platform::Shell::NotOpened told = {});

// The factory presets in list order (those of "DorvGrande", then those of "DorvGroove"), with kit names and
// titles mapped back from their file-name form.
std::vector<halvek::drums::DrumProduct::FactoryPreset> factoryPresets();
} // namespace tavu

namespace halvek
{
// The folder of a product's content that every user of the machine shares (kits, grooves, the installed manual):
// "Halvek/<name>" in the user-data folder, as this system has no folder common to all users. None when no such
// folder is known.
juce::File sharedDataFolder(const juce::String& name);
} // namespace halvek

namespace halvek::drums
{
// Opens "<name> - User Manual.pdf": the installed one in the product's shared folder when it exists, else the
// given manual bytes, copied into the private temporary folder (written anew, through a temporary file, unless
// a regular file there already holds exactly these bytes). With no bytes only an installed manual is opened.
// Says how handing it to the desktop went as far as known at once (refused, naming the manual, when there is none
// to open); `told` hears when nothing opened it, also when the opener fails later.
platform::Opening openManual(const juce::String& name, const void* bytes, std::size_t size,
                             platform::Shell::NotOpened told = {});
} // namespace halvek::drums
