/*
 * Drives a header bar over a real processor without a window and checks its texts, layout, menus,
 * buttons and painted pixels. The tests change the processor's state or its meter values, call
 * refreshStatus with a time of their own, and then read the controls or paint the bar into an
 * image. The bar takes over outside changes during that call, so a refresh has to stand between a
 * change and the check of a control. Times are plain milliseconds that must grow within a test.
 * Buttons are pressed by calling onClick directly, and menus are built and listed but not opened.
 */
#include "ui/HeaderBar.h"

#include "ui/DrawingProbe.h"
#include "ui/EditorFixture.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>

namespace halvek::test
{
namespace
{
using drums::HeaderBar;
using drums::KitEntry;

// The middle dot is spelled as its two UTF-8 bytes, so the text does not depend on the encoding of
// the source. The space after b7 also ends the hex escape.
const juce::String dot = juce::String::fromUTF8(" \xc2\xb7 ");

struct MenuRow
{
    juce::String text;
    bool enabled = false;
    bool ticked = false;
    bool separator = false;
    bool header = false;
};

// The iterator stands before the first item until next() is called, and it does not descend into
// submenus, so the rows are those of the top level in menu order.
std::vector<MenuRow> rowsOf(juce::PopupMenu& menu)
{
    std::vector<MenuRow> rows;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        rows.push_back({item.text, item.isEnabled, item.isTicked, item.isSeparator, item.isSectionHeader});
    }
    return rows;
}

// Separators carry no text of their own, so a marker stands for them and a comparison also covers
// where they are. Section headers appear by their text like ordinary items.
juce::StringArray textsOf(const std::vector<MenuRow>& rows)
{
    juce::StringArray texts;
    for (const auto& row : rows)
        texts.add(row.separator ? juce::String("---") : row.text);
    return texts;
}

// Members are built in this order and destroyed in reverse: the typeface and settings are in place
// before the processor is made, and the bar goes first, while the processor and the look it refers
// to still exist.
struct HeaderBarTest : testing::Test
{
    HeaderBarTest()
    {
        juce::MessageManager::getInstance();
        bar.setLookAndFeel(&look);
        // Wide enough for the fixed controls, which take 860 pixels with the margins, and for the
        // readout between them.
        bar.setSize(1100, 36);
    }
    ~HeaderBarTest() override { bar.setLookAndFeel(nullptr); }

