/*
 * Checks how a repeater turns its template children into one positioned copy per item, how
 * placeholders in the copies' texts are filled, and which images a page needs before it can be
 * shown. The repeater tests build elements by hand from a shared template child and a fixed item
 * list, then compare the expanded positions and texts. The image test instead parses a whole skin
 * from JSON and compares sets of image names, so order and repeats don't matter there.
 */
#include "SkinFixture.h"

#include "skin/PageImages.h"
#include "skin/Repeaters.h"

#include <gtest/gtest.h>

namespace halvek::test
{
namespace
{
using namespace drums::skin;

// The first count items of a fixed list. The count must lie between 0 and 5, as the end of the
// range is not checked.
std::vector<RepeaterItem> items(int count)
{
    static const std::vector<RepeaterItem> all = {
        {"kick", "Kick"}, {"snare", "Snare"}, {"hihat", "Hi-Hat"}, {"tom1", "Tom 1"}, {"tom2", "Tom 2"}};
    return {all.begin(), all.begin() + count};
}

// Its position and rectangle differ from each other and from zero, so a copy that loses either one
// shows up in the expected numbers.
Element templateChild()
{
    Element child;
    child.type = "hitbox";
    child.at = {1, 2};
    child.rect = {3, 4, 20, 10};
    return child;
}

// Takes the template's own position of (1, 2) away again, leaving just the shift the repeater
// added. This holds only for copies of templateChild().
std::vector<juce::Point<int>> offsets(const std::vector<Element>& placed)
{
    std::vector<juce::Point<int>> at;
    for (const auto& e : placed)
        at.push_back(e.at - juce::Point<int>(1, 2));
    return at;
}

TEST(SkinRepeaters, ItemsArePlacedByTheirListOffsetsThenByPitch)
{
    struct Case
    {
        std::vector<int> x;
        juce::Point<int> pitch;
        int count;
        std::vector<juce::Point<int>> expected;
    };
    // Items past the end of the x list step on from its last entry: with {10, 50} and a pitch of
    // 30, the third lands at 50 + 30 = 80 and the fourth at 110. Listed items have a y of 0, and y
    // grows by the pitch only after them. An empty list starts at 0, and a list longer than the
    // item count leaves both its surplus and the pitch unused.
    const std::vector<Case> cases = {
        {{10, 50}, {30, 0}, 4, {{10, 0}, {50, 0}, {80, 0}, {110, 0}}},
        {{}, {0, 24}, 3, {{0, 0}, {0, 24}, {0, 48}}},
        {{10}, {5, 7}, 3, {{10, 0}, {15, 7}, {20, 14}}},
        {{10, 20, 30}, {99, 99}, 2, {{10, 0}, {20, 0}}},
        // Offsets stop at the end of the int range: the template's own x of 1 cannot carry them over it.
        {{}, {2147483647, 0}, 3, {{0, 0}, {2147483646, 0}, {2147483646, 0}}},
    };
    for (const auto& c : cases)
    {
        Element repeater;
        repeater.x = c.x;
        repeater.pitch = c.pitch;
        repeater.children = {templateChild()};
        // In the overflow case the copy's x stops at 2147483647, and taking off the template's 1
        // gives the expected 2147483646.
        EXPECT_EQ(offsets(expandRepeater(repeater, items(c.count))), c.expected);
    }
}

TEST(SkinRepeaters, CopiesMoveByTheRepeaterAndKeepTheirSize)
{
    Element repeater;
    repeater.at = {100, 200};
    repeater.x = {10};
    repeater.pitch = {5, 7};
    // Keyed by item id, and "hihat" is the item at index 2.
    repeater.overrides = {{"hihat", {-3, 40}}};
    auto second = templateChild();
    second.id = "label";
    repeater.children = {templateChild(), second};

    // With two children per item, the first child of item i is at placed[2 * i].
    const auto placed = expandRepeater(repeater, items(4));
    ASSERT_EQ(placed.size(), 8u); // both children of item 0, then of item 1, ...
    EXPECT_EQ(placed[0].id, "");
    EXPECT_EQ(placed[1].id, "label");
    // Repeater, offset and template add up: x is 100 + 10 + 1 and y is 200 + 0 + 2. The rectangle
    // moves by the same (110, 200) and keeps its 20 by 10 size.
    EXPECT_EQ(placed[0].at, juce::Point<int>(111, 202));
    EXPECT_EQ(placed[0].rect, juce::Rectangle<int>(113, 204, 20, 10));
    EXPECT_EQ(placed[2].rect, juce::Rectangle<int>(118, 211, 20, 10));
    // The override places the third item exactly; the fourth keeps its computed offset.
    EXPECT_EQ(placed[4].at, juce::Point<int>(98, 242));
    // Computed from index 3 as if there were no override: x is 100 + 10 + 3 * 5 + 1 = 126 and y is
    // 200 + 3 * 7 + 2 = 223.
    EXPECT_EQ(placed[6].at, juce::Point<int>(126, 223));

    // Either no items or no children gives an empty result.
    EXPECT_TRUE(expandRepeater(repeater, {}).empty());
    repeater.children.clear();
    EXPECT_TRUE(expandRepeater(repeater, items(3)).empty());
}

TEST(SkinRepeaters, PlaceholdersAreFilledInTheBindingTextsOnly)
{
    auto child = templateChild();
    child.id = "fader.${index}";
    child.bind = "mix.${id}.gain";
    child.set = "ui.sel=${id}";
    child.action = "solo:${id}";
    child.meter = "${id}.peak";
    child.visibleWhen = "ui.sel==${id}";
    child.list = "piece:${id}.variants";
    child.imageByValue = "mute.${id}";
    child.slot = "${id}.1";
    child.tip = "${name}";
    child.moveWhen = "ui.m==${index}";
    child.alsoBind = {"mix.${id}.pan"};
    child.move = {"${id}"};
    // The same placeholder goes into both lists of the light, to show that only the pieces are
    // filled.
    child.lights = {drums::skin::Light{{"${id}", "x"}, {"${id}"}, 1, 100, true}};
    child.image = "${id}.png";
    child.text = "${name}";
    child.toggle = "${id}";
    Element repeater;
    repeater.children = {child};

    const auto placed = expandRepeater(repeater, items(3));
    ASSERT_EQ(placed.size(), 3u);
    const auto& kick = placed[0];
    EXPECT_EQ(kick.bind, "mix.kick.gain");
    EXPECT_EQ(kick.set, "ui.sel=kick");
    EXPECT_EQ(kick.action, "solo:kick");
    EXPECT_EQ(kick.meter, "kick.peak");
    EXPECT_EQ(kick.visibleWhen, "ui.sel==kick");
    EXPECT_EQ(kick.list, "piece:kick.variants");
    EXPECT_EQ(kick.imageByValue, "mute.kick");
    EXPECT_EQ(kick.slot, "kick.1");
    EXPECT_EQ(kick.tip, "Kick");
    EXPECT_EQ(kick.alsoBind, std::vector<std::string>{"mix.kick.pan"});
    EXPECT_EQ(kick.move, std::vector<std::string>{"kick"});
    EXPECT_EQ(kick.lights[0].pieces, (std::vector<std::string>{"kick", "x"}));
    EXPECT_EQ(kick.lights[0].articulations, std::vector<std::string>{"${id}"});
    // Image, text and the others stay as written.
    EXPECT_EQ(kick.image, "${id}.png");
    EXPECT_EQ(kick.text, "${name}");
    EXPECT_EQ(kick.toggle, "${id}");
    // The index counts from 0, so the third copy gets 2.
    EXPECT_EQ(placed[2].id, "fader.2");
    EXPECT_EQ(placed[2].moveWhen, "ui.m==2");
}

TEST(SkinRepeaters, EachPassFillsItsPlaceholderOnceButLaterPassesSeeEarlierResults)
{
    struct Case
    {
        std::string text;
        RepeaterItem item;
        std::string expected;
    };
    // The passes run in the order id, name, index. A value may therefore bring in a placeholder
    // for a later pass, but one for its own pass stays as text. Names that don't match exactly,
    // including in case and braces, are left alone.
    const std::vector<Case> cases = {
        {"${id}/${name}/${index}", {"kick", "Kick"}, "kick/Kick/4"},
        {"${id}${id}", {"a", "b"}, "aa"},
        {"${id}", {"x${name}", "Kick"}, "xKick"}, // the id's own placeholder meets the name pass
        {"${id}", {"${id}", "n"}, "${id}"},       // not rescanned by its own pass
        {"${name}", {"i", "${name}${index}"}, "${name}4"},
        {"${ID} ${nam} $id", {"a", "b"}, "${ID} ${nam} $id"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fillTemplate(c.text, c.item, 4), c.expected) << c.text;
}

TEST(SkinPageImages, APageNeedsTheImagesShownWithoutViewState)
{
    SkinFolder folder;
    for (const char* name : {"bg", "bg2", "alt", "knob", "fader", "led", "popup", "grooves", "shared", "menu", "loaded",
                             "by1", "by2", "child", "hidden", "pieceOnly", "popupSkin", "other"})
        folder.write(std::string(name) + ".png");
    // Builds the JSON image table, mapping each name to its own PNG, with a comma before every
    // entry but the first.
    std::string images;
    for (const char* name : {"bg", "bg2", "alt", "knob", "fader", "led", "popup", "grooves", "shared", "menu", "loaded",
                             "by1", "by2", "child", "hidden", "pieceOnly", "popupSkin", "other"})
        images += std::string(images.empty() ? "" : ",") + "\"" + name + "\":{\"file\":\"" + name + ".png\"}";
    // Two pages share the id "kit", so the result for that id has to combine both.
    const auto skin = folder.parse(R"({"format":"halvek-skin","canvas":[10,10],"images":{)" + images + R"(},
        "style":{"popupImage":"popupSkin"},
        "pages":[
          {"id":"kit","background":[{"image":"alt","visibleWhen":"ui.dark==1"},{"image":"bg"},{"image":"bg2"}],
           "elements":[{"type":"filmstrip","image":"knob","bind":"b","popup":{"image":"popup"}},
                       {"type":"image","image":"hidden","visibleWhen":"ui.tab==2"},
                       {"type":"image","image":"pieceOnly","visibleWhen":"piece:snare2==1"},
                       {"type":"image","image":"led","loadedImage":"loaded",
                        "imageBy":{"value":"v","images":{"a":"by1","b":"by2"}}},
                       {"type":"repeat","list":"pieces","template":[{"type":"image","image":"child"}]}]},
          {"id":"grooves","background":{"image":"grooves"},"elements":[{"type":"image","image":"other"}]},
          {"id":"kit","background":{"image":"shared","visibleWhen":"ui.x==1"},
           "elements":[{"type":"image","image":"fader"}]}],
        "overlay":[{"type":"menu","image":"menu","list":"outputs","bind":"out"},
                   {"type":"image","image":"other","visibleWhen":"ui.menu==open"}]})");
    // The checks below index into the parsed pages, so a failed parse must end the test here. The
    // first error is read only when the list is not empty.
    ASSERT_TRUE(skin.errors.empty()) << skin.errors.front();

    // Of several backgrounds only the first without a condition counts, so "bg" is in while "alt"
    // and "bg2" are out. Conditions on "ui." values leave an image out, but the "piece:" condition
    // does not. Both imageBy choices count, as do the repeater's template, the style's popup image
    // and the unconditional overlay menu.
    EXPECT_EQ(pageImages(skin, "kit"), (std::set<std::string>{"bg", "knob", "popup", "pieceOnly", "led", "loaded",
                                                              "by1", "by2", "child", "fader", "menu", "popupSkin"}));
    // "other" comes from this page's own element, as the overlay's use of it depends on view
    // state.
    EXPECT_EQ(pageImages(skin, "grooves"), (std::set<std::string>{"grooves", "other", "menu", "popupSkin"}));
    // An unknown page id still yields the images that belong to every page.
    EXPECT_EQ(pageImages(skin, "nowhere"), (std::set<std::string>{"menu", "popupSkin"}));

    // Asked about a single element, imageNames ignores its visibility condition, unlike
    // pageImages.
    EXPECT_EQ(imageNames(skin.pages[0].elements[1]), (std::set<std::string>{"hidden"}));
    // The repeater has no image of its own, so the name is found inside its template.
    EXPECT_EQ(imageNames(skin.pages[0].elements[4]), (std::set<std::string>{"child"}));
    EXPECT_TRUE(imageNames(Element()).empty());
}
} // namespace
} // namespace halvek::test
