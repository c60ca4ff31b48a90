/*
 * Checks how the JSON elements of a skin description turn into Element values, and which problem
 * text a faulty one yields. Each test passes element text to the fixture, which builds a whole
 * description around it and parses it against a folder where knob.png has already been written;
 * the test then looks at the error list and at what arrived on page 0. Rejected elements are
 * absent from the page and leave a message that starts with their position, while an unknown key
 * leaves a message and the element stays. Messages are compared whole and in order, so rewording
 * one in the parser means changing it here too.
 */
#include "SkinFixture.h"

#include "skin/ElementParser.h"

#include <gtest/gtest.h>

namespace halvek::test
{
namespace
{
using drums::skin::Element;
using drums::skin::Skin;

// GoogleTest builds a new fixture object for each test and runs SetUp before the body, so the
// image is in place by the first parse.
class SkinElements : public ::testing::Test
{
protected:
    // The elements below name this image as "knob"; "nope" has no file written for it and serves
    // as the unknown image.
    void SetUp() override { skinFolder.write("knob.png"); }

    // Takes the inside of the elements array, so several elements can be passed with commas
    // between them, and the first is reported as pages[0].elements[0].
    Skin parseElements(const std::string& elements) const { return skinFolder.parse(skinWithElements(elements)); }

    SkinFolder skinFolder;
};

// Each case is parsed alone, so its position is the same in every message and the table holds just
// the text after it. An empty problem marks the accepted counterpart of a rule, often one value
// away from the refused one.
TEST_F(SkinElements, EachRuleRejectsItsElementWithItsProblem)
{
    struct Case
    {
        std::string element;
        std::string problem; // empty: accepted without a problem
    };
    // A rect with a zero side counts as missing: the veil with [0,0,5,0] has height 0 and is told
    // it needs one. In visibleWhen the terms around || are checked separately, so "ui.a==1 ||"
    // fails on its empty second term. A set text is not trimmed, so the leading space in " ui.x=1"
    // is refused. Of the two unknown images in imageBy, the one under key "a" is reported although
    // "b" is written first, because the images are kept in a map sorted by key.
    const std::vector<Case> cases = {
        {R"({"rect":[0,0,5,5],"action":"a"})", "unknown type ''"},
        {R"({"type":"Image","image":"knob"})", "unknown type 'Image'"},
        {R"({"type":"image","image":"knob","hint":{"kind":"tooltip"}})", "hint kind is popup, pointer or none"},
        {R"({"type":"image","image":"knob","hint":{"kind":"popup","sides":["below","under"]}})",
         "a hint side is below, above, right, left, over or at"},
        {R"({"type":"repeat","list":"mics"})", "unknown list 'mics'"},
        {R"({"type":"button","text":"Go","rect":[0,0,0,10],"action":"a"})", "a text button needs rect"},
        {R"({"type":"button","text":"Go","rect":[0,0,20,10],"action":"a"})", ""},
        // With an image the button needs a known image instead of a rect.
        {R"({"type":"button","image":"knob","text":"Go","rect":[0,0,0,10],"action":"a"})", ""},
        {R"({"type":"button","image":"nope","text":"Go","action":"a"})", "unknown image 'nope'"},
        {R"({"type":"button","action":"a"})", "unknown image ''"},
        {R"({"type":"text","image":"nope","rect":[0,0,5,5],"source":"tempo"})", "unknown font image 'nope'"},
        {R"({"type":"veil","rect":[0,0,5,0]})", "veil needs rect"},
        {R"({"type":"value","rect":[0,0,5,5]})", "a value box needs rect and bind"},
        {R"({"type":"filebrowser","rect":[0,0,5,5],"columns":[10],"rowHeight":0})",
         "a file browser needs rect, columns and rowHeight"},
        {R"({"type":"filebrowser","rect":[0,0,5,5],"columns":[10]})", ""},
        {R"({"type":"text","rect":[0,0,5,5],"source":"bpm"})",
         "a text element needs rect and source groove, hihatCC, pedalPosition, tempo, version or "
         "asset:<node>.<n>.<asset>"},
        {R"({"type":"text","rect":[0,0,5,5],"source":"asset:anything at all"})", ""},
        {R"({"type":"dropzone","image":"knob","rect":[0,0,5,5]})", "a drop zone needs rect and piece"},
        {R"({"type":"image","image":"knob","loadedImage":"nope"})", "unknown image 'nope'"},
        {R"({"type":"image","image":"knob","popup":{"image":"nope"}})", "unknown image 'nope'"},
        {R"({"type":"image","image":"knob","imageBy":{"value":"v","images":{"b":"second","a":"first"}}})",
         "unknown image 'first'"},
        {R"({"type":"meter","image":"knob","meter":"m","style":"dots"})", "style is strip or bar"},
        {R"({"type":"meter","style":"bar","size":[0,10],"meter":"m"})", "a bar meter needs size"},
        {R"({"type":"meter","style":"bar","size":[4,10],"meter":"m"})", ""},
        {R"({"type":"meter","meter":"m"})", "unknown image ''"},
        {R"({"type":"meter","image":"knob"})", "meter needs a meter name"},
        {R"({"type":"meter","image":"knob","meter":"m","mode":"avg"})", "mode is peak, rms or reduction"},
        {R"({"type":"meter","image":"knob","meter":"m","range":[0,0]})", "range must rise"},
        {R"({"type":"menu","image":"knob","list":"piece:.variants"})",
         "menu lists piece:<id>.variants, outputs, effects, notes or mapPresets"},
        {R"({"type":"menu","image":"knob","list":"piece:snare.variants"})", ""},
        {R"({"type":"menu","image":"knob","list":"notes","bind":"kick"})", "a notes menu binds map:<trigger>.<slot>"},
        {R"({"type":"menu","image":"knob","list":"effects","slot":"bus1"})", "an effects menu needs slot <node>.<n>"},
        {R"({"type":"menu","image":"knob","list":"outputs"})", "an outputs menu needs bind"},
        {R"({"type":"image","image":"knob","visibleWhen":"ui.a==1 ||"})", "visibleWhen needs == or !="},
        {R"({"type":"image","image":"knob","visibleWhen":"ui.open"})", "visibleWhen needs == or !="},
        {R"({"type":"hitbox","rect":[0,0,5,5],"set":" ui.x=1"})", "set needs ui.<name>=<value>"},
        {R"({"type":"hitbox","rect":[0,0,5,5],"set":"ui.=x"})", "set needs ui.<name>=<value>"},
        {R"({"type":"filmstrip","image":"knob"})", "filmstrip needs bind"},
        {R"({"type":"filmstrip","image":"knob","bind":"b","drag":"diagonal"})",
         "drag is vertical, horizontal or rotary"},
        {R"({"type":"filmstrip","image":"knob","bind":"b","drag":"rotary"})", ""},
        {R"({"type":"hitbox","bind":"b"})", "hitbox needs rect"},
        {R"({"type":"dragsource","rect":[0,0,5,5],"source":"tempo"})", "a drag source needs rect and source groove"},
        {R"({"type":"button","image":"knob","shape":"rect","action":"a"})",
         R"(shape is "rect" or "ellipse", on a hitbox)"},
        {R"({"type":"hitbox","rect":[0,0,5,5],"shape":"circle","action":"a"})",
         R"(shape is "rect" or "ellipse", on a hitbox)"},
        {R"({"type":"hitbox","rect":[0,0,5,5],"shape":"ellipse"})", "needs bind, set, toggle or action"},
        {R"({"type":"hitbox","rect":[0,0,5,5],"toggle":"ui.x"})", ""},
    };
    for (const auto& c : cases)
    {
        const auto skin = parseElements(c.element);
        // The cases share the same expectations, so a failure can be matched to its table entry
        // only through this text.
        SCOPED_TRACE(c.element);
        // The page must exist even when its only element was rejected. This is an assertion
        // because pages[0] is indexed below, and a failure here ends the whole test, not just this
        // case.
        ASSERT_EQ(skin.pages.size(), 1u);
        if (c.problem.empty())
        {
            // The streamed part is evaluated only when the expectation fails, so front() is not
            // called on an empty list.
            EXPECT_TRUE(skin.errors.empty()) << skin.errors.front();
            EXPECT_EQ(skin.pages[0].elements.size(), 1u);
        }
        else
        {
            // Comparing with a one-item list also demands that a rejected element reports a single
            // problem, not every rule it breaks.
            EXPECT_EQ(skin.errors, std::vector<std::string>{"pages[0].elements[0]: " + c.problem});
            EXPECT_TRUE(skin.pages[0].elements.empty());
        }
    }
}

// The index in a message counts positions in the description, not in the resulting list, so that
// it still points at the right element after others were dropped.
TEST_F(SkinElements, ARejectedElementLeavesItsSiblingsInPlace)
{
    const auto skin = parseElements(R"({"type":"image","image":"knob","id":"a"},
        {"type":"image","image":"knob","id":"b"},
        {"type":"veil","rect":[0,0,1,1],"id":"c"},
        {"type":"hitbox","bind":"x"},
        {"type":"image","image":"knob","id":"e"})");
    // The hitbox is the fourth element written, hence index 3, and it is the one without an id.
    EXPECT_EQ(skin.errors, std::vector<std::string>{"pages[0].elements[3]: hitbox needs rect"});
    std::vector<std::string> ids;
    for (const auto& e : skin.pages[0].elements)
        ids.push_back(e.id);
    // "e" was written at index 4 and now sits at index 3, so the survivors close up but keep their
    // order.
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "e"}));

    // The second argument is one more member of the skin description, written with its trailing
    // comma. Overlay elements obey the same rules but are reported as overlay[n], with no page in
    // front.
    const auto overlay =
        skinFolder.parse(skinWithElements("", R"("overlay":[{"type":"image","image":"knob"},{"type":"veil"}],)"));
    EXPECT_EQ(overlay.errors, std::vector<std::string>{"overlay[1]: veil needs rect"});
    EXPECT_EQ(overlay.overlay.size(), 1u);
}