    ScopedDefaultTypeface typeface;
    PrivateSettings settings;
    TempDir dir;
    std::unique_ptr<EditorProcessor> processor = makeProcessor();
    EditorProcessor& p = *processor;
    LookAndFeel look;
    HeaderBar bar{p};
};

TEST_F(HeaderBarTest, TheReadoutShowsCpuVoicesAndMemoryAtMostFourTimesASecond)
{
    EXPECT_EQ(bar.kitButton().getButtonText(), "Choose a kit") << "no kit loaded and none loading";
    auto& renderer = p.blockRenderer();
    // Stored after the bar was built, so the zeros seen at 200 ms are the values of the first
    // reading, not the current ones.
    p.loadMeter().loadPercent.store(12.4f);
    renderer.activeVoiceCount.store(3);

    // The constructor's tick at 0 read the readout; the next refresh comes 250 ms later.
    bar.refreshStatus(200.0);
    EXPECT_EQ(bar.statusLabel().getText(), "CPU 0%" + dot + "Voices 0" + dot + "0 MB");
    bar.refreshStatus(250.0);
    EXPECT_EQ(bar.statusLabel().getText(), "CPU 12%" + dot + "Voices 3" + dot + "0 MB");

    // The voice count changes on every tick, so each refresh of the readout shows as a new text.
    // With ticks about 16.7 ms apart the refreshes fall near 516, 766, 1016 and 1266 ms. The last
    // sits right on the loop's end, where rounding may drop it, hence three or four changes.
    int changes = 0;
    auto last = bar.statusLabel().getText();
    for (double t = 266.0; t <= 1266.0; t += 1000.0 / 60.0)
    {
        renderer.activeVoiceCount.store((int)t);
        bar.refreshStatus(t);
        if (bar.statusLabel().getText() != last)
        {
            ++changes;
            last = bar.statusLabel().getText();
        }
    }
    EXPECT_LE(changes, 4) << "a second of 60 Hz ticks";
    EXPECT_GE(changes, 3);
}

// The status line is drawn in the look's typeface at 12 pixels with tabular digits, right-aligned: the label paints
// what such a line paints, and not what the look's own 13-pixel label text paints.
TEST_F(HeaderBarTest, TheStatusLineIsDrawnTwelvePixelsHighWithTabularDigits)
{
    auto& label = bar.statusLabel();
    // The digit 1 is usually narrow in proportional type, so a text full of them shows whether the
    // digits are set at equal widths.
    label.setText("CPU 11%" + dot + "Voices 108" + dot + "1234 MB", juce::dontSendNotification);
    const auto area = label.getLocalBounds();
    ASSERT_GT(area.getWidth(), 100);
    // Each way of drawing gets its own transparent image of the label's size, with the origin at
    // the label's corner, so the results can be compared pixel by pixel.
    const auto picture = [&](const std::function<void(juce::Graphics&)>& draw)
    {
        juce::Image image(juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
        juce::Graphics g(image);
        draw(g);
        return image;
    };
    const auto differing = [](const juce::Image& a, const juce::Image& b)
    {
        int n = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                n += a.getPixelAt(x, y) != b.getPixelAt(x, y) ? 1 : 0;
        return n;
    };
    const auto colour = label.findColour(juce::Label::textColourId);
    const auto painted = picture([&](juce::Graphics& g) { label.paintEntireComponent(g, false); });
    const auto tabular = picture(
        [&](juce::Graphics& g)
        {
            halvek::detail::drawTabularLine(g, label.getText(), area.toFloat(), look.font(12.0f), colour,
                                            juce::Justification::centredRight);
        });
    const auto lookText = picture([&](juce::Graphics& g) { look.drawLabel(g, label); });
    // Both pictures come from the same text, font, colour and area, so not one pixel may differ.
    // The check after it proves that the comparison can tell two renderings apart; two blank
    // pictures would pass this one alone.
    EXPECT_EQ(differing(painted, tabular), 0);
    EXPECT_GT(differing(painted, lookText), 50) << "drawn as any other label";
}

TEST_F(HeaderBarTest, TheMemoryReadoutCountsTheSamplesOfTheKitThatPlaysAndOfTheKitHeldReady)
{
    // Decimal megabytes, rounded to the nearest: 2,600,000 bytes read as 3.
    const auto megabytes = [](std::uint64_t bytes) { return (long long)std::llround((double)bytes / 1e6); };
    // Writes a kit and waits until it is loaded, so the second call replaces a kit that was really
    // in place. The assertions leave just this lambda, not the test.
    const auto load = [this](const char* name, double length)
    {
        const auto kit = fixtures::writeDemoKit(dir.path().string(), fixtures::smallKitOptions(name, length));
        p.kitSession().loadKit(juce::String(kit.description));
        ASSERT_TRUE(p.waitUntilReady(60.0));
        ASSERT_TRUE(p.kits().waitUntilLoaded());
    };
    load("Long Kit", 0.6);
    load("Short Kit", 0.05);
    // The replaced kit becomes the spare while the processor ticks, so the loop ticks it by hand,
    // for at least 4 seconds before giving up.
    for (int i = 0; i < 2000 && p.kits().spareKit() == nullptr; ++i)
    {
        juce::Thread::sleep(2);
        p.tick();
    }
    const auto* playing = p.kits().loadedKit();
    const auto* ready = p.kits().spareKit();
    ASSERT_NE(playing, nullptr);
    ASSERT_NE(ready, nullptr) << "the kit played before is held ready";
    const auto held = playing->pool->memoryBytes() + ready->pool->memoryBytes();
    EXPECT_EQ(p.sampleMemoryBytes(), held);
    // Guards the test itself: if both numbers rounded to the same megabytes, the label could not
    // show which of them it uses.
    ASSERT_NE(megabytes(held), megabytes((std::uint64_t)p.kits().bytesRead())) << "the last load read less";

    bar.refreshStatus(1000.0);
    EXPECT_TRUE(bar.statusLabel().getText().endsWith(dot + juce::String(megabytes(held)) + " MB"))
        << bar.statusLabel().getText();
}

TEST_F(HeaderBarTest, TheSettingsButtonOpensTheAttachedSettingsMenuWithItsFolders)
{
    // Records the anchor and the flag of each call, which stands in for opening a real menu.
    std::vector<std::pair<juce::Component*, bool>> opened;
    bar.settingsMenu = [&opened](juce::Component& anchor, bool withFolders)
    { opened.emplace_back(&anchor, withFolders); };
    bar.settingsButton().onClick();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].first, &bar.settingsButton());
    EXPECT_TRUE(opened[0].second) << "the generic header manages the kit and sample folders";
}

