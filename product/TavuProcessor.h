#pragma once

#include "processor/DrumProcessor.h"

namespace halvek::drums
{
// The description of Tavu Drums: its names, folders and outputs.
DrumProduct tavuProduct();
// The product's groove library when "TAVU_DRUMS_GROOVES" names none: "Grooves" in the product's content
// folder, beside "Kits"; none when no content folder is known.
juce::File defaultGroovesFolder();
} // namespace halvek::drums

// The product's processor, which every deliverable creates. Message thread, as the drum processor.
class TavuProcessor : public halvek::drums::DrumProcessor
{
public:
    TavuProcessor();

    // Factory titles shortened, each kit's default preset marked, and a kit's user presets headed by the kit's
    // name without the product's "Dorv" prefix.
    halvek::drums::PresetAccess presetAccess() override;
};

namespace halvek
{
// The one creation function of the deliverables: sets the wrapper type the processor reports, then builds it.
juce::AudioProcessor* createTavuProcessor(juce::AudioProcessor::WrapperType wrapper);
} // namespace halvek