// A key that starts with an underscore is a comment, at the top of an element as well as inside
// its member objects: "_note" and "_c" leave no message.
TEST_F(SkinElements, UnknownKeysAreReportedWithoutRejectingAndCommentsAreIgnored)
{
    // The action keeps this hitbox valid, since the misspelt "Bind" does not count as one of the
    // keys it needs.
    const auto skin = parseElements(R"({"type":"hitbox","rect":[0,0,5,5],"action":"a","Bind":"x","_note":"c",
        "light":[{"piece":"kick","blink":1,"_c":0}],"popup":{"at":[1,2],"size":3},"hint":{"sides":[],"kind2":""},
        "taper":{"power":2,"curve":1},"imageBy":{"value":"v","img":{}}})");
    // The element's own keys come first, then those of its member objects. A key inside a light is
    // reported under "light" without an index into that list.
    EXPECT_EQ(skin.errors, (std::vector<std::string>{
                               "pages[0].elements[0]: unknown key 'Bind'",
                               "pages[0].elements[0].light: unknown key 'blink'",
                               "pages[0].elements[0].popup: unknown key 'size'",
                               "pages[0].elements[0].hint: unknown key 'kind2'",
                               "pages[0].elements[0].taper: unknown key 'curve'",
                               "pages[0].elements[0].imageBy: unknown key 'img'",
                           }));
    ASSERT_EQ(skin.pages[0].elements.size(), 1u);
    // Keys are case-sensitive: "Bind" was reported and its value "x" did not end up in bind.
    EXPECT_EQ(skin.pages[0].elements[0].bind, "");
}