TEST_F(HeaderBarTest, ANoteOnLightsTheDotFor100Milliseconds)
{
    bar.refreshStatus(1000.0);
    EXPECT_FALSE(bar.activityLit());
    const auto light = bar.activityLight();
    ASSERT_EQ(light.getWidth(), 8);
    // Paints the bar afresh on each call. The magenta backdrop would show through if nothing were
    // drawn at the dot.
    const auto colourOfDot = [this, light]
    { return paintComponent(bar, juce::Colours::magenta).getPixelAt(light.getCentreX(), light.getCentreY()); };
    EXPECT_TRUE(near(colourOfDot(), juce::Colour(0xff3a3b40), 2));

    // The bar notices the higher count at 1016, so the light lasts until 1116: still on at 1115,
    // after 99 ms.
    p.blockRenderer().notesPlayed.fetch_add(1);
    bar.refreshStatus(1016.0);
    EXPECT_TRUE(bar.activityLit());
    EXPECT_TRUE(near(colourOfDot(), juce::Colour(0xffdf9f60), 2));
    bar.refreshStatus(1115.0);
    EXPECT_TRUE(bar.activityLit());
    // These notes are noticed at 1116, the very moment the light would go out, and start a new 100
    // ms. It is therefore lit at 1215 and dark at 1216.
    p.blockRenderer().notesPlayed.fetch_add(2);
    bar.refreshStatus(1116.0);
    bar.refreshStatus(1215.0);
    EXPECT_TRUE(bar.activityLit()) << "a stream of notes keeps it lit";
    bar.refreshStatus(1216.0);
    EXPECT_FALSE(bar.activityLit());
}

TEST_F(HeaderBarTest, ANarrowBarShrinksTheMiddleBeforeTheFixedControls)
{
    struct Case
    {
        int width;
        int statusWidth;
        int settingsWidth;
    };
    // Fixed: 12 of margins, 572 at the left, 276 at the right (keys visible, lane hidden).
    for (const auto c :
         {Case{1100, 1100 - 12 - 572 - 276 - 10, 70}, Case{870, 0, 70}, Case{860, 0, 70}, Case{800, 0, 70}})
    {
        // At 1100 the middle has 240 pixels, 10 for the light's column and 230 for the readout. At
        // 870 just those 10 are left and the readout is down to 0. At 800 the bar is 60 pixels
        // short of its fixed parts, yet the controls checked here keep their widths.
        bar.setSize(c.width, 36);
        EXPECT_EQ(bar.statusLabel().getWidth(), c.statusWidth) << c.width;
        EXPECT_EQ(bar.settingsButton().getWidth(), c.settingsWidth) << c.width;
        EXPECT_EQ(bar.kitButton().getWidth(), 150) << c.width;
        EXPECT_EQ(bar.redoButton().getWidth(), 46) << c.width;
        EXPECT_EQ(bar.collapseButton().getRight(), c.width - 6) << c.width;
    }
    bar.setSize(860, 36);
    EXPECT_TRUE(bar.activityLight().isEmpty()) << "the light's column is gone with the middle";
    EXPECT_EQ(bar.masterSlider()->getWidth(), 90);

    // Now 160 pixels are missing, and the master slider has to give up some of its 90.
    bar.setSize(700, 36);
    EXPECT_EQ(bar.kitButton().getWidth(), 150) << "the left side keeps its widths";
    EXPECT_EQ(bar.collapseButton().getWidth(), 26);
    EXPECT_LT(bar.masterSlider()->getWidth(), 90) << "then the right side gives way";
}

