/*
 * Checks the settings card from its text helpers up to its painted pixels. The helpers toggle,
 * choice and section build a spec whose callbacks read and write plain variables, so a test can
 * click a row and look at the variable, or change the variable and look at the row. The fixture
 * owns those variables and hands out specs over them. Clicks and delayed tips arrive through the
 * message loop, so tests pump messages before they check a result. Layout tests read sizes
 * straight from the card, and paint tests draw into an image without a window.
 */
#include "settings/SettingsCard.h"

#include "support/MessagePump.h"
#include "ui/TextFit.h"

#include <gtest/gtest.h>

#include <deque>

namespace halvek::test
{
namespace
{
// The callbacks hold a reference to the caller's variable, not a copy, so the variable must
// outlive every card and every copied spec made from this switch.
SettingsSwitch toggle(const juce::String& label, bool& value)
{
    SettingsSwitch s;
    s.label = label;
    s.isOn = [&value] { return value; };
    s.setOn = [&value](bool on) { value = on; };
    return s;
}

// Leaves isOn and setOn empty, so the switch carries just the callbacks of a choice. The int is an
// index into choices and is captured by reference, as in toggle.
SettingsSwitch choice(const juce::String& label, int& value, juce::StringArray choices)
{
    SettingsSwitch s;
    s.label = label;
    s.choices = std::move(choices);
    s.selected = [&value] { return value; };
    s.choose = [&value](int index) { value = index; };
    return s;
}

// Passing false for sameColumn lets a section start a column of its own. The fixture's spec passes
// false for its first section and true for its second, which gives one column.
SettingsSection section(const juce::String& title, std::vector<SettingsSwitch> switches, bool sameColumn = true)
{
    SettingsSection s;
    s.title = title;
    s.switches = std::move(switches);
    s.sameColumn = sameColumn;
    return s;
}

TEST(SettingsCardText, SlugKeepsLettersAndDigitsJoinedBySingleHyphens)
{
    struct Case
    {
        const char* text;
        const char* slug;
    };
    const Case cases[] = {{"Audio Settings...", "audio-settings"},
                          {"RAM Preload", "ram-preload"},
                          {"  Light Komplete Kontrol Keys", "light-komplete-kontrol-keys"},
                          {"X-OR / Latch!", "x-or-latch"},
                          {"...", ""},
                          {"Show 2 Values", "show-2-values"}};
    for (const auto& c : cases)
        EXPECT_EQ(SettingsCard::slug(c.text), c.slug) << c.text;
}

TEST(SettingsCardText, TipsTooLongForTheirLinesEndInAnEllipsis)
{
    const juce::Font font(14.0f);
    // One pixel more than the three words need, so that rounding cannot push "three" to the next
    // line, while "four" still has no room beside them.
    const float width = font.getStringWidthFloat("one two three") + 1.0f;

    const auto fits = SettingsCard::wrapTip("one two three four", font, width, 2);
    EXPECT_EQ(fits, juce::StringArray("one two three", "four"));

    // Nine words need more than two lines of this width. The first line stays whole, and the last
    // permitted line takes the ellipsis, which has to fit within the width as well.
    const auto cut = SettingsCard::wrapTip("one two three four five six seven eight nine", font, width, 2);
    ASSERT_EQ(cut.size(), 2);
    EXPECT_EQ(cut[0], "one two three");
    EXPECT_TRUE(cut[1].endsWith(ellipsis())) << cut[1];
    EXPECT_LE(font.getStringWidthFloat(cut[1]), width);

    // A single word has no space to break at, so it must be cut inside the word. The ellipsis
    // counts towards the 60 pixels.
    const auto word = SettingsCard::wrapTip("Supercalifragilisticexpialidocious", font, 60.0f, 1);
    ASSERT_EQ(word.size(), 1);
    EXPECT_TRUE(word[0].endsWith(ellipsis()));
    EXPECT_LE(font.getStringWidthFloat(word[0]), 60.0f);

    // Text of nothing but spaces and line breaks gives no lines at all, not one empty line.
    EXPECT_TRUE(SettingsCard::wrapTip("  \n ", font, width, 2).isEmpty());
}

// The variables behind the fixture's rows. picked and defaultPicked both start at 0, so the picker
// starts out at its default.
struct Values
{
    bool on = false;
    int picked = 0;
    int defaultPicked = 0;
};

class SettingsCardFixture : public ::testing::Test
{
protected:
    // Builds a fresh spec on each call, but all of them share the fixture's variables through
    // this. The rows come out as Switch, Picker, Other, and tests address them by the indexes 0, 1
    // and 2. Just Picker can get a default link.
    SettingsSpec spec(bool withDefaultLink)
    {
        SettingsSpec s;
        s.title = "Settings";
        auto picker = choice("Picker", values.picked, {"A", "B", "C"});
        if (withDefaultLink)
        {
            picker.isDefault = [this] { return values.picked == values.defaultPicked; };
            picker.makeDefault = [this]
            {
                // The count shows that the callback ran even where picked and defaultPicked are
                // equal and the copy below would change nothing.
                ++madeDefault;
                values.defaultPicked = values.picked;
            };
        }
        s.sections.push_back(section("One", {toggle("Switch", values.on), picker}, false));
        s.sections.push_back(section("Two", {toggle("Other", other)}));
        s.describe = [](const juce::String& key) { return "tip of " + key; };
        return s;
    }

