/*
 * Checks how an editor takes its kit page from the kit's skin and which texts in the plugin state
 * carry that page from one editor to the next. The tests write a demo kit, open an editor through
 * the fixture, drive the page with applySet and setState, then read both the page's values and the
 * stored texts. The processor and its state outlive the editor, so resetting and reopening the
 * editor is how restoring is exercised. A page change needs settlePage before shownPage is
 * compared, since the shown page may lag behind the asked one.
 */
#include "skin/KitPageFixture.h"

#include "skin/SpriteFixture.h"
#include "state/PluginState.h"

namespace halvek::test
{
namespace
{
using drums::skin::SkinCache;

// The generated art with four pages, two of them shown over the others.
const char* fourPageSkin = R"({"format":"halvek-skin","canvas":[800,400],
  "images":{"main":{"file":"main.png"},"mixer":{"file":"mixer.png"},"button":{"file":"button.png","frames":2}},
  "pages":[{"id":"main","background":{"image":"main"},"elements":[
             {"type":"button","image":"button","at":[0,0],"set":"ui.page=settings"}]},
           {"id":"mixer","background":{"image":"mixer"}},
           {"id":"settings","elements":[{"type":"button","image":"button","at":[0,0],"set":"ui.settingsPage=midi"},
                                        {"type":"button","image":"button","at":[0,40],"set":"ui.settingsPage=audio"}]},
           {"id":"info"}]})";

using KitPageHostTest = KitPageFixture;

TEST_F(KitPageHostTest, TheEditorShowsTheKitsGeneratedSkin)
{
    ASSERT_TRUE(loadKit());
    ASSERT_TRUE(openEditor());
    auto* page = editor->page();
    EXPECT_EQ(page->getWidth(), 800);
    EXPECT_EQ(page->getHeight(), 400);
    EXPECT_EQ(page->shownPage(), "main");
    EXPECT_EQ(editor->pages.shownSkin(), kit.skin);
    EXPECT_EQ(editor->pages.shownKitName(), "Tavu Demo");
    EXPECT_TRUE(editor->pages.errors().isEmpty()) << editor->pages.errors();
    EXPECT_EQ(editor->canvas(), page);
    EXPECT_EQ(page->stateValue("ui.selectedBus"), "master");
    EXPECT_EQ(page->stateValue("ui.linkToms"), "1");
    // The first line names the kit the values belong to and the rest are key=value lines.
    // ui.linkToms has a value on the page but is absent here, because it is kept as a setting.
    EXPECT_EQ(processor->pluginState().skinVars.get(),
              "Tavu Demo\nui.canAddGrooves=1\nui.page=main\nui.selectedBus=master\n");
    // One line per kit: the page after an equals sign here, and in kitVars a tab between the kit's
    // name and its key=value.
    EXPECT_EQ(processor->pluginState().kitPages.get(), "Tavu Demo=main\n");
    EXPECT_EQ(processor->pluginState().kitVars.get(), "Tavu Demo\tui.selectedBus=master\n");

    // A setting-bound key lives in "skinSettings", not in the page's state.
    page->setState("ui.linkToms", "0");
    EXPECT_EQ(processor->pluginState().skinSettings.get(), "ui.linkToms=0\n");
    EXPECT_EQ(page->uiState().count("ui.linkToms"), 0u);

    // Closing the editor lets go of the decoded art; the parsed skin stays with the processor.
    editor.reset();
    ASSERT_EQ(processor->recentSkins().size(), 1u);
    // The processor holds its recent skins without their type, so the entry must be cast back
    // before its parsed result can be read.
    const auto entry = std::static_pointer_cast<const SkinCache::Entry>(processor->recentSkins().front());
    EXPECT_FALSE(drums::skin::artReady(*entry->result.get().skin.images.at("main").art));
}

TEST_F(KitPageHostTest, ReopeningOnTheSameKitRestoresThePageAndTheOverlay)
{
    ASSERT_TRUE(loadKit("Tavu Demo", fourPageSkin));
    ASSERT_TRUE(openEditor());
    editor->page()->applySet("ui.page", "mixer");
    ASSERT_TRUE(settlePage());
    // The settings page opens over the mixer, which becomes ui.returnPage. The kit's remembered
    // page stays "mixer", as the kitPages check below shows.
    editor->page()->applySet("ui.page", "settings");
    ASSERT_TRUE(settlePage());
    editor->page()->setState("ui.settingsPage", "midi");

    editor.reset();
    ASSERT_TRUE(openEditor());
    auto* page = editor->page();
    // There is no settlePage after reopening: the first page the new editor shows must already be
    // the restored one.
    EXPECT_EQ(page->shownPage(), "settings");
    EXPECT_EQ(page->stateValue("ui.returnPage"), "mixer");
    EXPECT_EQ(page->stateValue("ui.settingsPage"), "midi");
    EXPECT_EQ(processor->pluginState().kitPages.get(), "Tavu Demo=mixer\n");

    // Asking for the overlay that is already showing closes it, so the second "settings" leads
    // back to the return page, "mixer".
    page->applySet("ui.page", "settings");
    ASSERT_TRUE(settlePage());
    EXPECT_EQ(editor->page()->shownPage(), "mixer");
}

