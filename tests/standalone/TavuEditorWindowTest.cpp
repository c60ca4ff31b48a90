#include "product/TavuEditor.h"

#include "product/TavuProcessor.h"
#include "support/MessagePump.h"
#include "support/RealWindow.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "tools/DemoKitWriter.h"
#include "ui/DevCommands.h"

#include <gtest/gtest.h>

#include <memory>

// The deliverables' creation function, defined once in this program.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace halvek::test
{
namespace
{
// The plug-in as a host makes it, playing the demo kit, with its editor in a real window at (40, 40).
class TavuEditorWindowTest : public ::testing::Test
{
protected:
    TavuEditorWindowTest()
        : kitsEnv("TAVU_DRUMS_KITS", (dir.path() / "Kits").c_str()),
          configEnv("HALVEK_DRUMS_APP_CONFIG", (dir.path() / "config.xml").c_str())
    {
        juce::MessageManager::getInstance();
    }

    ~TavuEditorWindowTest() override
    {
        window.reset();
        editor.reset();
        processor.reset();
    }

    bool open()
    {
        processor.reset(dynamic_cast<TavuProcessor*>(createPluginFilter()));
        if (processor == nullptr)
            return false;
        fixtures::DemoKitOptions options;
        options.name = "Tavu Demo";
        options.layers = 1;
        options.robins = 1;
        options.lengthScale = 0.05;
        const auto kit = fixtures::writeDemoKit(dir.path().string(), options);
        processor->kitSession().loadKit(juce::String(kit.description));
        if (! processor->waitUntilReady(60.0) || ! processor->kitSession().isKitReady())
            return false;
        processor->prepareToPlay(48000.0, 256);
        auto& state = processor->pluginState();
        state.skinScale.set(1.0f);
        state.keysOpen.set(true);
        editor.reset(dynamic_cast<TavuEditor*>(processor->createEditorIfNeeded()));
        if (editor == nullptr)
            return false;
        editor->displayArea = [](std::optional<juce::Rectangle<int>>) { return std::nullopt; };
        editor->applyLayout();
        // The kit page of the demo kit comes up from its skin.
        if (! pumpUntil(
                [this]
                {
                    editor->tick(juce::Time::getMillisecondCounterHiRes());
                    processor->tick();
                    return editor->kitPage() != nullptr;
                },
                20000))
            return false;
        editor->kitManager().model().closeManager();
        editor->syncContentPanel();
        window = std::make_unique<RealWindow>(*editor);
        return window->waitUntilDrawn() && window->focus();
    }

    juce::Rectangle<int> areaOf(juce::Component& c) { return editor->getLocalArea(&c, c.getLocalBounds()); }

    void playBlock()
    {
        juce::AudioBuffer<float> buffer(processor->getTotalNumOutputChannels(), 256);
        juce::MidiBuffer midi;
        processor->processBlock(buffer, midi);
    }

    TempDir dir;
    ScopedEnv kitsEnv, configEnv;
    std::unique_ptr<TavuProcessor> processor;
    std::unique_ptr<TavuEditor> editor;
    std::unique_ptr<RealWindow> window;
};

TEST_F(TavuEditorWindowTest, TheScreenShowsHeaderCanvasFooterAndKeysInTheirPlaces)
{
    TAVU_NEED_WINDOW_SYSTEM();
    ASSERT_TRUE(open());
    auto& header = editor->headerBar();
    auto& footer = editor->footerBar();
    auto& keys = editor->keys();
    auto* canvas = editor->canvas();
    ASSERT_NE(canvas, nullptr);

    // Top to bottom without gaps: header, kit page, footer, keys strip, across the whole width.
    const auto headerArea = areaOf(header), canvasArea = areaOf(*canvas), footerArea = areaOf(footer),
               keysArea = areaOf(keys);
    EXPECT_EQ(headerArea.getY(), 0);
    EXPECT_EQ(canvasArea.getY(), headerArea.getBottom());
    EXPECT_EQ(footerArea.getY(), canvasArea.getBottom());
    EXPECT_EQ(keysArea.getY(), footerArea.getBottom());
    EXPECT_EQ(keysArea.getBottom(), editor->getHeight());
    for (const auto& area : {headerArea, canvasArea, footerArea, keysArea})
        EXPECT_EQ(area.getWidth(), editor->getWidth());

    // The layers back to front: the header, the footer and the keys strip, then the kit page added when its skin
    // came up, and the kit manager's welcome over it while no factory kit is installed.
    const auto layers = e2e::DevCommands::instance().call("layers");
    EXPECT_TRUE(layers.ok);
    EXPECT_EQ(layers.message, juce::String("-,-,keys,skin") + (editor->kitManager().isVisible() ? ",content" : ""));

    // What the screen shows there: the strip's dark ground left of the keys, light unlit white keys, and the
    // footer's and header's own grounds.
    pumpMessages(100);
    ASSERT_TRUE(window->waitUntilDrawn());
    const auto shot = window->screenshot();
    ASSERT_TRUE(shot.isValid());
    const double scale = window->displayScale();
    const auto pixel = [&](juce::Point<int> p) { return shot.getPixelAt((int)(p.x * scale), (int)(p.y * scale)); };
    EXPECT_LT(pixel({keysArea.getX() + 2, keysArea.getY() + 4}).getBrightness(), 0.15f) << "strip ground";
    const auto whiteKey = editor->getLocalArea(&keys.keys(), keys.keys().getRectangleForKey(62).toNearestInt());
    EXPECT_GT(pixel({whiteKey.getCentreX(), whiteKey.getY() + 10}).getBrightness(), 0.75f) << "an unlit white key";
    EXPECT_LT(pixel({footerArea.getX() + 3, footerArea.getCentreY()}).getBrightness(), 0.2f) << "footer";
    EXPECT_LT(pixel({headerArea.getRight() - 3, headerArea.getY() + 3}).getBrightness(), 0.35f) << "header";
}

TEST_F(TavuEditorWindowTest, ClickingAKeyPlaysItsNote)
{
    TAVU_NEED_WINDOW_SYSTEM();
    ASSERT_TRUE(open());
    auto& keyboard = editor->keys().keys();
    const auto key = editor->getLocalArea(&keyboard, keyboard.getRectangleForKey(38).toNearestInt());
    const int before = processor->playedCount(38);
    ASSERT_TRUE(clickThroughPeer(*editor, {(float)key.getCentreX(), (float)key.getY() + key.getHeight() * 0.8f}, 80));
    playBlock();
    EXPECT_EQ(processor->playedCount(38), before + 1);

    // The editor's tick lights the key for the note it played.
    editor->tick(juce::Time::getMillisecondCounterHiRes());
    EXPECT_TRUE(editor->keys().isLit(38));
}
} // namespace
} // namespace halvek::test
