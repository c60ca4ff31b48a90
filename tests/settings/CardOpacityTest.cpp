// The Settings, Audio settings and About cards over the product's editor: nothing of the page behind them shows
// through their rows.
#include "platform/FakeAudioDevice.h"
#include "product/ProductFixture.h"
#include "product/TavuEditor.h"
#include "product/TavuProcessor.h"
#include "settings/AboutPanel.h"
#include "settings/AudioSettingsCard.h"
#include "settings/SettingsCard.h"
#include "settings/SettingsMenu.h"
#include "settings/StandaloneOptions.h"
#include "support/MessagePump.h"
#include "support/TaggedComponents.h"

#include <gtest/gtest.h>

namespace halvek::test
{
namespace
{
// The component painted alone over a plain ground of the colour.
juce::Image paintedOver(juce::Component& c, juce::Colour ground)
{
    // The image starts transparent and is then filled with the ground, so the ground alone stands
    // in for whatever lies behind the component. Its children are painted with it, its parents are
    // not.
    juce::Image image(juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g(image);
    g.fillAll(ground);
    c.paintEntireComponent(g, false);
    return image;
}

// Pixels inside the card (clear of its rounded corners and outline) that change with what lies behind it.
int seeThroughPixels(juce::Component& card)
{
    // An opaque pixel hides the ground and comes out the same in both images. White at half
    // opacity would be grey over black but white over white, so it counts as differing.
    const auto onBlack = paintedOver(card, juce::Colours::black);
    const auto onWhite = paintedOver(card, juce::Colours::white);
    int differing = 0;
    const auto inside = card.getLocalBounds().reduced(16);
    for (int y = inside.getY(); y < inside.getBottom(); y += 2)
        for (int x = inside.getX(); x < inside.getRight(); x += 2)
            differing += onBlack.getPixelAt(x, y) != onWhite.getPixelAt(x, y) ? 1 : 0;
    return differing;
}

// The processor is declared before the editor, so it exists when the constructor body asks it for
// one.
class CardOpacity : public ProductFixture
{
protected:
    CardOpacity()
    {
        editor.reset(dynamic_cast<TavuEditor*>(processor->createEditor()));
        editor->setSize(1100, 760);
    }
    ~CardOpacity() override
    {
        // An editor refers to its processor, so it has to be deleted first.
        editor.reset();
        processor.reset();
    }

    std::unique_ptr<TavuProcessor> processor = std::make_unique<TavuProcessor>();
    std::unique_ptr<TavuEditor> editor;
};

TEST_F(CardOpacity, TheSettingsAudioSettingsAndAboutCardsHideWhatIsBehindThem)
{
    // Each card is closed before the next one opens, and the messages are pumped after each step
    // so that queued work is done before painting or searching.
    auto* settings = drums::SettingsMenu::showEngineSettings(*editor, *processor);
    ASSERT_NE(settings, nullptr);
    pumpMessages(20);
    EXPECT_EQ(seeThroughPixels(*settings), 0) << "Settings";
    settings->onClose();
    pumpMessages(20);

    showAbout(editor.get(), processor.get());
    pumpMessages(20);
    AboutPanel* about = nullptr;
    // The About card is found by its type: a depth-first walk from the editor, with the vector as
    // its stack, stops at the first match.
    std::vector<juce::Component*> open{editor.get()};
    while (! open.empty() && about == nullptr)
    {
        auto* c = open.back();
        open.pop_back();
        about = dynamic_cast<AboutPanel*>(c);
        for (auto* child : c->getChildren())
            open.push_back(child);
    }
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(seeThroughPixels(*about), 0) << "About";
    about->onClose();
    pumpMessages(20);

    juce::AudioDeviceManager devices;
    platform::FakeAudioScript::Device box;
    box.name = "Box";
    box.outputs = {"L", "R"};
    platform::addFakeAudio(devices, {{{"Fake", false, {box}}}});
    // No inputs, two outputs and no saved state; an empty string means the device opened.
    ASSERT_TRUE(devices.initialise(0, 2, nullptr, false).isEmpty());
    auto& record = standaloneOptions();
    record.deviceManager = &devices;
    const bool opened = openAudioSettings(editor.get());
    // The options record outlives this test's device manager. The pointer is cleared before the
    // assertion because a failed ASSERT returns at once and would leave it dangling.
    record.deviceManager = nullptr;
    ASSERT_TRUE(opened);
    pumpMessages(20);
    auto* audio = dynamic_cast<AudioSettingsCard*>(findTagged(*editor, "audio-settings"));
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(seeThroughPixels(*audio), 0) << "Audio settings";
    audio->onClose();
    pumpMessages(20);
}
} // namespace
} // namespace halvek::test