// The five elements cover short lists, colours with and without alpha, numbers written as text,
// and numbers outside the int range. All of these are converted or replaced by a default without
// an error.
TEST_F(SkinElements, ValuesAreConvertedAsTheDescriptionWritesThem)
{
    const auto skin = parseElements(R"(
        {"type":"meter","image":"knob","meter":"m","range":[-40],"colour":"#80ff0000","channel":"stereo"},
        {"type":"meter","image":"knob","meter":"m","range":[-24,6],"colour":"ff0000","dimColour":"##123456",
         "ladder":"","channel":3.9,"mode":"rms","style":"strip","peakHoldMs":1500},
        {"type":"button","image":"knob","action":"a","text":"On","cursorColour":null,"frame":2.7},
        {"type":"button","image":"knob","action":"a","text":"On","textOn":"","rect":[1,2,3],"at":[4,5,6]},
        {"type":"image","image":"knob","frame":1e300,"layer":-1e300,"value":0.5,"altValue":"0.25","invert":1})");
    ASSERT_TRUE(skin.errors.empty()) << skin.errors.front();
    const auto& e = skin.pages[0].elements;
    ASSERT_EQ(e.size(), 5u);

    // A range needs both ends, so [-40] is dropped as a whole and low is the default -60, not -40.
    EXPECT_EQ(e[0].range.low, -60.0f);
    EXPECT_EQ(e[0].range.high, 0.0f);
    // Eight digits carry their own alpha, here 80. The six digits of the next element get alpha
    // ff, and the leading # may be absent or doubled.
    EXPECT_EQ(e[0].colour.getARGB(), 0x80ff0000u);
    EXPECT_EQ(e[0].dimColour.getARGB(), 0x80ff0000u); // follows the colour when absent
    EXPECT_TRUE(e[0].hasColour);
    // Channel is a number or the word "stereo", which is stored as -2; a missing channel is -1,
    // and 3.9 is cut to 3.
    EXPECT_EQ(e[0].channel, -2);

    EXPECT_EQ(e[1].range.low, -24.0f);
    EXPECT_EQ(e[1].range.high, 6.0f);
    EXPECT_EQ(e[1].colour.getARGB(), 0xffff0000u);
    EXPECT_EQ(e[1].dimColour.getARGB(), 0xff123456u);
    EXPECT_EQ(e[1].ladder.getARGB(), 0xff000000u); // an empty text is opaque black
    EXPECT_EQ(e[1].channel, 3);
    EXPECT_EQ(e[1].mode, "rms");
    EXPECT_EQ(e[1].peakHoldMs, 1500.0);

    EXPECT_EQ(e[2].channel, -1);
    // The colour below still holds the default orange, so only this flag tells a written colour
    // from an absent one.
    EXPECT_FALSE(e[2].hasColour);
    EXPECT_EQ(e[2].colour.getARGB(), 0xffffa500u);
    EXPECT_EQ(e[2].cursorColour.getARGB(), 0xffffffffu); // null keeps the default
    // Fractions are cut off, not rounded: 2.7 gives 2.
    EXPECT_EQ(e[2].frame, 2);
    // A missing textOn takes over the text, whereas the next element writes an empty one and keeps
    // it empty.
    EXPECT_EQ(e[2].textOn, "On");

    EXPECT_EQ(e[3].textOn, "");
    EXPECT_EQ(e[3].rect, juce::Rectangle<int>()); // three items are no rectangle
    EXPECT_EQ(e[3].at, juce::Point<int>());

    // 1e300 does not fit an int, and a plain cast of it would be undefined behaviour, so the
    // expected result is the nearest limit.
    EXPECT_EQ(e[4].frame, std::numeric_limits<int>::max());
    EXPECT_EQ(e[4].layer, std::numeric_limits<int>::min());
    // The flags record that a value was written at all. The numbers 0.5 and 0.25 are exact in
    // binary, so comparing floats for equality holds.
    EXPECT_TRUE(e[4].hasValue);
    EXPECT_EQ(e[4].value, 0.5f);
    EXPECT_TRUE(e[4].hasAltValue);
    EXPECT_EQ(e[4].altValue, 0.25f);
    EXPECT_TRUE(e[4].invert);
    EXPECT_FALSE(e[2].hasValue);
}