TEST_F(KitPageHostTest, SavedStateIsRestoredByWhereItCameFrom)
{
    ASSERT_TRUE(loadKit("Tavu Demo", fourPageSkin));
    struct Case
    {
        const char* what;
        std::string skinVars;
        bool ownWrite; // the editor wrote it, else it came with a project
        std::string kitVars, kitPages;
        std::map<std::string, std::string> expected; // "" for absent
    };
    // The kit name heading skinVars decides what survives. In "another kit" the heading is Other,
    // so the bus is neither snare nor Other's kick but room, from Tavu Demo's own kitVars line;
    // the page and settings page carry over and ui.custom is dropped. With an overlay open, the
    // kit's remembered mixer replaces main as the return page. An unknown page falls back to main,
    // and "keys" is dropped because the skin's buttons offer only midi and audio.
    const Case cases[] = {
        {"the same kit",
         "Tavu Demo\nui.page=settings\nui.returnPage=mixer\nui.settingsPage=midi\nui.selectedBus=snare\n",
         true,
         "",
         "",
         {{"ui.page", "settings"},
          {"ui.returnPage", "mixer"},
          {"ui.settingsPage", "midi"},
          {"ui.selectedBus", "snare"}}},
        {"a project saved on the settings page",
         "Tavu Demo\nui.page=settings\nui.returnPage=mixer\nui.settingsPage=midi\n",
         false,
         "",
         "",
         {{"ui.page", "mixer"}, {"ui.returnPage", ""}, {"ui.settingsPage", ""}}},
        {"another kit",
         "Other\nui.page=mixer\nui.selectedBus=snare\nui.settingsPage=midi\nui.custom=1\n",
         true,
         "Other\tui.selectedBus=kick\nTavu Demo\tui.selectedBus=room\n",
         "",
         {{"ui.page", "mixer"}, {"ui.selectedBus", "room"}, {"ui.settingsPage", "midi"}, {"ui.custom", ""}}},
        {"another kit with a remembered page",
         "Other\nui.page=main\n",
         true,
         "",
         "Other=main\nTavu Demo=mixer\n",
         {{"ui.page", "mixer"}}},
        {"another kit on an overlay page",
         "Other\nui.page=settings\nui.returnPage=main\n",
         true,
         "",
         "Tavu Demo=mixer\n",
         {{"ui.page", "settings"}, {"ui.returnPage", "mixer"}}},
        {"a page the skin lacks, and a value it does not offer",
         "Tavu Demo\nui.page=gone\nui.settingsPage=keys\n",
         true,
         "",
         "",
         {{"ui.page", "main"}, {"ui.settingsPage", ""}}},
    };
    auto& state = processor->pluginState();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The old editor has to go before the state is set. openEditor builds the new editor
        // before its assignment destroys the old one, so without this both would exist at once.
        editor.reset();
        state.skinVars.set(juce::String::fromUTF8(c.skinVars.c_str()));
        // Text equal to lastUiText counts as the editor's own write; an empty lastUiText makes the
        // same text count as coming from a project.
        processor->lastUiText = c.ownWrite ? state.skinVars.get() : juce::String();
        state.kitVars.set(juce::String::fromUTF8(c.kitVars.c_str()));
        state.kitPages.set(juce::String::fromUTF8(c.kitPages.c_str()));
        ASSERT_TRUE(openEditor());
        for (const auto& [key, value] : c.expected)
            EXPECT_EQ(editor->page()->stateValue(key), value) << key;
        EXPECT_EQ(editor->page()->shownPage(), editor->page()->stateValue("ui.page"));
    }
}

TEST_F(KitPageHostTest, KitNamesWithAnEqualsSign)
{
    ASSERT_TRUE(loadKit("Live=Room"));
    ASSERT_TRUE(openEditor());
    editor->page()->applySet("ui.page", "mixer");
    editor->page()->setState("ui.selectedBus", "a=b");
    auto& state = processor->pluginState();
    // The line must read back as kit "Live=Room" with page "mixer", not as kit "Live" with page
    // "Room=mixer". In kitVars the tab ends the kit's name, so there the value may hold the equals
    // sign, as "a=b" does.
    EXPECT_EQ(state.kitPages.get(), "Live=Room=mixer\n");
    EXPECT_EQ(state.kitVars.get(), "Live=Room\tui.selectedBus=a=b\n");
    auto& pages = editor->pages;
    EXPECT_EQ(pages.kitPageFor("Live=Room"), "mixer");
    EXPECT_EQ(pages.kitVarsFor("Live=Room").at("ui.selectedBus"), "a=b");

    // Lines without "=" go at the next rewrite; a setting is set even when unchanged.
    state.skinSettings.set("junk\nui.linkToms=1\n");
    pages.setSkinSetting("ui.linkToms", "1");
    EXPECT_EQ(state.skinSettings.get(), "ui.linkToms=1\n");
    EXPECT_EQ(pages.skinSetting("ui.linkToms"), std::optional<std::string>("1"));
    EXPECT_FALSE(pages.skinSetting("junk"));
}

TEST_F(KitPageHostTest, QuickSkinSwitchesKeepOnlyTheShownAndTheNewestRecords)
{
    ASSERT_TRUE(loadKit());
    ASSERT_TRUE(openEditor());
    std::vector<std::string> others;
    for (int i = 0; i < 3; ++i)
    {
        const auto folder = juce::File(juce::String(dir.path().string())).getChildFile("Other" + juce::String(i));
        const auto file = folder.getChildFile("skin.json");
        folder.createDirectory();
        file.replaceWithText(R"({"format":"halvek-skin","canvas":[10,10],"pages":[{"id":"p"}]})");
        others.push_back(file.getFullPathName().toStdString());
        auto* load = editor->pages.requestSkin(others.back());
        // Each load finishes before the next request. None of these skins becomes the shown one,
        // so after three rounds the records are the kit's skin and Other2, with Other0 and Other1
        // dropped.
        ASSERT_TRUE(pumpUntil([&] { return editor->pages.isReady(*load); }));
    }
    const auto& records = editor->pages.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]->path, kit.skin);
    EXPECT_EQ(records[1]->path, others.back());
    EXPECT_EQ(processor->recentSkins().size(), 2u);
}
} // namespace
} // namespace halvek::test
