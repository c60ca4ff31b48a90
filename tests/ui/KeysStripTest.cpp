#include "ui/KeysStrip.h"

#include "processor/KompleteKeyboard.h"

#include "kithost/KitSurface.h"
#include "ui/EditorFixture.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace halvek::test
{
namespace
{
using drums::KeysStrip;

// A strip on a processor of the product's kind, at the editor's design width and the strip's height.
struct KeysStripTest : testing::Test
{
    KeysStripTest() { juce::MessageManager::getInstance(); }

    // Lays the strip out at the width given and takes in the settings with one refresh.
    void open(int width = 1000)
    {
        strip = std::make_unique<KeysStrip>(*processor);
        strip->setSize(width, 78);
        strip->setVisible(true);
        strip->refresh(now);
    }

    ScopedDefaultTypeface typeface;
    PrivateSettings settings;
    TempDir dir;
    std::unique_ptr<EditorProcessor> processor = makeProcessor();
    std::unique_ptr<KeysStrip> strip;
    double now = 1000.0;
};

TEST_F(KeysStripTest, TheFirstViewShowsEightOctavesFromNoteZero)
{
    open();
    EXPECT_EQ(strip->octaves(), 8);
    EXPECT_EQ(strip->lowestVisibleNote(), 0);
    EXPECT_EQ(strip->keys().getRangeStart(), 0);
    EXPECT_EQ(strip->keys().getRangeEnd(), 95);
    EXPECT_FALSE(strip->downButton().isEnabled());
    EXPECT_TRUE(strip->upButton().isEnabled());
    // Left panel 126, right panel 124, steppers of 18 on both sides of the keys.
    EXPECT_EQ(strip->keys().getBounds(), juce::Rectangle<int>(144, 1, 1000 - 126 - 124 - 36, 76));
    EXPECT_EQ(strip->mapControl().getBounds(), juce::Rectangle<int>(1000 - 124 + 8, 10, 96, 27));
    EXPECT_EQ(strip->zoomOutButton().getBounds().getWidth(), 33);
    EXPECT_EQ(strip->zoomInButton().getBounds().getWidth(), 33);
    EXPECT_EQ(strip->learnControl().getBounds(), juce::Rectangle<int>(46, 10, 52, 27));
    EXPECT_EQ(strip->invertControl().getY(), 41);

    // With every mapped note below 120 the view stops where note 119 is the highest shown.
    for (int i = 0; i < 5; ++i)
        strip->shiftOctaves(1);
    EXPECT_EQ(strip->lowestVisibleNote(), 24);
    EXPECT_EQ(strip->keys().getRangeEnd(), 119);
    EXPECT_FALSE(strip->upButton().isEnabled());
    EXPECT_TRUE(strip->downButton().isEnabled());
}

TEST_F(KeysStripTest, TheZoomSettingDecidesTheOctavesAndZoomingKeepsTheViewCentred)
{
    struct Case
    {
        int zoom, octaves;
        bool moreEnabled, fewerEnabled;
    };
    for (const auto c : {Case{0, 8, true, true}, Case{3, 3, true, false}, Case{10, 10, false, true},
                         Case{14, 10, false, true}, Case{-2, 8, true, true}})
    {
        processor->pluginState().keysZoom.set(c.zoom);
        open();
        strip->refresh(now);
        EXPECT_EQ(strip->octaves(), c.octaves) << c.zoom;
        EXPECT_EQ(strip->zoomOutButton().isEnabled(), c.moreEnabled) << c.zoom;
        EXPECT_EQ(strip->zoomInButton().isEnabled(), c.fewerEnabled) << c.zoom;
    }

    // Six octaves scrolled to note 36; two octaves more start one octave lower, one more does not move.
    processor->pluginState().keysZoom.set(6);
    open();
    strip->shiftOctaves(3);
    ASSERT_EQ(strip->lowestVisibleNote(), 36);
    strip->changeOctaves(1);
    EXPECT_EQ(processor->pluginState().keysZoom.get(), 7);
    strip->refresh(now);
    EXPECT_EQ(strip->octaves(), 7);
    EXPECT_EQ(strip->lowestVisibleNote(), 36);

    processor->pluginState().keysZoom.set(6);
    strip->refresh(now);
    ASSERT_EQ(strip->lowestVisibleNote(), 36);
    processor->pluginState().keysZoom.set(8);
    strip->refresh(now);
    EXPECT_EQ(strip->lowestVisibleNote(), 24);
    EXPECT_EQ(strip->keys().getRangeEnd(), 24 + 95);

    // "-" asks for more octaves up to 10, "+" for fewer down to 3.
    processor->pluginState().keysZoom.set(10);
    strip->refresh(now);
    strip->changeOctaves(1);
    EXPECT_EQ(processor->pluginState().keysZoom.get(), 10);
}

TEST_F(KeysStripTest, AStripTooNarrowForKeysKeepsItsLayout)
{
    open();
    const auto keysBefore = strip->keys().getBounds();
    const auto mapBefore = strip->mapControl().getBounds();
    strip->setSize(286, 78);
    EXPECT_EQ(strip->keys().getBounds(), keysBefore);
    EXPECT_EQ(strip->mapControl().getBounds(), mapBefore);
    EXPECT_EQ(strip->octaves(), 8);

    strip->setSize(287, 78);
    EXPECT_EQ(strip->keys().getWidth(), 1);
}

TEST_F(KeysStripTest, PlayedNotesLightTheirKeysFor140Milliseconds)
{
    processor->notePlayed(38);
    open();
    EXPECT_FALSE(strip->isLit(38)) << "a note counted before the first refresh";

    processor->notePlayed(38);
    strip->refresh(now = 2000.0);
    EXPECT_TRUE(strip->isLit(38));
    EXPECT_FALSE(strip->isLit(36));
    strip->refresh(2139.0);
    EXPECT_TRUE(strip->isLit(38));
    strip->refresh(2140.0);
    EXPECT_FALSE(strip->isLit(38));

    // Each later note lights it again.
    processor->notePlayed(38);
    strip->refresh(3000.0);
    EXPECT_TRUE(strip->isLit(38));
}

TEST_F(KeysStripTest, LearningTheHiHatControllerBlinksTheLearnButton)
{
    open();
    auto& maps = processor->kitSurface().drumMaps();
    strip->learnControl().onClick();
    EXPECT_TRUE(maps.learning.load());
    EXPECT_TRUE(maps.learnTarget.controller);

    struct Case
    {
        double at;
        bool lit;
    };
    for (const auto c :
         {Case{5000.0, true}, Case{5249.0, true}, Case{5250.0, false}, Case{5499.0, false}, Case{5500.0, true}})
    {
        strip->refresh(c.at);
        EXPECT_EQ(strip->learnLit(), c.lit) << c.at;
        EXPECT_EQ(strip->learnControl().lit, c.lit) << c.at;
    }

    strip->learnControl().onClick();
    EXPECT_FALSE(maps.learning.load());
    EXPECT_FALSE(maps.learnTarget.controller);
    strip->refresh(6000.0);
    EXPECT_FALSE(strip->learnLit());

    // Invert flips the map's pedal inversion, and the pedal is drawn mirrored.
    strip->pedalControl().setValue(127.0, juce::dontSendNotification);
    EXPECT_FLOAT_EQ(strip->pedalPosition(), 1.0f);
    strip->invertControl().onClick();
    EXPECT_TRUE(processor->pluginState().invertCC.get());
    strip->refresh(6100.0);
    EXPECT_TRUE(strip->invertControl().lit);
    EXPECT_FLOAT_EQ(strip->pedalPosition(), 0.0f);
}

// The strip over the demo kit, with a fifth tom on note 60.
struct KeysStripKitTest : KeysStripTest
{
    void SetUp() override
    {
        fixtures::DemoKitOptions options;
        options.name = "Strip Kit";
        options.layers = 1;
        options.robins = 1;
        options.lengthScale = 0.05;
        options.extraPieces = 1;
        const auto kit = fixtures::writeDemoKit(dir.path().string(), options);
        processor->kitSession().loadKit(juce::String(kit.description));
        ASSERT_TRUE(processor->waitUntilReady(60.0));
        ASSERT_TRUE(processor->kitSession().isKitReady());
        processor->pluginState().keyIcons.set(true);
        open();
    }

    // The labels of the rows of a menu, a heading as "# text", a separator as "-", a submenu as "name(...)";
    // ticked rows end with "+", disabled ones with "~".
    static juce::String describe(const KeysStrip::ActionMenu& menu)
    {
        juce::StringArray words;
        for (const auto& item : menu.items)
        {
            using M = KeysStrip::ActionMenu;
            juce::String word;
            if (item.kind == M::separatorKind)
                word = "-";
            else if (item.kind == M::headingKind)
                word = "# " + item.label;
            else if (item.kind == M::subMenuKind)
                word = item.label + (item.subMenu->containsTicked() ? "+" : "") + "(" + describe(*item.subMenu) + ")";
            else
                word = item.label + (item.ticked ? "+" : "") + (item.enabled ? "" : "~");
            words.add(word);
        }
        return words.joinIntoString(", ");
    }
};

TEST_F(KeysStripKitTest, ThePedalSendsTheHiHatControllerAndFollowsTheLastValue)
{
    processor->setHihatController(11);
    strip->refresh(now);
    EXPECT_EQ(strip->pedalControl().getTooltip(), "Hi-Hat Pedal position. Drag to try different openings.");

    processor->blockRenderer().controllerValue.store(90);
    strip->refresh(now);
    EXPECT_EQ(strip->pedalControl().getValue(), 90.0);

    // A move by the user goes to the processor's queue as the hi-hat controller.
    processor->prepareToPlay(48000.0, 256);
    strip->pedalControl().setValue(20.0, juce::sendNotificationSync);
    juce::AudioBuffer<float> buffer(processor->getTotalNumOutputChannels(), 256);
    juce::MidiBuffer midi;
    processor->processBlock(buffer, midi);
    EXPECT_EQ(processor->blockRenderer().controllerValue.load(), 20);
}

TEST_F(KeysStripKitTest, KeysShowWhatTheyPlay)
{
    EXPECT_EQ(strip->labelOf(36), "Kick");
    EXPECT_EQ(strip->labelOf(35), "Kick");
    EXPECT_EQ(strip->labelOf(60), "Tom 4");
    EXPECT_EQ(strip->labelOf(61), "");
    EXPECT_EQ(strip->glyphOf(36), 0);
    EXPECT_EQ(strip->glyphOf(61), 0);
    EXPECT_EQ(strip->colourClassOf(61), 0);
    EXPECT_NE(strip->colourClassOf(36), 0) << "kick keys carry a colour";

    // The pedal controller's trigger on a key shows the pedal glyph there, only while key icons are on.
    processor->pluginState().noteMap.set("kick=36,35\nhihat=72\n");
    strip->refresh(now);
    EXPECT_EQ(strip->glyphOf(72), 3);
    EXPECT_EQ(strip->labelOf(72), "Hi-Hat");
    const auto keyImage = [this]
    {
        juce::Image image(juce::Image::ARGB, 40, 100, true);
        juce::Graphics g(image);
        strip->keys().drawWhiteNote(72, g, {0.0f, 0.0f, 40.0f, 100.0f}, false, false, juce::Colour(0xff2c2f34), {});
        return image;
    };
    const auto inkIn = [](const juce::Image& image)
    {
        int ink = 0;
        for (int y = 67; y < 84; ++y)
            for (int x = 5; x < 35; ++x)
                ink += image.getPixelAt(x, y) != image.getPixelAt(2, 20) ? 1 : 0;
        return ink;
    };
    EXPECT_GT(inkIn(keyImage()), 20);
    processor->pluginState().keyIcons.set(false);
    strip->refresh(now);
    EXPECT_EQ(inkIn(keyImage()), 0) << "no glyph with key icons off";
}

TEST_F(KeysStripKitTest, TheAssignMenuListsTheKeysSlotsAndEveryTriggerByPiece)
{
    // A key no trigger uses: only the note name, no "Remove from".
    const auto free = describe(strip->assignMenu(61));
    EXPECT_TRUE(free.startsWith("# C#3, -, ")) << free;
    EXPECT_FALSE(free.contains("Remove from")) << free;
    EXPECT_TRUE(free.contains("Kick(Kick(Note 1: C1, Note 2: B0))")) << free;
    // The pedal controller's trigger of no piece joins the hi-hat.
    EXPECT_TRUE(free.contains("Hi-Hat(Hi-Hat Closed(Note 1: F#1, Note 2: ----), Hi-Hat Pedal(")) << free;
    EXPECT_TRUE(free.contains(", Hi-Hat(Note 1: ----, Note 2: ----))")) << free;

    const auto kick = describe(strip->assignMenu(36));
    EXPECT_TRUE(kick.startsWith(juce::String::fromUTF8("# C1 \xc2\xb7 Kick, Remove from Kick, -, "))) << kick;
    EXPECT_TRUE(kick.contains("Kick+(Kick+(Note 1: C1+, Note 2: B0))")) << kick;

    // A key that two slots hold gives one "Remove from" per slot.
    processor->pluginState().noteMap.set("kick=36,35\nsnare=38,36\n");
    strip->refresh(now);
    const auto both = describe(strip->assignMenu(36));
    EXPECT_TRUE(both.contains("Remove from Kick, Remove from Snare, -")) << both;

    // Choosing a slot of another trigger moves the key there.
    auto menu = strip->assignMenu(61);
    for (auto& group : menu.items)
        if (group.label == "Snare")
            for (auto& row : group.subMenu->items)
                if (row.label == "Snare")
                    row.subMenu->items[1].value();
    EXPECT_EQ(processor->kitSurface().drumMaps().noteForPiece("snare"), (std::array<int, 2>{38, 61}));
    strip->refresh(now);
    EXPECT_EQ(strip->labelOf(61), "Snare");
}

TEST_F(KeysStripKitTest, TheMapMenuListsTheKitsMapsAndTheUsersFiles)
{
    EXPECT_EQ(describe(strip->mapMenu()), "Tavu Drums+, General MIDI");
    EXPECT_EQ(strip->mapControl().getTooltip(), "Drum map: Tavu Drums");

    auto menu = strip->mapMenu();
    menu.items[1].value();
    strip->refresh(now);
    EXPECT_EQ(strip->mapControl().getTooltip(), "Drum map: General MIDI");
    EXPECT_EQ(describe(strip->mapMenu()), "Tavu Drums, General MIDI+");

    // A user map of the same name as a kit map: only the user row is ticked while it is chosen.
    auto& maps = processor->kitSurface().drumMaps();
    ASSERT_TRUE(maps.saveMapFile(maps.fileFor("GM"), "GM"));
    menu = strip->mapMenu();
    ASSERT_EQ(describe(menu), "Tavu Drums, General MIDI+, # User maps, GM");
    menu.items[3].value();
    EXPECT_EQ(describe(strip->mapMenu()), "Tavu Drums, General MIDI, # User maps, GM+");

    // A guard decides whether a switch runs.
    std::function<void()> held;
    maps.guard = [&held](std::function<void()> action) { held = std::move(action); };
    strip->mapMenu().items[0].value();
    EXPECT_EQ(describe(strip->mapMenu()), "Tavu Drums, General MIDI, # User maps, GM+");
    held();
    EXPECT_EQ(describe(strip->mapMenu()), "Tavu Drums+, General MIDI, # User maps, GM");
}

TEST_F(KeysStripKitTest, KeysAreFilledByTheirColourClassAndState)
{
    const auto kickClass = strip->colourClassOf(36);
    ASSERT_NE(kickClass, 0);
    const juce::Colour table(drums::keyColourPalette[(std::size_t)kickClass]);
    auto& keyboard = strip->keys();
    const juce::Colour line(0xff2c2f34);

    // The colour in the upper middle of a key drawn alone into a 40 x 100 image.
    const auto fillOf = [&](int note, bool black, bool down, bool over)
    {
        juce::Image image(juce::Image::ARGB, 40, 100, true);
        {
            juce::Graphics g(image);
            if (black)
                keyboard.drawBlackNote(note, g, {0.0f, 0.0f, 40.0f, 100.0f}, down, over, {});
            else
                keyboard.drawWhiteNote(note, g, {0.0f, 0.0f, 40.0f, 100.0f}, down, over, line, {});
        }
        return image.getPixelAt(20, 30);
    };
    struct Case
    {
        const char* what;
        int note;
        bool black, down, over;
        juce::Colour expected;
    };
    for (const auto& c :
         {Case{"plain white", 62, false, false, false, juce::Colour(0xffd8dce0)},
          Case{"plain white, hovered", 62, false, false, true, juce::Colour(0xffe9ecef)},
          Case{"plain white, lit", 62, false, true, false, juce::Colours::white},
          Case{"plain black", 61, true, false, false, juce::Colour(0xff24272b)},
          Case{"plain black, lit", 61, true, true, false, juce::Colour(0xff8a9099)},
          Case{"kick, lit", 36, false, true, false, table},
          Case{"kick, hovered", 36, false, false, true, table.interpolatedWith(juce::Colours::white, 0.3f)},
          Case{"kick", 36, false, false, false, table.interpolatedWith(juce::Colours::white, 0.45f)}})
        EXPECT_EQ(fillOf(c.note, c.black, c.down, c.over).getARGB(), c.expected.getARGB()) << c.what;

    // A played key is lit by the flash alone.
    processor->notePlayed(62);
    strip->refresh(now + 10.0);
    EXPECT_EQ(fillOf(62, false, false, false).getARGB(), 0xffffffffu);
}

TEST(PixelSnap, OneDevicePixelInComponentUnits)
{
    struct Case
    {
        float physical, onePixel;
    };
    for (const auto c : {Case{1.0f, 1.0f}, Case{1.25f, 1.0f / 1.25f}, Case{1.5f, 2.0f / 1.5f}, Case{2.0f, 1.0f}})
    {
        const drums::PixelSnap snap(0.0f, 1.0f, c.physical);
        EXPECT_FLOAT_EQ(snap.onePixel, c.onePixel) << c.physical;
    }
    // Edges land on whole device pixels: 3.4 units at 1.5 pixels per unit is 5.1 pixels, snapped to 5.
    const drums::PixelSnap snap(0.0f, 1.0f, 1.5f);
    EXPECT_FLOAT_EQ(snap.snap(3.4f), 5.0f / 1.5f);

    // The same from a component drawn into a context scaled by 1.5.
    juce::Component c;
    c.setBounds(0, 0, 10, 10);
    juce::Image image(juce::Image::ARGB, 15, 15, true);
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale(1.5f));
    EXPECT_FLOAT_EQ(drums::PixelSnap(c, g).onePixel, 2.0f / 1.5f);
}

TEST(PedalGlyph, TheTopCymbalRisesWithThePosition)
{
    struct Case
    {
        float position, gap;
    };
    for (const auto c : {Case{0.0f, 2.0f}, Case{1.0f, 5.0f}, Case{-1.0f, 2.0f}, Case{3.0f, 5.0f}})
    {
        // The glyph's top is the top cymbal's top unless the rod, which starts at the box's top, is higher.
        const auto path = drums::KeysStrip::pedalGlyph({0.0f, 10.0f, 16.0f, 26.0f}, c.position);
        juce::Path top;
        top.addEllipse(0.0f, 10.0f + 4.5f - 3.0f * std::clamp(c.position, 0.0f, 1.0f), 16.0f, 2.5f);
        EXPECT_TRUE(path.contains(1.0f, top.getBounds().getCentreY())) << c.position;
        EXPECT_FLOAT_EQ((10.0f + 6.5f) - top.getBounds().getY(), c.gap) << c.position;
    }
}

TEST_F(KeysStripTest, WithoutAKitOrUserMapsTheMapMenuOnlySaysSo)
{
    open();
    EXPECT_EQ(KeysStripKitTest::describe(strip->mapMenu()), "No kit loaded~");
    EXPECT_EQ(KeysStripKitTest::describe(strip->assignMenu(40)), "# E1, -");
}

TEST(AssignGroups, TriggersOfNoPieceFormAHiHatGroupWhenNoHiHatTakesThem)
{
    std::vector<drums::PieceRow> pieces(2);
    pieces[0].id = "kick";
    pieces[0].name = "Kick";
    pieces[0].type = "kick";
    pieces[1].id = "snare";
    pieces[1].name = "Snare";
    pieces[1].type = "snare";
    std::vector<drums::AssignTarget> targets(3);
    targets[0] = {"k", "Kick", 36, "kick", "", 0};
    targets[1] = {"cc", "Pedal", -1, "", "", 3};
    targets[2] = {"s", "Snare", 38, "snare", "", 0};
    const auto groups =
        drums::groupAssignTargets(pieces, targets,
                                  [](const std::string& id) {
                                      return id == "k" ? std::array<int, 2>{36, -1} : std::array<int, 2>{-1, -1};
                                  });
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].name, "Kick");
    EXPECT_EQ(groups[0].rows[0].notes[0], 36);
    EXPECT_EQ(groups[1].name, "Snare");
    EXPECT_EQ(groups[2].name, "Hi-Hat");
    EXPECT_EQ(groups[2].rows[0].label, "Pedal");

    // A piece without triggers forms no group.
    pieces.push_back({});
    pieces.back().id = "crash";
    pieces.back().type = "hihat";
    pieces.back().name = "Crash";
    EXPECT_EQ(drums::groupAssignTargets(pieces, targets,
                                        [](const std::string&) {
                                            return std::array<int, 2>{-1, -1};
                                        })
                  .back()
                  .name,
              "Crash")
        << "a hi-hat piece takes the triggers of no piece";
}