// Runs the same expectations on a parsed minimal element and on a default-constructed one, so a
// default changed in the parser but not in Element, or the other way round, fails here.
TEST_F(SkinElements, DefaultsAreThoseOfAnUntouchedElement)
{
    const auto skin = parseElements(R"({"type":"image","image":"knob"})");
    ASSERT_EQ(skin.pages[0].elements.size(), 1u);
    const auto& e = skin.pages[0].elements[0];
    const Element fresh;
    for (const auto* element : {&e, &fresh})
    {
        EXPECT_EQ(element->drag, "vertical");
        EXPECT_EQ(element->mode, "peak");
        EXPECT_EQ(element->style, "strip");
        EXPECT_EQ(element->orientation, "vertical");
        EXPECT_EQ(element->from, "bottom");
        EXPECT_EQ(element->range.low, -60.0f);
        EXPECT_EQ(element->colour.getARGB(), 0xffffa500u);
        EXPECT_EQ(element->dimColour.getARGB(), 0xffffa500u);
        EXPECT_EQ(element->channel, -1);
        EXPECT_EQ(element->taperUnity, 1.0);
        EXPECT_EQ(element->popupHoldMs, 1000.0);
        EXPECT_EQ(element->cursorColour.getARGB(), 0xffffffffu);
        EXPECT_EQ(element->rowHeight, 18);
    }
}

