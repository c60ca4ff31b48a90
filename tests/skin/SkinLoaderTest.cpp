/*
 * Checks how a skin description becomes a Skin value: the tests write small files into a fresh
 * folder, parse a JSON text against it or load a skin.json from it, and compare the errors
 * reported and the fields filled. Files must be written before the parse, because an image or font
 * whose file is absent is reported and left out. A wrong value is reported or quietly replaced by
 * a default while the rest is still read; a text that cannot be read as JSON leaves the skin empty
 * with a single error. The image files hold plain text, which is enough as loading locates them
 * without decoding.
 */
#include "SkinFixture.h"

#include "skin/SkinJson.h"

#include "tools/KitFileWriter.h"
#include "tools/StoreWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace halvek::test
{
namespace
{
using drums::skin::loadSkin;
using drums::skin::Skin;

// Problems name files by their full path, which differs on each run with the temporary folder, so
// expected messages are built from it.
std::string pathOf(const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

// Takes the message from the reader itself, so the tests here depend on where a JSON problem is
// reported and not on its wording.
std::string jsonMessage(const std::string& text)
{
    juce::var ignored;
    return drums::skin::readSkinJson(juce::String::fromUTF8(text.c_str()), ignored).getErrorMessage().toStdString();
}

TEST(SkinLoader, TheDescriptionsTopLevelKeysAreCheckedAndStored)
{
    SkinFolder folder;
    // Written without its braces so that a case can put further keys in front of it. The page has
    // no elements, which is not an error.
    const std::string valid = R"("format":"halvek-skin","canvas":[800,600],"pages":[{"id":"main"}])";
    struct Case
    {
        std::string json;
        std::vector<std::string> errors;
        // Left null where the errors alone matter.
        std::function<void(const Skin&)> check;
    };
    // A scale outside 1 to 4 is reported and also clamped: 6 gives 4 and 0 gives 1. The 3.9 is
    // within range, so it is cut to 3 with no error.
    const std::vector<Case> cases = {
        {"{" + valid + "}",
         {},
         [](const Skin& s)
         {
             EXPECT_EQ(s.scale, 1);
             EXPECT_EQ(s.canvasWidth, 800);
             EXPECT_EQ(s.canvasHeight, 600);
             ASSERT_EQ(s.pages.size(), 1u);
             EXPECT_EQ(s.pages[0].id, "main");
         }},
        {R"({"scale":6,)" + valid + "}", {"scale: expected 1 to 4"}, [](const Skin& s) { EXPECT_EQ(s.scale, 4); }},
        {R"({"scale":0,)" + valid + "}", {"scale: expected 1 to 4"}, [](const Skin& s) { EXPECT_EQ(s.scale, 1); }},
        {R"({"scale":3.9,)" + valid + "}", {}, [](const Skin& s) { EXPECT_EQ(s.scale, 3); }},
        {R"({"format":"halvek-skin","canvas":[800],"pages":[{"id":"main"}]})",
         {"canvas: expected [width, height]"},
         [](const Skin& s)
         {
             // With one number neither side is set. In the next case, [800,0], the same error is
             // reported but the width of 800 is kept.
             EXPECT_EQ(s.canvasWidth, 0);
             EXPECT_EQ(s.canvasHeight, 0);
         }},
        {R"({"format":"halvek-skin","canvas":[800,0],"pages":[{"id":"main"}]})",
         {"canvas: expected [width, height]"},
         [](const Skin& s) { EXPECT_EQ(s.canvasWidth, 800); }},
        {R"({"format":"halvek-skin","canvas":[8,6],"pages":[]})",
         {"pages: a skin needs at least one page"},
         [](const Skin& s) { EXPECT_TRUE(s.pages.empty()); }},
        {R"({"format":"halvek-skin","canvas":[8,6]})", {"pages: a skin needs at least one page"}, nullptr},
        {R"({"format":"halvek-skin","canvas":[8,6],"pages":[{"elements":[]},{"id":"b","Id":"c"}]})",
         {"pages[0]: missing id", "pages[1]: unknown key 'Id'"},
         [](const Skin& s)
         {
             // A page without an id still takes its place in the list, so page numbers in messages
             // keep matching the description.
             ASSERT_EQ(s.pages.size(), 2u);
             EXPECT_EQ(s.pages[0].id, "");
             EXPECT_EQ(s.pages[1].id, "b");
         }},
        {R"({"canvas":[8,6],"pages":[{"id":"a"}]})", {R"(format: expected "halvek-skin")"}, nullptr},
        {R"({"format":"halvek-skin-2","canvas":[8,6],"pages":[{"id":"a"}],"version":3,"Pages":1,"_note":"x"})",
         {"skin: unknown key 'Pages'", R"(format: expected "halvek-skin")"},
         nullptr},
        {R"({"format":"halvek-skin","canvas":[8,6],"pages":[{"id":"a"}],"vars":{"accent":"#ff0000","n":3,"_c":1}})",
         {},
         [](const Skin& s) {
             // Values are stored as text, so the number 3 becomes "3", and the underscore key is
             // left out.
             EXPECT_EQ(s.vars, (std::map<std::string, std::string>{{"accent", "#ff0000"}, {"n", "3"}}));
         }},
        // Text that parses to nothing usable is read as an empty description.
        {"",
         {R"(format: expected "halvek-skin")", "canvas: expected [width, height]",
          "pages: a skin needs at least one page"},
         nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.json);
        const auto skin = folder.parse(c.json);
        // The list is compared in order. An unknown top-level key comes before the format problem,
        // even where the format stands first in the text, and keys are case-sensitive: 'Pages' is
        // unknown.
        EXPECT_EQ(skin.errors, c.errors);
        if (c.check)
            c.check(skin);
    }
}

TEST(SkinLoader, AnUnreadableDescriptionGivesOneProblemAndAnEmptySkin)
{
    SkinFolder folder;
    // An array cut short, a bare word and a mismatched bracket each fail in the reader, before the
    // skin's own keys are looked at.
    for (const std::string& text : {std::string(R"({"format": "halvek-skin", "canvas": [1, 2)"),
                                    std::string("skin: yes"), std::string(R"({"pages": [}]})")})
    {
        const auto skin = folder.parse(text);
        // There is no further error about the format, canvas or pages, unlike the empty text
        // above, which goes through those checks and gives three.
        EXPECT_EQ(skin.errors, std::vector<std::string>{"skin.json: " + jsonMessage(text)}) << text;
        EXPECT_TRUE(skin.pages.empty());
        EXPECT_EQ(skin.canvasWidth, 0);
        EXPECT_EQ(skin.canvasHeight, 0);
    }

    // The framework's parser recurses per level: a hostile depth is refused before it runs.
    const auto deep =
        folder.parse(R"({"format":"halvek-skin","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}");
    // The depth counts although it sits under the unknown key 'x', since the guard sees the text
    // before the keys mean anything.
    EXPECT_EQ(deep.errors, std::vector<std::string>{"skin.json: nesting deeper than 200 levels"});

    // A File is just a path, so the same object serves first for the missing file and then for the
    // one written below.
    const auto missing = folder.file("skin.json");
    const auto skin = loadSkin(missing);
    EXPECT_EQ(skin.errors, std::vector<std::string>{"skin.json: missing file " + pathOf(missing)});
    EXPECT_TRUE(skin.pages.empty());

    folder.write("skin.json", R"({"format":"halvek-skin","canvas":[8,6],"pages":[{"id":"a"}]})");
    EXPECT_TRUE(loadSkin(missing).errors.empty());
}

TEST(SkinLoader, ImagesAreLocatedAndLaterDeclarationsReplaceEarlierOnes)
{
    SkinFolder folder;
    // The inc folder is created by write, which makes a target's parent folder first.
    for (const char* name : {"inc/a.png", "inc/b.png", "skin.png", "strip.png"})
        folder.write(name);
    // Names in an include are resolved beside that include, so "a.png" here is inc/a.png. Its
    // "pages" and "whatever" keys give no error, unlike unknown keys in the skin itself.
    folder.write("inc/a.json", R"({"images":{"x":{"file":"a.png","frames":2},"y":{"file":"a.png"},
                                             "z":{"file":"a.png"},"w":{"file":"a.png"}},
                                   "pages":"anything","whatever":1})");
    // Here y replaces the one from inc/a.json, while w names a file that does not exist and so
    // leaves the earlier w in place.
    folder.write("b.json", R"({"images":{"y":{"file":"inc/b.png","frames":5},"w":{"file":"gone.png"}}})");
    folder.write("bad.json", "{images");
    const auto skin = folder.parse(R"({"format":"halvek-skin","canvas":[8,6],"pages":[{"id":"a",
        "elements":[{"type":"image","image":"gone"},{"type":"image","image":"w"}]}],
        "include":["inc/a.json","b.json","missing.json","bad.json"],
        "images":{"z":{"file":"skin.png","horizontal":true},"gone":{"file":"gone.png","size":1},
                  "none":{"file":"strip.png","frames":0},"neg":{"file":"strip.png","frames":-4},
                  "three":{"file":"strip.png","frames":3}}})");

    // The order follows the reading: includes as listed, then the skin's own images, then the page
    // elements. An include's problems carry its index, and one bad include does not stop the next.
    EXPECT_EQ(skin.errors, (std::vector<std::string>{
                               "include[1].images.w: missing file " + pathOf(folder.file("gone.png")),
                               "include[2]: missing file " + pathOf(folder.file("missing.json")),
                               "include[3]: " + jsonMessage("{images"),
                               "images.gone: unknown key 'size'",
                               "images.gone: missing file " + pathOf(folder.file("gone.png")),
                               "pages[0].elements[0]: unknown image 'gone'",
                           }));
    const auto& images = skin.images;
    EXPECT_EQ(images.at("x").file, folder.file("inc/a.png"));
    EXPECT_EQ(images.at("x").frames, 2);
    EXPECT_EQ(images.at("y").file, folder.file("inc/b.png")); // the later include wins
    EXPECT_EQ(images.at("y").frames, 5);
    EXPECT_EQ(images.at("z").file, folder.file("skin.png")); // the skin's own wins
    EXPECT_TRUE(images.at("z").horizontal);
    EXPECT_EQ(images.at("z").frames, 1);
    EXPECT_EQ(images.at("w").file, folder.file("inc/a.png")); // a missing file declares nothing
    // Frame counts of 0 and -4 become 1 without an error.
    EXPECT_EQ(images.at("none").frames, 1);
    EXPECT_EQ(images.at("neg").frames, 1);
    EXPECT_EQ(images.at("three").frames, 3);
    EXPECT_EQ(images.count("gone"), 0u);
    // The element naming 'gone' is dropped. The one naming 'w' stays, because the declaration from
    // inc/a.json survived.
    EXPECT_EQ(skin.pages.at(0).elements.size(), 1u);

    // Nothing is decoded while loading; every image has an art slot of its own, which copies share.
    const Skin copy = skin;
    for (const auto& [name, image] : images)
    {
        EXPECT_FALSE(image.image.isValid()) << name;
        ASSERT_NE(image.art, nullptr);
        EXPECT_FALSE(image.art->ready);
        // Compares the pointers, not the contents: the copy holds the very same slot.
        EXPECT_EQ(copy.images.at(name).art, image.art);
    }
    EXPECT_NE(images.at("x").art, images.at("none").art);
}