TEST_F(HeaderBarTest, TheKitMenuListsKitsCustomKitsApartAndTheCommands)
{
    // The two flags are duplicate and custom, in that order. A duplicate gets its folder behind
    // its name, as in "Studio (More)", while the first kit of that name stays plain; custom kits
    // move under their own heading.
    const auto kit = [](const char* name, const char* path, const char* folder, bool duplicate, bool custom) {
        return KitEntry{name, path, folder, duplicate, custom};
    };
    struct Case
    {
        const char* what;
        std::vector<KitEntry> entries;
        juce::StringArray texts;
    };
    const std::vector<Case> cases{
        {"empty", {}, {"No kits in your kit folders", "---", "Rescan kits", "Load kit file..."}},
        {"custom only",
         {kit("Mine", "/c/mine.json", "Custom", false, true)},
         {"Custom kits", "Mine", "---", "Rescan kits", "Load kit file..."}},
        {"repeated names",
         {kit("Studio", "/a/studio.hkit", "Kits", false, false), kit("Studio", "/b/studio.hkit", "More", true, false),
          kit("Mine", "/c/mine.json", "Custom", false, true)},
         {"Studio", "Studio (More)", "Custom kits", "Mine", "---", "Rescan kits", "Load kit file..."}},
    };
    for (const auto& c : cases)
    {
        auto menu = bar.buildKitMenu(c.entries);
        const auto rows = rowsOf(menu);
        EXPECT_EQ(textsOf(rows), c.texts) << c.what;
        if (c.entries.empty())
        {
            EXPECT_FALSE(rows[0].enabled) << "the note does nothing";
        }
    }

    // Attaching this callback adds the save command, which the menus above lack. In an empty menu
    // it becomes row 2, after the note and the separator.
    bar.onSaveCustomKit = [](const juce::String&) { return juce::String(); };
    auto menu = bar.buildKitMenu({});
    const auto rows = rowsOf(menu);
    ASSERT_EQ(rows[2].text, "Save as custom kit...");
    EXPECT_FALSE(rows[2].enabled) << "without a kit there is nothing to save";
}

TEST_F(HeaderBarTest, ACustomKitIsSavedOnlyUnderANameThatIsNotBlank)
{
    juce::StringArray asked;
    // A path to a file that is never written: the callback reports it as saved, and the bar must
    // not start loading it.
    const auto saved = dir.file("Mine.json");
    bar.onSaveCustomKit = [&](const juce::String& name)
    {
        asked.add(name);
        return juce::String(saved.c_str());
    };
    bar.saveCustomKitNamed(true, "    ");
    bar.saveCustomKitNamed(false, "Mine");
    EXPECT_TRUE(asked.isEmpty()) << "spaces or a cancel save nothing";
    // Blanks and tabs are trimmed from both ends before the name is passed on.
    bar.saveCustomKitNamed(true, "  Mine \t");
    EXPECT_EQ(asked, juce::StringArray{"Mine"});
    EXPECT_FALSE(p.kitSession().isKitLoading()) << "a file that was not written loads nothing";
}