// One hitbox carries members that belong to other types as well, such as columns and showValue,
// and they are read all the same; only the repeater keys depend on the type.
TEST_F(SkinElements, MemberObjectsListsAndMapsAreRead)
{
    const auto skin = parseElements(R"({"type":"hitbox","rect":[1,2,30,40],"bind":"mix.kick.gain",
        "light":[{"pieces":["kick","kick2"],"piece":"kick3","articulations":["open"],"frame":3,"holdMs":50,
                  "byVelocity":false},{}],
        "taper":{"power":2,"unity":0.7,"floor":-90,"skew":0.3},"popup":{"image":"knob","at":[5,6],"holdMs":200},
        "hint":{"kind":"pointer","sides":["left","at"]},"imageBy":{"value":"ui.x","images":{"1":"knob","_c":"x"}},
        "params":{"eq":{"gain":3,"freq":"100"},"skip":5},"alsoBind":["a","b"],"move":["m"],"types":["comp"],
        "link":["l"],"columns":[10,20.5],"drag":"horizontal","dragSpeed":2,"orientation":"horizontal",
        "from":"top","size":[7,8],"labelAt":[1,1],"textOffset":[2,3],"showValue":true,"routeAll":true,
        "moveInvert":true,"moveSame":true,"smoothMs":20,"fontSize":12.5,"height":9})");
    ASSERT_TRUE(skin.errors.empty()) << skin.errors.front();
    const auto& e = skin.pages[0].elements.at(0);
    EXPECT_EQ(e.rect, juce::Rectangle<int>(1, 2, 30, 40));
    ASSERT_EQ(e.lights.size(), 2u);
    // The "pieces" list and the single "piece" are joined into one list, with the single one last.
    EXPECT_EQ(e.lights[0].pieces, (std::vector<std::string>{"kick", "kick2", "kick3"}));
    EXPECT_EQ(e.lights[0].articulations, std::vector<std::string>{"open"});
    EXPECT_EQ(e.lights[0].frame, 3);
    EXPECT_EQ(e.lights[0].holdMs, 50.0);
    EXPECT_FALSE(e.lights[0].byVelocity);
    // The second light is an empty object, so it still counts as a light and shows the defaults.
    EXPECT_EQ(e.lights[1].frame, 1);
    EXPECT_EQ(e.lights[1].holdMs, 100.0);
    EXPECT_TRUE(e.lights[1].byVelocity);
    EXPECT_EQ(e.taperPower, 2.0);
    EXPECT_EQ(e.taperUnity, 0.7);
    EXPECT_EQ(e.taperFloor, -90.0);
    EXPECT_EQ(e.taperSkew, 0.3);
    EXPECT_EQ(e.popupImage, "knob");
    EXPECT_EQ(e.popupAt, juce::Point<int>(5, 6));
    EXPECT_EQ(e.popupHoldMs, 200.0);
    EXPECT_EQ(e.hintKind, "pointer");
    EXPECT_EQ(e.hintSides, (std::vector<std::string>{"left", "at"}));
    EXPECT_EQ(e.imageByValue, "ui.x");
    // The comment key is left out of the map, and its value "x" is not looked up as an image.
    EXPECT_EQ(e.imageByImages, (std::map<std::string, std::string>{{"1", "knob"}}));
    // The text "100" is read as a number, and "skip" is left out without a message because its
    // value is not an object.
    EXPECT_EQ(e.params, (std::map<std::string, std::map<std::string, double>>{{"eq", {{"freq", 100}, {"gain", 3}}}}));
    EXPECT_EQ(e.alsoBind, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(e.columns, (std::vector<int>{10, 20}));
    EXPECT_EQ(e.drag, "horizontal");
    EXPECT_EQ(e.dragSpeed, 2.0f);
    EXPECT_EQ(e.orientation, "horizontal");
    EXPECT_EQ(e.from, "top");
    EXPECT_EQ(e.size, juce::Point<int>(7, 8));
    EXPECT_TRUE(e.showValue && e.routeAll && e.moveInvert && e.moveSame);
    EXPECT_EQ(e.fontSize, 12.5f);
    EXPECT_EQ(e.height, 9);
    EXPECT_EQ(e.smoothMs, 20.0);
}

