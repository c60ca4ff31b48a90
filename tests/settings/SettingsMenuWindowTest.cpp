#include "settings/SettingsMenu.h"

#include "support/RealWindow.h"
#include "support/ScriptedChooser.h"
#include "ui/DrumHeader.h"
#include "ui/EditorFixture.h"

#include <gtest/gtest.h>

namespace halvek::test
{
namespace
{
class PlainHeader : public drums::DrumHeader
{
public:
    int barHeight() override { return 30; }
    juce::Slider* masterSlider() override { return nullptr; }
    void refreshStatus(double) override {}
    void setCollapsed(bool) override {}
};

TEST(SettingsMenuWindow, TheShownMenuPublishesItsEntriesUntilItCloses)
{
    TAVU_NEED_WINDOW_SYSTEM();
    juce::MessageManager::getInstance();
    struct Backdrop : juce::Component
    {
        void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::darkgrey); }
    } content;
    content.setSize(300, 200);
    juce::TextButton anchor("Settings");
    anchor.setBounds(10, 10, 80, 24);
    content.addAndMakeVisible(anchor);
    RealWindow window(content);
    ASSERT_TRUE(window.waitUntilDrawn());
    ASSERT_TRUE(window.focus());
    PrivateSettings settings;
    auto processor = makeProcessor();
    drums::SettingsMenu menu(*processor, std::make_unique<ScriptedChooser>());
    PlainHeader header;
    ASSERT_TRUE(window.focus());

    menu.show(anchor, header, {true, true});
    ASSERT_EQ(e2e::shownMenuEntries().size(), 2u);
    EXPECT_EQ(e2e::shownMenuEntries()[0].label, "Settings...");
    EXPECT_EQ(e2e::shownMenuEntries()[1].label, "About...");
    juce::PopupMenu::dismissAllActiveMenus();
    EXPECT_TRUE(pumpUntil([] { return e2e::shownMenuEntries().empty(); }, 5000));
}
} // namespace
} // namespace halvek::test
