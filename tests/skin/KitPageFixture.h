#pragma once

#include "skin/KitPageHost.h"
#include "skin/SkinView.h"
#include "support/MessagePump.h"
#include "support/TempDir.h"
#include "tools/DemoKitWriter.h"
#include "ui/EditorFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace halvek::test
{
// A product editor whose kit page comes from the kit's skin, as the product's own editor gets it.
class SkinEditor : public ProductEditor
{
public:
    SkinEditor(drums::DrumProcessor& p, int width, int height) : ProductEditor(p, width, height), pages(*this, p) {}
    void beforeKitCheck() override { pages.checkKit(); }

    drums::skin::SkinView* page() { return pages.page(); }

    drums::skin::KitPageHost pages;
};

// A small demo kit with its generated skin, and a processor playing it.
class KitPageFixture : public testing::Test
{
protected:
    KitPageFixture() { juce::MessageManager::getInstance(); }
    ~KitPageFixture() override
    {
        editor.reset();
        drums::skin::sharedSkinCache().waitIdle(5000);
    }

    static fixtures::DemoKitOptions smallKit(const std::string& name = "Tavu Demo")
    {
        auto options = fixtures::smallKitOptions(name, 0.05);
        return options;
    }

    // Writes the kit (and the skin text given, in place of the generated one) and has the processor play it.
    bool loadKit(const std::string& name = "Tavu Demo", const std::string& skinText = {})
    {
        kit = fixtures::writeDemoKit(dir.path().string(), smallKit(name));
        if (! skinText.empty())
            juce::File(juce::String::fromUTF8(kit.skin.c_str()))
                .replaceWithText(juce::String::fromUTF8(skinText.c_str()));
        return playKit();
    }

    // Has the processor (made when there is none yet) load the kit written last and waits until it plays.
    bool playKit()
    {
        if (processor == nullptr)
            processor = makeProcessor();
        processor->kitSession().loadKit(juce::String::fromUTF8(kit.description.c_str()));
        if (! processor->waitUntilReady(60.0))
            return false;
        for (int i = 0; i < 4000 && processor->kitSession().isKitLoading(); ++i)
        {
            juce::Thread::sleep(5);
            processor->tick();
        }
        return processor->kitSession().isKitReady();
    }

    // Opens an editor and waits until its kit page shows the page asked for.
    bool openEditor(int width = 800, int height = 400)
    {
        editor = std::make_unique<SkinEditor>(*processor, width, height);
        editor->finishOpening();
        return pumpUntil([this] { return editor->page() != nullptr; }, 10000);
    }

    // Ticks the editor until the page shows what it was asked for.
    bool settlePage()
    {
        return pumpUntil(
            [this]
            {
                editor->tick(juce::Time::getMillisecondCounterHiRes());
                auto* page = editor->page();
                return page != nullptr && page->askedPage() == page->shownPage() && ! page->artBusy();
            },
            10000);
    }

    TempDir dir;
    fixtures::DemoKit kit;
    std::unique_ptr<EditorProcessor> processor;
    std::unique_ptr<SkinEditor> editor;
};
} // namespace halvek::test