// A skin that included itself ten thousand times was read as often, for most of a minute.
TEST(SkinLoader, IncludesListedAgainAreReadOnceAndTheirNumberIsCapped)
{
    SkinFolder folder;
    for (const char* name : {"a.png", "b.png", "own.png"})
        folder.write(name);
    folder.write("a.json", R"({"images":{"x":{"file":"a.png"},"onlyA":{"file":"a.png"}}})");
    folder.write("b.json", R"({"images":{"x":{"file":"b.png","frames":3}}})");
    folder.write("bad.json", "{images");
    // "./a.json" is the same file as "a.json" under another spelling, and bad.json is listed twice
    // to show what a failed include does when repeated.
    const auto again = folder.parse(R"({"format":"halvek-skin","canvas":[8,6],"pages":[{"id":"a"}],
        "include":["a.json","b.json","./a.json","bad.json","bad.json"]})");
    // A broken include is reported once per listing, each time under its own index.
    EXPECT_EQ(again.errors, (std::vector<std::string>{"include[3]: " + jsonMessage("{images"),
                                                      "include[4]: " + jsonMessage("{images")}));
    // A file listed again lays its images over the ones before it, as it did when it was read again.
    EXPECT_EQ(again.images.at("x").file, folder.file("a.png"));
    // Going through x in order: a.png with 1 frame, b.png with 3, then a.json again, which brings
    // back a.png and 1 frame.
    EXPECT_EQ(again.images.at("x").frames, 1);
    EXPECT_EQ(again.images.at("onlyA").file, folder.file("a.png"));

    std::string includes;
    // Lists skin.json ten thousand times inside skin.json itself; the first entry goes without a
    // leading comma.
    for (int i = 0; i < 10000; ++i)
        includes += (i == 0 ? "\"" : ",\"") + std::string("skin.json\"");
    const auto skinFile =
        folder.write("skin.json", R"({"format":"halvek-skin","canvas":[8,6],"pages":[{"id":"a"}],"include":[)" +
                                      includes + R"(],"images":{"own":{"file":"own.png"}}})");
    const auto self = drums::skin::loadSkin(skinFile, {});
    // Entries 0 to 63 make up the 64 allowed, so the message names 64 as the first one left out.
    // The own image and the single page still load after the cap is hit.
    EXPECT_EQ(self.errors,
              (std::vector<std::string>{"include: more than 64 includes; include[64] and after are not read"}));
    EXPECT_EQ(self.images.at("own").file, folder.file("own.png"));
    EXPECT_EQ(self.pages.size(), 1u);
}