// At the width of a kit page 800 pixels wide the white keys are narrower than an octave's number: the number is
// drawn whole across its neighbours, never cut to its minus sign.
TEST_F(KeysStripTest, OctaveNumbersStayWholeOnNarrowKeys)
{
    open(800);
    auto& keys = strip->keys();
    const auto key = keys.getRectangleForKey(0).toNearestInt();
    ASSERT_LT(key.getWidth(), 14) << "the keys are narrow at this width";
    juce::Image image(juce::Image::RGB, keys.getWidth(), keys.getHeight(), true);
    {
        juce::Graphics g(image);
        keys.paintEntireComponent(g, false);
    }
    // The dark ink of "-2" below the black keys, around the first C: a minus sign alone is two rows thick, so only a
    // whole number gives columns with more ink than that (the one-pixel lines between keys run the whole height).
    const int top = key.getY() + key.getHeight() * 72 / 100, bottom = key.getBottom() - 1;
    int inked = 0;
    for (int x = std::max(key.getX() - key.getWidth(), 0);
         x < std::min(key.getRight() + key.getWidth(), image.getWidth()); ++x)
    {
        int dark = 0;
        for (int y = top; y < bottom; ++y)
            dark += image.getPixelAt(x, y).getPerceivedBrightness() < 0.4f ? 1 : 0;
        inked += dark >= 3 && dark < (bottom - top) * 9 / 10 ? 1 : 0;
    }
    EXPECT_GE(inked, 3) << "a cut number shows its minus sign only";
}
} // namespace
} // namespace halvek::test