TEST_F(HeaderBarTest, SlotAndUndoButtonsFollowTheStateAndMoveIt)
{
    auto& state = p.pluginState();
    bar.refreshStatus(0.0);
    EXPECT_TRUE(bar.slotButton(0).getToggleState());
    EXPECT_FALSE(bar.slotButton(1).getToggleState());

    // This adds a step to A's history before the switch, so the empty history seen in B below
    // cannot be A's.
    state.kitName.set("before B");
    bar.slotButton(1).onClick();
    // The click changes the state at once, but the toggles follow at the next refresh. They do so
    // 16 ms after the last one, without waiting for the readout's 250 ms.
    bar.refreshStatus(16.0);
    EXPECT_EQ(state.activeSlot(), 1);
    EXPECT_TRUE(bar.slotButton(1).getToggleState());
    EXPECT_FALSE(bar.slotButton(0).getToggleState());
    EXPECT_EQ(state.kitName.get(), "before B") << "B starts as a copy of A";
    EXPECT_FALSE(bar.undoButton().isEnabled()) << "B's own history is empty";

    state.kitName.set("in B");
    bar.refreshStatus(32.0);
    ASSERT_TRUE(bar.undoButton().isEnabled());
    bar.undoButton().onClick();
    bar.refreshStatus(48.0);
    EXPECT_EQ(state.kitName.get(), "before B");
    EXPECT_FALSE(bar.undoButton().isEnabled());
    EXPECT_TRUE(bar.redoButton().isEnabled());
    // The state is read directly afterwards, so no refresh is needed here.
    bar.redoButton().onClick();
    EXPECT_EQ(state.kitName.get(), "in B");
}

// The bar as a person sees it with a kit loaded: every control inside it, none on another, the kit's name, the
// readout and the meter's bar drawn.
TEST_F(HeaderBarTest, PaintedWithAKitTheBarShowsItsControlsSideBySide)
{
    loadSmallKit(p, dir.path().string(), "Oak Kit");
    bar.refreshStatus(1000.0);
    ASSERT_EQ(bar.kitButton().getButtonText(), "Oak Kit");

    const std::vector<juce::Component*> controls{
        &bar.kitButton(),   &bar.slotButton(0), &bar.slotButton(1), &bar.undoButton(),     &bar.redoButton(),
        &bar.statusLabel(), &bar.levelMeter(),  bar.masterSlider(), &bar.settingsButton(), &bar.collapseButton()};
    // The inner loop starts behind i, so each pair of the ten controls is compared once and none
    // with itself.
    for (size_t i = 0; i < controls.size(); ++i)
    {
        const auto area = controls[i]->getBounds();
        EXPECT_TRUE(bar.getLocalBounds().contains(area)) << i;
        EXPECT_GT(area.getWidth(), 0) << i;
        for (size_t j = i + 1; j < controls.size(); ++j)
            EXPECT_FALSE(area.intersects(controls[j]->getBounds())) << i << " and " << j;
    }

    const auto quiet = paintComponent(bar, juce::Colours::magenta);
    // Text pixels: far brighter or darker than the button's own fill, sampled in its corner.
    const auto textIn = [&quiet](juce::Rectangle<int> area) { return inkIn(quiet, area, 0.2f, 3); };
    EXPECT_GT(textIn(bar.kitButton().getBounds()), 20) << "the kit's name";
    EXPECT_GT(textIn(bar.statusLabel().getBounds()), 40) << "the readout";
    for (auto* button : {&bar.slotButton(0), &bar.slotButton(1), &bar.undoButton(), &bar.redoButton()})
        EXPECT_GT(textIn(button->getBounds()), 5) << button->getButtonText();

    // Half the full level on both channels lights part of the meter that was dark.
    p.blockRenderer().peaks[0][0].store(0.5f);
    // Stored after the quiet picture was painted, so the two pictures differ by the level. Only
    // the meter's own area is compared, which keeps a changed readout from counting.
    p.blockRenderer().peaks[1][0].store(0.5f);
    bar.refreshStatus(1016.0);
    const auto playing = paintComponent(bar, juce::Colours::magenta);
    const auto meterArea = bar.levelMeter().getBounds();
    int changed = 0;
    for (int y = meterArea.getY(); y < meterArea.getBottom(); ++y)
        for (int x = meterArea.getX(); x < meterArea.getRight(); ++x)
            changed += near(quiet.getPixelAt(x, y), playing.getPixelAt(x, y), 8) ? 0 : 1;
    EXPECT_GT(changed, 0) << "the meter shows a bar for the level";
}
} // namespace
} // namespace halvek::test