TEST(SkinLoader, StyleAndValuePopupFillTheirFields)
{
    SkinFolder folder;
    folder.write("fonts/Menu.ttf");
    folder.write("knob.png");
    // Numbers may come as text, like "9.5". A colour of six digits is opaque, and one of eight has
    // its alpha first, so "#80405060" has alpha 80.
    const auto skin = folder.parse(skinWithElements("", R"("style":{"font":"fonts/Menu.ttf","menuBackground":"102030",
        "menuText":"#80405060","menuFontSize":15,"valueFontSize":"9.5","popupImage":"nope","popupHoldMs":250,
        "menuHighlight":null,"Font":1,"_c":2,"valuePopup":{"font":"gone.ttf","fill":"112233","radius":4,"arrow":[8],
        "shadowBlur":3,"gap":1,"_c":0,"width":3}},)"));
    EXPECT_EQ(skin.errors, (std::vector<std::string>{
                               "style: unknown key 'Font'",
                               "style.popupImage: unknown image 'nope'",
                               "style.valuePopup: unknown key 'width'",
                               "style.valuePopup.font: missing file " + pathOf(folder.file("gone.ttf")),
                           }));
    EXPECT_EQ(skin.font, folder.file("fonts/Menu.ttf"));
    EXPECT_EQ(skin.menuBackground.getARGB(), 0xff102030u);
    EXPECT_EQ(skin.menuText.getARGB(), 0x80405060u);
    // A null value counts as absent and keeps the default, as does menuHighlightText, which is not
    // given at all.
    EXPECT_EQ(skin.menuHighlight.getARGB(), 0xffdf9f60u);
    EXPECT_EQ(skin.menuHighlightText.getARGB(), 0xff141414u);
    EXPECT_EQ(skin.menuFontSize, 15.0f);
    EXPECT_EQ(skin.valueFontSize, 9.5f);
    // An unknown image is reported and its name dropped, so later code does not look for a picture
    // that was never declared.
    EXPECT_EQ(skin.popupImage, "");
    EXPECT_EQ(skin.popupHoldMs, 250.0);
    const auto& popup = skin.valuePopup;
    // Giving a valuePopup object is what turns the popup on; the plain skin below has none and
    // stays off.
    EXPECT_TRUE(popup.enabled);
    // The missing file leaves the popup's font unset, and the style's own font is not copied in
    // here.
    EXPECT_EQ(popup.font, juce::File());
    EXPECT_EQ(popup.fill.getARGB(), 0xff112233u);
    EXPECT_EQ(popup.border.getARGB(), 0xd94e4e52u);
    EXPECT_EQ(popup.radius, 4.0f);
    EXPECT_EQ(popup.arrowWidth, 6.0f); // one number is no [width, height]
    EXPECT_EQ(popup.arrowHeight, 3.0f);
    EXPECT_EQ(popup.shadowBlur, 3.0f);
    EXPECT_EQ(popup.gap, 1.0f);
    // The unknown key 'width' does not reach this field, which keeps its default.
    EXPECT_EQ(popup.minWidth, 16.0f);

    // A style that is not an object is passed over without an error, and the defaults stay.
    const auto plain = folder.parse(skinWithElements("", R"("style":"dark",)"));
    EXPECT_TRUE(plain.errors.empty());
    EXPECT_FALSE(plain.valuePopup.enabled);
    EXPECT_EQ(plain.menuFontSize, 13.0f);
    EXPECT_EQ(plain.popupHoldMs, 1000.0);
}

