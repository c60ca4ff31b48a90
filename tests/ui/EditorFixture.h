#pragma once

#include "processor/DrumProcessor.h"
#include "processor/PrivateSettings.h"
#include "processor/ProcessorLog.h"
#include "product/TavuProcessor.h"
#include "support/HostHarness.h"
#include "tools/DemoKitWriter.h"
#include "ui/DrumEditor.h"
#include "ui/Typefaces.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvek::test
{
// A drum processor made as the product makes it, on a hand-driven clock in milliseconds that its tick probe
// reads too. The probe's thread reads the clock, so it is atomic.
class EditorProcessor : public drums::DrumProcessor
{
public:
    EditorProcessor() : DrumProcessor(drums::tavuProduct()) {}
    std::atomic<double> clock{1000.0};
    void advance(double ms) { clock.store(clock.load() + ms); }

protected:
    double nowMs() const override { return clock.load(); }
};

// A processor that reports the wrapper type, set as the deliverables set it before they build theirs.
inline std::unique_ptr<EditorProcessor>
makeProcessor(juce::AudioProcessor::WrapperType wrapper = juce::AudioProcessor::wrapperType_VST3)
{
    return madeInWrapper<EditorProcessor>(wrapper);
}

// Writes a small demo kit of that name into the folder, loads it and waits until it plays with every piece
// prepared.
inline void loadSmallKit(EditorProcessor& p, const std::string& folder, const std::string& name)
{
    auto small = fixtures::smallKitOptions(name, 0.05);
    const auto kit = fixtures::writeDemoKit(folder, small);
    p.kitSession().loadKit(juce::String(kit.description));
    ASSERT_TRUE(p.waitUntilReady(60.0));
    for (int i = 0; i < 12000 && p.kitSession().isKitLoading(); ++i)
    {
        juce::Thread::sleep(5);
        p.tick();
    }
    ASSERT_TRUE(p.kitSession().isKitReady());
}

// A display whose user area is the given rectangle, or none at all.
inline drums::DrumEditor::DisplayArea displayOf(std::optional<juce::Rectangle<int>> area)
{
    return [area](std::optional<juce::Rectangle<int>>) { return area; };
}

// A kit page of a design size whose answers the test sets.
class FakeKitPage : public drums::KitPage
{
public:
    FakeKitPage(int width, int height) { setSize(width, height); }

    int controlParameterIndex(juce::Component& c) override
    {
        const auto found = indexes.find(&c);
        return found != indexes.end() ? found->second : -1;
    }
    juce::String tipFor(juce::Component& c) override
    {
        const auto found = tips.find(&c);
        return found != tips.end() ? found->second : juce::String();
    }
    void tickAt(double nowMs) override { ticks.push_back(nowMs); }
    std::string askedPage() override { return asked; }
    std::string shownPage() override { return shown; }

    std::map<juce::Component*, int> indexes;
    std::map<juce::Component*, juce::String> tips;
    std::vector<double> ticks;
    std::string asked = "main", shown = "main";
};

// An editor as a product editor makes one: a design size for the kit view (0 x 0: none), a keys strip height,
// a panel for the generic view, and records of the hooks the editor calls.
class ProductEditor : public drums::DrumEditor
{
public:
    ProductEditor(drums::DrumProcessor& p, int width = 0, int height = 0,
                  std::unique_ptr<drums::DrumHeader> givenHeader = nullptr,
                  std::unique_ptr<drums::FooterBar> givenFooter = nullptr)
        : DrumEditor(p, std::move(givenHeader), std::move(givenFooter)), designWidth(width), designHeight(height)
    {
    }
    ~ProductEditor() override { closeDown(); }

    void defaultSize(int& width, int& height) override
    {
        width = designWidth;
        height = designHeight;
    }
    int keysHeight() override { return keys; }
    juce::Component* productPanel() override { return panel; }
    void placeKeys(juce::Rectangle<int> area, float scale) override
    {
        keysArea = area;
        keysScale = scale;
    }
    void productTick(double nowMs) override
    {
        ++productTicks;
        if (onProductTick)
            onProductTick(nowMs);
    }
    juce::String downloadStatus(float* progress) override
    {
        if (download.isEmpty())
            return DrumEditor::downloadStatus(progress);
        *progress = downloadProgress;
        return download;
    }
    void productSkin(drums::KitPage& page) override { skinned.push_back(&page); }

    int designWidth, designHeight;
    int keys = 0;
    juce::Component* panel = nullptr;
    juce::Rectangle<int> keysArea;
    float keysScale = 0.0f;
    int productTicks = 0;
    std::function<void(double)> onProductTick;
    juce::String download;
    float downloadProgress = -1.0f;
    std::vector<drums::KitPage*> skinned;
};

// Restores the desktop look's typeface that every editor look installs.
struct ScopedDefaultTypeface
{
    ~ScopedDefaultTypeface()
    {
        juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypeface(regularTypeface());
    }
};

// The diagnostic lines of a processor without their time stamps.
inline juce::StringArray logTexts(drums::DrumProcessor& p)
{
    juce::StringArray texts;
    for (const auto& line : logLines(p))
        texts.add(line.fromFirstOccurrenceOf("  ", false, false));
    return texts;
}
} // namespace halvek::test