    Values values;
    bool other = false;
    int madeDefault = 0;
};

TEST_F(SettingsCardFixture, OneDefaultLinkMakesEveryRowLinkRowHigh)
{
    SettingsCardMetrics metrics;
    metrics.rowHeight = 36.0f;
    metrics.linkRowHeight = 40.0f;
    // Picker alone has a link in the second pass, yet all three rows must grow from 36 to 40, so
    // that the rows stay evenly spaced.
    for (const bool link : {false, true})
    {
        SettingsCard card(spec(link), metrics);
        ASSERT_EQ(card.allRows().size(), 3u);
        for (const auto& row : card.allRows())
            EXPECT_EQ(row->getHeight(), link ? 40 : 36) << row->getName();
    }
}

TEST_F(SettingsCardFixture, SectionsInTheSameColumnGiveOneColumnAsWideAsTheWidestRowOrTheMinimum)
{
    SettingsCardMetrics metrics;
    metrics.minColumnWidth = 150.0f;
    metrics.sideMargin = 20.0f;
    {
        SettingsCard card(spec(false), metrics);
        ASSERT_EQ(card.columns().size(), 1u);
        // Works out the expected column independently: each row's preferred width is rounded up,
        // the largest is taken, and 150 is the lower limit.
        float widest = 0.0f;
        for (const auto& row : card.allRows())
            widest = std::max(widest, std::ceil(row->preferredWidth()));
        EXPECT_FLOAT_EQ(card.columns()[0], std::max(150.0f, widest));
        // The 40 is the side margin of 20 on both sides; a column of 150 would give a card of 190.
        EXPECT_EQ(card.getWidth(), juce::roundToInt(40.0f + card.columns()[0]));
        for (const auto& row : card.allRows())
            EXPECT_EQ(row->getWidth(), juce::roundToInt(card.columns()[0]));
    }
    // Wider than the rows of this spec need, so the minimum decides the column width and the exact
    // value 700 can be expected.
    metrics.minColumnWidth = 700.0f;
    SettingsCard card(spec(false), metrics);
    EXPECT_FLOAT_EQ(card.columns()[0], 700.0f);

    // The copied spec still reads the fixture's variables. Clearing sameColumn on the second
    // section is the one change, so the second column must come from that flag.
    auto split = spec(false);
    split.sections[1].sameColumn = false;
    SettingsCard two(split, metrics);
    EXPECT_EQ(two.columns().size(), 2u);

    // A card of one column puts every section there, whatever the sections ask.
    metrics.oneColumn = true;
    SettingsCard stackedSections(split, metrics);
    EXPECT_EQ(stackedSections.columns().size(), 1u);
    EXPECT_EQ(stackedSections.getWidth(), card.getWidth());
}

TEST_F(SettingsCardFixture, ContentTallerThanItsParentScrollsInACardOfTheParentMinus32)
{
    SettingsCardMetrics metrics;
    metrics.sideMargin = 10.0f; // narrower than the scroll bar and its gaps: the card widens while scrolling

    auto tall = spec(false);
    // A deque stores real bool objects whose addresses can be taken, which a vector of bool does
    // not. It is not resized after this, so the pointers taken below stay valid.
    std::deque<bool> flags(30, false);
    for (size_t i = 0; i < flags.size(); ++i)
    {
        // The pointer is captured by value because this local ends with each pass of the loop,
        // while the flag it points to lives on until after the card is gone.
        bool* flag = &flags[i];
        SettingsSwitch s;
        s.label = "Row " + juce::String((int)i);
        s.isOn = [flag] { return (bool)*flag; };
        s.setOn = [flag](bool on) { *flag = on; };
        tall.sections[0].switches.push_back(s);
    }
    // Declared before the card, so the card is destroyed first and can still leave its parent
    // properly.
    juce::Component parent;
    parent.setSize(900, 400);
    SettingsCard card(tall, metrics);
    // Taken while the card has no parent to limit its height, this is the width without a scroll
    // bar that the later check builds on.
    const int unbounded = card.getWidth();
    parent.addAndMakeVisible(card);
    card.updateSize();
    // The parent's 400 less 32 is 368. More than thirty rows do not fit in that, so the card must
    // stop there and scroll.
    EXPECT_EQ(card.getHeight(), 368);
    EXPECT_TRUE(card.isScrolling());
    EXPECT_EQ(card.getWidth(), unbounded + 16);
    EXPECT_EQ(card.getBounds().getCentre(), parent.getLocalBounds().getCentre());

    parent.setSize(900, 2000);
    card.updateSize();
    // With 2000 pixels of parent the limit is 1968. The content needs less, so the card shrinks to
    // its content and scrolling ends.
    EXPECT_LT(card.getHeight(), 2000 - 32);
    EXPECT_FALSE(card.isScrolling());

    parent.setSize(900, 60);
    card.updateSize();
    // Adds up the parts that do not scroll: margins, title, gaps and the tip lines, each tip line
    // being the font height times the spacing, rounded up. A parent of 60 less 32 would leave just
    // 28 pixels, so the card has to put a floor under its height that still shows a heading and
    // one row. The 4 pixels taken off below are slack for rounding.
    const float chrome = metrics.topMargin + metrics.titleHeight + metrics.titleGap + metrics.footerGap +
                         std::ceil(juce::Font(14.0f).getHeight() * metrics.lineSpacing) * (float)metrics.tipLines +
                         metrics.bottomMargin;
    EXPECT_GE(card.getHeight(), juce::roundToInt(chrome + metrics.headingHeight + metrics.rowHeight) - 4);
}

TEST_F(SettingsCardFixture, OnlyTheLastTipAskedForWithin200msShowsAndAnEmptyOneClearsAtOnce)
{
    SettingsCard card(spec(false), {});
    // Each call replaces the tip that was waiting. Nothing may show right after the calls, since
    // the delay has not yet run.
    card.hoverTip("first");
    card.hoverTip("second");
    card.hoverTip("third");
    EXPECT_TRUE(card.tipText().isEmpty());
    EXPECT_TRUE(pumpUntil([&] { return card.tipText().isNotEmpty(); }, 2000));
    EXPECT_EQ(card.tipText(), "third");
    // Waiting longer than the delay again proves that neither "first" nor "second" was left queued
    // to overwrite the shown tip.
    pumpMessages(300);
    EXPECT_EQ(card.tipText(), "third");

    // The empty tip has two jobs here: it removes the "third" still on show without a delay, and
    // it cancels "pending", which the wait of 300 ms would otherwise bring up.
    card.hoverTip("pending");
    card.hoverTip({});
    EXPECT_TRUE(card.tipText().isEmpty());
    pumpMessages(300);
    EXPECT_TRUE(card.tipText().isEmpty());
}

TEST_F(SettingsCardFixture, EscapeAndTheCloseButtonAskToClose)
{
    SettingsCard card(spec(false), {});
    int closed = 0;
    card.onClose = [&] { ++closed; };
    EXPECT_TRUE(card.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_EQ(closed, 1);
    // Returning false tells JUCE that the key was not used, so it can go on to the parent
    // components. Claiming every key would swallow the host's shortcuts.
    EXPECT_FALSE(card.keyPressed(juce::KeyPress('a')));
    EXPECT_EQ(closed, 1);
}

TEST_F(SettingsCardFixture, AFooterButtonClosesTheCardBeforeItsActionUnlessItKeepsItOpen)
{
    for (const bool keepOpen : {false, true})
    {
        // Both callbacks append to one list, so the check covers their order and not just that
        // they ran.
        std::vector<juce::String> order;
        auto s = spec(false);
        s.button = SettingsAction{"Audio Settings...", [&] { order.push_back("action"); }, {}, keepOpen};
        SettingsCard card(s, {});
        card.onClose = [&] { order.push_back("close"); };
        ASSERT_NE(card.footerButton(), nullptr);
        // triggerClick posts a message instead of calling the handler, so nothing is in the list
        // until messages are pumped.
        card.footerButton()->triggerClick();
        // Stops as soon as the expected number of entries is there: one if the card stays open,
        // two if it closes. The result needs no check, as the comparison below fails on a short
        // list.
        pumpUntil([&] { return order.size() >= (keepOpen ? 1u : 2u); }, 2000);
        if (keepOpen)
            EXPECT_EQ(order, std::vector<juce::String>{"action"});
        else
            EXPECT_EQ(order, (std::vector<juce::String>{"close", "action"}));
    }
}

float alphaAt(const juce::Image& image, int x, int y)
{
    return image.getPixelAt(x, y).getFloatAlpha();
}

TEST(RoleButton, ADisabledButtonKeepsItsFaintBackgroundWhateverTheMouseDoes)
{
    RoleButton button;
    button.tint = juce::Colours::white;
    button.setSize(120, 34);
    button.setButtonText("Test");
    struct Case
    {
        bool enabled, over, down;
        float alpha;
    };
    // The second case has the mouse over and down on a disabled button and still expects 0.08. The
    // enabled cases step up from 0.15 through 0.20 to 0.26.
    const Case cases[] = {{false, false, false, 0.08f},
                          {false, true, true, 0.08f},
                          {true, false, false, 0.15f},
                          {true, true, false, 0.20f},
                          {true, true, true, 0.26f}};
    for (const auto& c : cases)
    {
        button.setEnabled(c.enabled);
        // A new, cleared image for each case, since painting onto the last one would add the
        // alphas together.
        juce::Image image(juce::Image::ARGB, 120, 34, true);
        juce::Graphics g(image);
        button.paintButton(g, c.over, c.down);
        // The point lies left of the centred text and halfway down, away from the corners, so it
        // shows the background alone. The tolerance covers 8-bit alpha, whose steps are about
        // 0.004.
        EXPECT_NEAR(alphaAt(image, 8, 17), c.alpha, 0.01f) << c.enabled << c.over << c.down;
    }

    // The text is drawn half transparent when disabled.
    button.setEnabled(false);
    juce::Image image(juce::Image::ARGB, 120, 34, true);
    juce::Graphics g(image);
    button.paintButton(g, true, true);
    // The strongest pixel in the middle 60 columns belongs to the text. Half-opaque text over a
    // background of 0.08 gives about 0.5 + 0.08 * 0.5 = 0.54, inside the limits, while the
    // background alone would stay below 0.3.
    float most = 0.0f;
    for (int y = 0; y < 34; ++y)
        for (int x = 30; x < 90; ++x)
            most = std::max(most, alphaAt(image, x, y));
    EXPECT_GT(most, 0.3f);
    EXPECT_LT(most, 0.6f);
}

TEST_F(SettingsCardFixture, RowsActByTheirKindAndTogglesFollowOnlyOnRefresh)
{
    auto s = spec(false);
    // Has the callbacks of both kinds. A row with choices must count as a choice, so it may not
    // also flip like a toggle when clicked.
    auto both = toggle("Both", values.on);
    both.choices = {"X", "Y"};
    both.selected = [this] { return values.picked; };
    both.choose = [this](int i) { values.picked = i; };
    s.sections[1].switches.push_back(both);
    SettingsCard card(s, {});
    const auto& rows = card.allRows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_TRUE(rows[3]->isChoice());
    EXPECT_FALSE(rows[3]->isToggle());
    EXPECT_FALSE(rows[3]->isToggleable());

    auto& switchRow = *rows[0];
    EXPECT_TRUE(switchRow.isToggle());
    EXPECT_TRUE(switchRow.isToggleable());
    EXPECT_FALSE(switchRow.getToggleState());
    switchRow.triggerClick();
    pumpMessages(20);
    EXPECT_TRUE(values.on);
    EXPECT_TRUE(switchRow.getToggleState());

    // Changes the value behind the card's back. The row keeps its old state until refresh reads
    // isOn again, so code that changes a setting elsewhere has to call refresh.
    values.on = false;
    EXPECT_TRUE(switchRow.getToggleState());
    card.refresh();
    EXPECT_FALSE(switchRow.getToggleState());
}

TEST_F(SettingsCardFixture, MakeDefaultOnARowAtItsDefaultDoesNothing)
{
    SettingsCard card(spec(true), {});
    auto* link = card.allRows()[1]->link();
    ASSERT_NE(link, nullptr);
    // The middle part is the label "Picker" in slug form, so renaming a label also changes the ID
    // that is looked up here.
    EXPECT_EQ(link->getComponentID(), "settings.picker.makeDefault");
    link->triggerClick();
    pumpMessages(20);
    EXPECT_EQ(madeDefault, 0);

    // Now 2 differs from the default 0, and the same link must act. The card is not refreshed in
    // between, so the decision has to rest on isDefault at the time of the click.
    values.picked = 2;
    link->triggerClick();
    pumpMessages(20);
    EXPECT_EQ(madeDefault, 1);
    EXPECT_EQ(values.defaultPicked, 2);
}

TEST_F(SettingsCardFixture, TheFocusRingFollowsKeyboardFocusNotClicks)
{
    SettingsCard card(spec(false), {});
    auto& row = *card.allRows()[0];
    EXPECT_FALSE(row.getMouseClickGrabsKeyboardFocus());
    EXPECT_TRUE(row.getWantsKeyboardFocus());
    // Calling the handler directly gives control over the cause of the focus change and needs no
    // window on screen, which real keyboard focus would.
    row.focusGained(juce::Component::focusChangedByTabKey);
    EXPECT_TRUE((bool)row.getProperties()["halvekFocusVisible"]);
    row.focusGained(juce::Component::focusChangedByMouseClick);
    EXPECT_FALSE((bool)row.getProperties()["halvekFocusVisible"]);
    row.focusGained(juce::Component::focusChangedDirectly);
    EXPECT_FALSE((bool)row.getProperties()["halvekFocusVisible"]);
    row.focusGained(juce::Component::focusChangedByTabKey);
}

TEST_F(SettingsCardFixture, ShowingWithoutAHostShowsNothing)
{
    // Without a component to hold the card there is nothing to return, and callers must be ready
    // for a null pointer.
    EXPECT_EQ(showSettings(nullptr, spec(false), {}), nullptr);
}

TEST_F(SettingsCardFixture, PaintsTitleRowsAndTipIntoAnImage)
{
    LookAndFeel look;
    SettingsCard card(spec(true), {});
    card.setLookAndFeel(&look);
    // Uses showTip because a tip passed to hoverTip is not there yet right after the call, and the
    // painting follows at once.
    card.showTip("tip of the row");
    juce::Image image(juce::Image::ARGB, card.getWidth(), card.getHeight(), true);
    juce::Graphics g(image);
    card.paintEntireComponent(g, true);
    // Counts the pixels that are not fully transparent. More than half must be painted, which
    // fails if the card leaves its ground out and draws just text.
    int painted = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            painted += image.getPixelAt(x, y).getAlpha() > 0 ? 1 : 0;
    EXPECT_GT(painted, image.getWidth() * image.getHeight() / 2);

    // The card's ground is the palette's surface, opaque, never white.
    const auto surface = look.findColour(LookAndFeel::cardColourId);
    ASSERT_NE(surface, juce::Colours::white);
    // A point close to the left edge at half height, where the ground shows with no row content
    // over it.
    const auto ground = image.getPixelAt(6, image.getHeight() / 2);
    EXPECT_EQ(ground.getAlpha(), surface.getAlpha());
    // The first pair names its type so that the list can be deduced; the bare braces after it
    // convert to the same type. Each channel may differ by 3.
    for (const auto& [seen, wanted] : {std::pair{ground.getRed(), surface.getRed()},
                                       {ground.getGreen(), surface.getGreen()},
                                       {ground.getBlue(), surface.getBlue()}})
        EXPECT_NEAR(seen, wanted, 3);
    // JUCE expects components to let go of a look and feel before it is destroyed.
    card.setLookAndFeel(nullptr);
}
} // namespace
} // namespace halvek::test