TEST(SkinLoader, BackgroundsNeedDeclaredImages)
{
    SkinFolder folder;
    folder.write("knob.png");
    // Page a lists four layers: two good ones, one with an unknown image and one that is no
    // object. Page b gives a single object instead of a list.
    const auto skin = folder.parse(R"({"format":"halvek-skin","canvas":[8,6],"images":{"bg":{"file":"knob.png"},
        "bg2":{"file":"knob.png"}},"pages":[{"id":"a","background":[{"image":"bg","offset":[3,4],"_c":1},
        {"image":"nope","Offset":[0,0]},"not an object",{"image":"bg2","visibleWhen":"ui.x==1"}]},
        {"id":"b","background":{"image":"bg2"}}]})");
    // The entry that is no object is skipped in silence. Messages name the page but not the
    // layer's index.
    EXPECT_EQ(skin.errors, (std::vector<std::string>{"pages[0].background: unknown key 'Offset'",
                                                     "pages[0].background: unknown image 'nope'"}));
    ASSERT_EQ(skin.pages.size(), 2u);
    const auto& layers = skin.pages[0].backgrounds;
    // Two of the four layers remain and close up, so bg2, fourth in the text, is at index 1.
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[0].image, "bg");
    EXPECT_EQ(layers[0].offset, juce::Point<int>(3, 4));
    EXPECT_EQ(layers[1].image, "bg2");
    // The condition is kept as text, not evaluated while loading.
    EXPECT_EQ(layers[1].visibleWhen, "ui.x==1");
    ASSERT_EQ(skin.pages[1].backgrounds.size(), 1u);
    EXPECT_EQ(skin.pages[1].backgrounds[0].image, "bg2");
}

