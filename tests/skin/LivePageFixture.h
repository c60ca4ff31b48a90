#pragma once

#include "skin/KitPageFixture.h"
#include "skin/LivePage.h"

#include "state/PluginState.h"

#include <algorithm>

namespace halvek::test
{
// The demo kit with the live page as its skin, played by a processor, with the page in an editor.
class LivePageFixture : public KitPageFixture
{
protected:
    // Writes the kit and the page, loads the kit and opens an editor at scale 1 on the page.
    bool openLivePage()
    {
        kit = fixtures::writeDemoKit(dir.path().string(), smallKit());
        if (! LivePage::write(juce::File(juce::String::fromUTF8(kit.skin.c_str())).getParentDirectory()))
            return false;
        if (! playKit())
            return false;
        processor->pluginState().skinScale.set(1.0f);
        return openEditor();
    }

    juce::Component* widget(const std::string& id)
    {
        for (const auto& item : editor->page()->placedItems())
            if (item->element.id == id)
                return item->widget.get();
        return nullptr;
    }

    int kickNote() const
    {
        for (const auto& [trigger, note] : kit.notes)
            if (trigger == "kick")
                return note;
        return 36;
    }

    // A loud kick as a host's blocks bring it: the note in the first of a few blocks of 256 frames at 48 kHz.
    // The processor's tick first tells the engine which meters the page watches.
    void playKick()
    {
        constexpr int block = 256;
        processor->tick();
        processor->prepareToPlay(48000.0, block);
        juce::AudioBuffer<float> buffer(std::max(2, processor->getTotalNumOutputChannels()), block);
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1, kickNote(), static_cast<juce::uint8>(127)), 0);
        for (int i = 0; i < 4; ++i)
        {
            buffer.clear();
            processor->processBlock(buffer, midi);
            midi.clear();
        }
    }
};
} // namespace halvek::test