// The parser keeps the template as children for later use and does not expand it over the list.
TEST_F(SkinElements, RepeatersKeepTheirTemplateButDoNotNest)
{
    const auto skin = parseElements(R"({"type":"repeat","list":"pieces","at":[5,6],"x":[10,50],"pitch":[30,0],
        "overrides":{"snare":[1,2],"_c":[0,0]},"visibleWhen":"not checked for repeaters",
        "template":[{"type":"repeat","list":"buses"},
                    {"type":"hitbox","rect":[0,0,5,5],"bind":"mix.${id}.gain"},
                    {"type":"hitbox"}]})");
    // Template elements are checked like others, with their place in the template added to the
    // repeater's own position.
    EXPECT_EQ(skin.errors, (std::vector<std::string>{"pages[0].elements[0].template[0]: repeaters do not nest",
                                                     "pages[0].elements[0].template[2]: hitbox needs rect"}));
    // Two faulty template elements out of three do not reject the repeater itself.
    ASSERT_EQ(skin.pages[0].elements.size(), 1u);
    const auto& repeater = skin.pages[0].elements[0];
    EXPECT_EQ(repeater.x, (std::vector<int>{10, 50}));
    EXPECT_EQ(repeater.pitch, juce::Point<int>(30, 0));
    EXPECT_EQ(repeater.overrides, (std::map<std::string, juce::Point<int>>{{"snare", {1, 2}}}));
    ASSERT_EQ(repeater.children.size(), 1u);
    // The placeholder stays in the text as written; parsing puts no id in its place.
    EXPECT_EQ(repeater.children[0].bind, "mix.${id}.gain");

    // Other types may carry the repeater keys; they are not read.
    const auto other = parseElements(R"({"type":"image","image":"knob","x":[1],"template":[{"type":"repeat"}]})");
    // The empty list also shows that "x" and "template" count as known keys on an image, unlike a
    // misspelt key.
    EXPECT_TRUE(other.errors.empty());
    EXPECT_TRUE(other.pages[0].elements.at(0).x.empty());
    EXPECT_TRUE(other.pages[0].elements.at(0).children.empty());
}
} // namespace
} // namespace halvek::test