TEST(SkinLoader, KeysBeginningWithAnUnderscoreAreCommentsAnywhere)
{
    SkinFolder folder;
    folder.write("knob.png");
    // Puts an underscore key at each level that has its own key check or takes names freely. In
    // "images", "vars", "params" and "overrides" such a key would otherwise become an entry, and
    // the "nope" under imageBy would be an unknown image.
    const auto skin = folder.parse(R"({"_":"top","format":"halvek-skin","canvas":[8,6],
        "images":{"_about":"the knob strip","knob":{"file":"knob.png","_frames":"later"}},
        "style":{"_c":1,"valuePopup":{"_c":1}},"vars":{"_c":"x"},
        "pages":[{"_c":1,"id":"a","background":{"image":"knob","_c":1},
                  "elements":[{"_c":1,"type":"repeat","list":"buses","overrides":{"_c":[1,1]},
                               "template":[{"type":"image","image":"knob","_c":1,"light":{"_c":1},
                                            "popup":{"_c":1},"hint":{"_c":1},"taper":{"_c":1},
                                            "imageBy":{"_c":1,"images":{"_c":"nope"}},"params":{"_c":{}}}]}]}]})");
    EXPECT_TRUE(skin.errors.empty()) << skin.errors.front();
    // The maps are checked as well as the errors, since a comment could slip in as an entry
    // without any problem being reported.
    EXPECT_EQ(skin.images.size(), 1u);
    EXPECT_TRUE(skin.vars.empty());
    const auto& repeater = skin.pages.at(0).elements.at(0);
    EXPECT_TRUE(repeater.overrides.empty());
    EXPECT_TRUE(repeater.children.at(0).imageByImages.empty());
    EXPECT_TRUE(repeater.children.at(0).params.empty());
}
} // namespace
} // namespace halvek::test
