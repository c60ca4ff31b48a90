/*
 * Paints meters, buttons, labels, menu rows and knobs into in-memory images and compares pixels
 * with colours taken from the look or its theme; tooltip, menu and baseline measures are checked
 * as plain numbers. The fixture gives each test a look wearing the embedded palette. A test fills
 * an image with a known background, lets the look draw on it, then reads single pixels or counts
 * those that still match the background, so a changed pixel is proof of drawing. Components that
 * borrow the look give it back with setLookAndFeel(nullptr) before their test ends.
 */
#include "ui/DrawingProbe.h"

#include "ui/HeaderMenuLook.h"
#include "ui/LookAndFeel.h"
#include "ui/Slider.h"
#include "ui/Typefaces.h"

#include <gtest/gtest.h>

namespace halvek
{
namespace
{
using test::canvas;
using test::near;
using R = Theme::Role;

class LookAndFeelDrawing : public ::testing::Test
{
protected:
    // The look is a member, so it is constructed before this body runs; its theme is set only once
    // the message manager exists.
    LookAndFeelDrawing()
    {
        juce::MessageManager::getInstance();
        look.setTheme(themeFromPalette(embeddedPaletteText()));
    }
    // Reads the theme the look wears at the moment of the call. The colour is returned by value,
    // so one fetched before a later setTheme does not follow it.
    juce::Colour P(R role) const { return look.theme.colour(role); }

    LookAndFeel look;
};

// Level 0 must leave the image untouched in both directions, with the first zone field 0 as well
// as 1. Tolerance 0 over 100 x 100 pixels means that not even a faint antialiased edge may appear.
TEST_F(LookAndFeelDrawing, MeterBarAtLevelZeroDrawsNothing)
{
    const auto background = juce::Colour(0xff102030);
    for (const bool vertical : {false, true})
        for (const int zoned : {0, 1})
        {
            // A new canvas for each combination, so a stray pixel is reported for the one that
            // drew it.
            auto image = canvas(100, 100, background);
            juce::Graphics g(image);
            look.drawMeterBar(g, {0.0f, 0.0f, 100.0f, 100.0f}, 0.0f, {zoned, 0.6f, 0.9f}, vertical);
            EXPECT_EQ(test::countNear(image, background, 0), 100 * 100);
        }
}

TEST_F(LookAndFeelDrawing, FullMeterBarShowsThreeZonesMeetingAtTheirProportions)
{
    const auto background = juce::Colour(0xff000000);
    // On a bar 100 pixels long the limits 0.6 and 0.9 fall exactly on pixel edges: 0 to 59 show
    // the level colour, 60 to 89 the warning colour and 90 to 99 the hot one.
    const MeterZones zones{1, 0.6f, 0.9f};
    const auto level = look.findColour(LookAndFeel::meterColourId);
    const auto warn = look.findColour(LookAndFeel::zoneWarnColourId);
    const auto hot = look.findColour(LookAndFeel::zoneHotColourId);
    // Ties the look's colour id to the palette first; without this the pixel checks could pass
    // with a wrong but consistent colour.
    ASSERT_EQ(level, P(R::meterLevel));

    auto horizontal = canvas(100, 10, background);
    {
        juce::Graphics g(horizontal);
        look.drawMeterBar(g, {0.0f, 0.0f, 100.0f, 10.0f}, 1.0f, zones, false);
    }
    struct Case
    {
        int position;
        juce::Colour expected;
    };
    // Probes the first and last pixel of each zone, so a limit that is off by one pixel fails. y 5
    // is inside the 10 pixel high bar, away from its long edges.
    for (const auto& c :
         {Case{0, level}, Case{59, level}, Case{60, warn}, Case{89, warn}, Case{90, hot}, Case{99, hot}})
        EXPECT_EQ(horizontal.getPixelAt(c.position, 5), c.expected) << "x " << c.position;

    // Vertical bars grow from the bottom; reduction bars hang from the top.
    auto vertical = canvas(10, 100, background);
    auto reduction = canvas(10, 100, background);
    {
        juce::Graphics g(vertical);
        look.drawMeterBar(g, {0.0f, 0.0f, 10.0f, 100.0f}, 1.0f, zones, true);
        juce::Graphics r(reduction);
        look.drawReductionBar(r, {0.0f, 0.0f, 10.0f, 100.0f}, 1.0f, zones, true);
    }
    const auto reduced = look.findColour(LookAndFeel::reductionColourId);
    // Row y of a bar growing upwards stands for the proportion (99 - y) / 100. Row 40 is therefore
    // the last of the first zone (0.59) and row 39 the first of the warning zone (0.60); rows 10
    // and 9 straddle 0.9 in the same way.
    for (const auto& c : {Case{99, level}, Case{40, level}, Case{39, warn}, Case{10, warn}, Case{9, hot}, Case{0, hot}})
        EXPECT_EQ(vertical.getPixelAt(5, c.position), c.expected) << "y " << c.position;
    // Hanging from the top, row y stands for y / 100 directly, so the limits return to 60 and 90.
    // The first zone takes the reduction colour instead of the level colour; the other two share
    // the meter's colours.
    for (const auto& c :
         {Case{0, reduced}, Case{59, reduced}, Case{60, warn}, Case{89, warn}, Case{90, hot}, Case{99, hot}})
        EXPECT_EQ(reduction.getPixelAt(5, c.position), c.expected) << "y " << c.position;

    // Halfway up the first zone nothing is drawn above the level.
    auto half = canvas(100, 10, background);
    {
        juce::Graphics g(half);
        look.drawMeterBar(g, {0.0f, 0.0f, 100.0f, 10.0f}, 0.3f, zones, false);
    }
    // Level 0.3 of 100 pixels covers columns 0 to 29, so column 30 must still be background.
    EXPECT_EQ(half.getPixelAt(29, 5), level);
    EXPECT_EQ(half.getPixelAt(30, 5), background);
}

TEST_F(LookAndFeelDrawing, DisabledButtonIsDrawnAtFortyPercentOpacity)
{
    // Over black, a colour at 40 % opacity is simply 0.4 times each channel, because the
    // background adds nothing: 100 becomes 40. Another background would need its own 60 % share
    // added. The tolerance of 1.5 absorbs rounding to whole channel values.
    const auto background = juce::Colour(0xff000000);
    juce::TextButton enabled("Play"), disabled("Play");
    for (auto* b : {&enabled, &disabled})
    {
        b->setLookAndFeel(&look);
        b->setBounds(0, 0, 80, 30);
    }
    disabled.setEnabled(false);
    const auto on = test::paintComponent(enabled, background);
    const auto off = test::paintComponent(disabled, background);
    enabled.setLookAndFeel(nullptr);
    disabled.setLookAndFeel(nullptr);

    // Inside the fill, clear of the text: the same colour at 40 %.
    const auto full = on.getPixelAt(5, 15);
    // Makes sure the sample really lies in the fill; a pixel of bare black background would meet
    // the 0.4 ratio trivially.
    ASSERT_TRUE(near(full, P(R::surface), 2));
    const auto faded = off.getPixelAt(5, 15);
    EXPECT_NEAR(faded.getRed(), full.getRed() * 0.4, 1.5);
    EXPECT_NEAR(faded.getGreen(), full.getGreen() * 0.4, 1.5);
    EXPECT_NEAR(faded.getBlue(), full.getBlue() * 0.4, 1.5);
    // The outline and the fill beside the text keep their colours; only the opacity drops.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 8; ++x)
        {
            // The strip of 8 columns takes in the left outline and its corners. Where a pixel is
            // pure background the check still holds, as 0 x 0.4 is 0.
            const auto a = on.getPixelAt(x, y), b = off.getPixelAt(x, y);
            EXPECT_NEAR(b.getRed(), a.getRed() * 0.4, 1.5) << x << "," << y;
            EXPECT_NEAR(b.getBlue(), a.getBlue() * 0.4, 1.5) << x << "," << y;
        }
}

TEST_F(LookAndFeelDrawing, ButtonShadesFollowPressAndHover)
{
    // A light shade reacts by getting darker and a dark one by getting brighter, so the change is
    // visible on either.
    const juce::Colour light(0xffe0e0e0), dark(0xff202020);
    EXPECT_EQ(detail::pressShade(light, false, false), light);
    EXPECT_EQ(detail::pressShade(light, true, false), light.darker(0.28f));
    EXPECT_EQ(detail::pressShade(light, false, true), light.darker(0.12f));
    // With both flags set only the stronger 0.28 step applies; the hover step of 0.12 is not added
    // to it.
    EXPECT_EQ(detail::pressShade(dark, true, true), dark.brighter(0.28f));
    EXPECT_EQ(detail::pressShade(dark, false, true), dark.brighter(0.12f));
}

// The columns where a label's text starts and ends.
std::pair<int, int> textColumns(const juce::Image& image, juce::Colour background)
{
    // Starting from the opposite extremes lets the first differing pixel set both ends. An image
    // without text returns its width and -1, for instance 200 and -1, so the difference goes
    // negative instead of looking like a real width.
    int first = image.getWidth(), last = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (! near(image.getPixelAt(x, y), background, 8))
            {
                // Only pixels outside a tolerance of 8 reach this point, so the faintest
                // antialiasing does not widen the measured text.
                first = std::min(first, x);
                last = std::max(last, x);
            }
    return {first, last};
}

TEST_F(LookAndFeelDrawing, LabelsAttachedOnTheLeftEndTheirTextBeforeTheControl)
{
    const auto background = P(R::windowBackground);
    juce::Component control;
    juce::Label free("free", "Kick"), attached("attached", "Kick");
    for (auto* l : {&free, &attached})
    {
        l->setLookAndFeel(&look);
        l->setBounds(0, 0, 200, 24);
        l->setJustificationType(juce::Justification::centredLeft);
    }
    // Attaching makes JUCE place the label beside its owner, which overwrites the bounds set in
    // the loop. They are set again afterwards so that both labels are painted at 200 x 24 and
    // their columns can be compared.
    attached.attachToComponent(&control, true);
    attached.setBounds(0, 0, 200, 24);

    const auto [freeStart, freeEnd] = textColumns(test::paintComponent(free, background), background);
    const auto [start, end] = textColumns(test::paintComponent(attached, background), background);
    EXPECT_LE(freeStart, 2);
    // The text ends in columns 184 to 191 of 200, close to the right end but with a gap left
    // before the control.
    EXPECT_GE(end, 184);
    EXPECT_LT(end, 192);
    // Equal widths show that the text was only moved, not squeezed or cut off.
    EXPECT_EQ(end - start, freeEnd - freeStart);

    // A heading label writes larger, in the heading face.
    juce::Label heading("heading", "Kick");
    heading.setLookAndFeel(&look);
    heading.setBounds(0, 0, 200, 24);
    // This property alone turns the label into a heading: its text and bounds equal those of the
    // free label, so a greater text width must come from the font.
    heading.getProperties().set("lcHeading", true);
    const auto [headStart, headEnd] = textColumns(test::paintComponent(heading, background), background);
    EXPECT_GT(headEnd - headStart, freeEnd - freeStart);
    for (auto* l : {&free, &attached, &heading})
        l->setLookAndFeel(nullptr);
}

TEST_F(LookAndFeelDrawing, RowZeroPixelsHighDrawsNothingNegative)
{
    const auto background = P(R::surface);
    // Heights 0 and 1 are the cases where any inset taken from the row leaves nothing, or less
    // than nothing, to fill.
    for (const int height : {0, 1})
    {
        auto image = canvas(200, 40, background);
        {
            juce::Graphics g(image);
            // Active and highlighted but without text, so the highlight is the only thing that
            // could change a pixel.
            look.drawPopupMenuItem(g, {0, 20, 200, height}, false, true, true, false, false, {}, {}, nullptr, nullptr);
        }
        EXPECT_EQ(test::countNear(image, background, 0), 200 * 40) << "highlight of a row " << height << " high";

        auto separator = canvas(200, 40, background);
        {
            juce::Graphics g(separator);
            look.drawPopupMenuItem(g, {0, 20, 200, height}, true, true, false, false, false, {}, {}, nullptr, nullptr);
        }
        // One line width across the row, centred on it and inset at both ends.
        for (int y = 0; y < 40; ++y)
            EXPECT_EQ(separator.getPixelAt(4, y), background) << y;
        // Integer division gives y 20 for both heights. The probes at 17 and 23 lie three pixels
        // to either side, which keeps the line thin and near the row.
        EXPECT_NE(separator.getPixelAt(100, 20 + height / 2), background);
        EXPECT_EQ(separator.getPixelAt(100, 17), background);
        EXPECT_EQ(separator.getPixelAt(100, 23), background);
    }
}

TEST_F(LookAndFeelDrawing, TickedRowsUseTheTickedColourOnlyWhereTheLookHasOne)
{
    const auto background = P(R::surface);
    const juce::Colour ticked(0xffff0000);
    // Draws the same active, ticked, unhighlighted row with whichever look is passed in. The wide
    // letters of "MMMM" leave plenty of solid pixels to count, and the returned image shares its
    // pixels with the one drawn on.
    const auto drawRow = [&](LookAndFeel& l)
    {
        auto image = canvas(200, 29, background);
        juce::Graphics g(image);
        l.drawPopupMenuItem(g, {0, 0, 200, 29}, false, true, false, true, false, "MMMM", {}, nullptr, nullptr);
        return image;
    };
    HeaderMenuLook::Look header;
    header.setTheme(look.theme);
    header.setColour(LookAndFeel::tickedTextColourId, ticked);
    EXPECT_GT(test::countNear(drawRow(header), ticked, 8), 20);
    const auto plain = drawRow(look);
    // The tolerance is much wider here than for the header look, so even a blend of the ticked
    // colour at the edge of a letter would be found. The next check proves that the text was drawn
    // at all, without which a count of 0 would mean nothing.
    EXPECT_EQ(test::countNear(plain, ticked, 60), 0);
    EXPECT_GT(test::countNear(plain, P(R::text), 8), 20);
}

TEST_F(LookAndFeelDrawing, TickedRowWithSubMenuShowsTheArrowNotTheTick)
{
    const auto background = P(R::surface);
    // The row has no text, so any changed pixel in the two areas below belongs to a mark.
    const auto drawRow = [&](bool hasSubMenu)
    {
        auto image = canvas(200, 29, background);
        juce::Graphics g(image);
        look.drawPopupMenuItem(g, {0, 0, 200, 29}, false, true, false, true, hasSubMenu, {}, {}, nullptr, nullptr);
        return image;
    };
    // The tick sits in the mark column (x 7 to 13 at scale 1), the arrow 12 pixels from the row's right edge.
    const auto tickArea = [](const juce::Image& image) { return image.getClippedImage({6, 8, 9, 13}); };
    // Covers x 185 to 192, around the arrow at 200 - 12 = 188.
    const auto arrowArea = [](const juce::Image& image) { return image.getClippedImage({185, 9, 8, 11}); };
    const auto withTick = drawRow(false);
    const auto withArrow = drawRow(true);
    // A count below the full area means that something was drawn there; an exact match means that
    // it was left empty. Both areas are checked in both images, so the two marks can never appear
    // together.
    EXPECT_LT(test::countNear(tickArea(withTick), background, 0), 9 * 13);
    EXPECT_EQ(test::countNear(arrowArea(withTick), background, 0), 8 * 11);
    EXPECT_EQ(test::countNear(tickArea(withArrow), background, 0), 9 * 13);
    EXPECT_LT(test::countNear(arrowArea(withArrow), background, 0), 8 * 11);
}

TEST_F(LookAndFeelDrawing, RotaryWithOriginFillsSolidToTheOriginAndTranslucentToTheValue)
{
    const auto background = P(R::windowBackground);
    Slider knob(juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setLookAndFeel(&look);
    // A range of 0 to 1 makes the value its own proportion, so 0.8 lies at 80 % of the sweep. It
    // comes before setValue, which limits the value to the range in force.
    knob.setRange(0.0, 1.0);
    knob.setValue(0.8);
    knob.setBounds(0, 0, 100, 100);
    const auto params = knob.getRotaryParameters();
    const float start = params.startAngleRadians, end = params.endAngleRadians;
    // Maps 0 to the start angle and 1 to the end angle, so the probes below can be written as
    // proportions of the sweep.
    const auto angle = [&](float proportion) { return start + proportion * (end - start); };

    // Area (4, 4, 92, 92): radius 46, line 5.52, arc radius 43.24 around (50, 50).
    const juce::Point<float> centre(50.0f, 50.0f);
    // The middle of the stroke: the radius less half the line width, where probes stay clear of
    // the antialiased edges.
    const float arc = 46.0f - 0.5f * 0.12f * 46.0f;
    const auto probe = [&](const juce::Image& image, float proportion)
    { return test::at(image, test::onCircle(centre, arc, angle(proportion))); };

    const auto accent = look.findColour(juce::Slider::rotarySliderFillColourId);
    const auto outline = look.findColour(juce::Slider::rotarySliderOutlineColourId);
    ASSERT_EQ(accent, P(R::accent));

    // With the origin at 0.5 and the value at 0.8, the probe at 0.25 lies before the origin (solid
    // accent), 0.65 between origin and value (accent at 45 % over the track) and 0.9 beyond the
    // value (bare track).
    knob.origin = 0.5f;
    const auto withOrigin = test::paintComponent(knob, background);
    EXPECT_TRUE(near(probe(withOrigin, 0.25f), accent));
    EXPECT_TRUE(near(probe(withOrigin, 0.65f), outline.overlaidWith(accent.withAlpha(0.45f)), 2));
    EXPECT_TRUE(near(probe(withOrigin, 0.9f), outline));

    // A negative origin means there is none: one solid fill runs from the start to 0.8, so 0.65
    // changes from translucent to solid.
    knob.origin = -1.0f;
    const auto single = test::paintComponent(knob, background);
    EXPECT_TRUE(near(probe(single, 0.25f), accent));
    EXPECT_TRUE(near(probe(single, 0.65f), accent));
    EXPECT_TRUE(near(probe(single, 0.9f), outline));

    // Reversed, the pointer sits at the mirrored proportion and the fill follows it from the start.
    knob.reversed = true;
    // Reversed, the value 0.8 is shown at 1 - 0.8 = 0.2. The probe at 0.1 is filled, and 0.5,
    // which was filled before, is bare track again.
    const auto mirrored = test::paintComponent(knob, background);
    EXPECT_TRUE(near(probe(mirrored, 0.1f), accent));
    EXPECT_TRUE(near(probe(mirrored, 0.5f), outline));
    knob.setLookAndFeel(nullptr);
}

TEST_F(LookAndFeelDrawing, TooltipNearTheBottomRightCornerOpensUpAndLeftInsideItsParent)
{
    const juce::Rectangle<int> parent(0, 0, 400, 300);
    const juce::String tip = "Snare top: -3.5 dB";
    const auto layout = look.tooltipLayout(tip);
    // The tooltip is its text plus 16 pixels across and 8 down, rounded up to whole pixels.
    const int w = (int)std::ceil(layout.getWidth() + 16.0f), h = (int)std::ceil(layout.getHeight() + 8.0f);

    // The pointer is in the right and lower halves of the parent, so the tooltip lies to its left
    // and above it, with a gap of 12 pixels each way.
    const auto corner = look.getTooltipBounds(tip, {390, 290}, parent);
    EXPECT_EQ(corner, juce::Rectangle<int>(390 - 12 - w, 290 - 12 - h, w, h));
    EXPECT_TRUE(parent.contains(corner));

    // In the left and upper halves it opens right and down instead, at 10 + 12 = 22 on both axes.
    EXPECT_EQ(look.getTooltipBounds(tip, {10, 10}, parent), juce::Rectangle<int>(22, 22, w, h));

    // Pushed back inside a parent that the pointer's side would leave.
    const juce::Rectangle<int> narrow(100, 100, w + 10, 200);
    const auto kept = look.getTooltipBounds(tip, {105, 110}, narrow);
    // Opening to the right would start at 105 + 12 = 117 and end 7 pixels past the parent's right
    // edge at 110 + w. Moved left by those 7 pixels, it starts at 110.
    EXPECT_EQ(kept.getX(), 110);
    EXPECT_TRUE(narrow.contains(kept));
    // A parent smaller than the tooltip limits its size.
    const auto tiny = look.getTooltipBounds(tip, {5, 5}, {0, 0, 20, 10});
    EXPECT_EQ(tiny, juce::Rectangle<int>(0, 0, 20, 10));
}

TEST_F(LookAndFeelDrawing, TooltipTextIsAsWideAsItNeedsWithTabularDigits)
{
    // Ones and eights must take the same width, so a tip does not change size while its value
    // changes.
    EXPECT_FLOAT_EQ(look.tooltipLayout("-11.1 dB").getWidth(), look.tooltipLayout("-80.8 dB").getWidth());
    // A short tip is as wide as its text, a long one wraps at 280 pixels.
    EXPECT_LT(look.tooltipLayout("Kick").getWidth(), 60.0f);
    const auto wrapped = look.tooltipLayout(juce::String::repeatedString("Overhead ", 12));
    EXPECT_LE(wrapped.getWidth(), 280.0f);
    EXPECT_GT(wrapped.getNumLines(), 1);
    LookAndFeel twice(2.0f);
    EXPECT_NEAR(twice.tooltipLayout("Kick").getHeight(), 2.0f * look.tooltipLayout("Kick").getHeight(), 1.0f);
}

TEST_F(LookAndFeelDrawing, ComboMenusUseTheComboFontOnlyWhileTheyAreDrawnOrMeasured)
{
    // Stands in for the drawing of a row and notes the menu font at that moment. The combo font
    // applies only during the call, so it cannot be observed from outside afterwards.
    struct Recorder : LookAndFeel
    {
        using LookAndFeel::LookAndFeel;
        void drawPopupMenuItem(juce::Graphics&, const juce::Rectangle<int>&, bool, bool, bool, bool, bool,
                               const juce::String&, const juce::String&, const juce::Drawable*,
                               const juce::Colour*) override
        {
            drawnHeight = getPopupMenuFont().getHeight();
        }
        float drawnHeight = 0.0f;
    };
    Recorder recorder(2.0f);
    juce::ComboBox box;
    auto image = canvas(100, 40, juce::Colours::black);
    juce::Graphics g(image);
    juce::PopupMenu::Item item("Room");

    recorder.drawPopupMenuItemWithOptions(g, {0, 0, 100, 40}, false, item,
                                          juce::PopupMenu::Options().withTargetComponent(&box));
    // At scale 2 a menu opened from a combo box writes at 26 while other menus use 40. The second
    // check reads the font after the call and finds the ordinary one back.
    EXPECT_FLOAT_EQ(recorder.drawnHeight, 26.0f);
    EXPECT_FLOAT_EQ(recorder.getPopupMenuFont().getHeight(), 40.0f);

    int w = 0, h = 0;
    recorder.getIdealPopupMenuItemSizeWithOptions("Room", false, -1, w, h,
                                                  juce::PopupMenu::Options().withTargetComponent(&box));
    // The row height follows the font in force: 26 x 1.45 = 37.7 rounds to 38, while the call
    // without a combo box gives 40 x 1.45 = 58.
    EXPECT_EQ(h, juce::roundToInt(26.0f * 1.45f));
    recorder.getIdealPopupMenuItemSizeWithOptions("Room", false, -1, w, h, juce::PopupMenu::Options());
    EXPECT_EQ(h, juce::roundToInt(40.0f * 1.45f));
    EXPECT_FALSE(recorder.comboFont.has_value());

    // The flag passed here is held only while the row is drawn, so it must read false again
    // afterwards and cannot carry over to the next row.
    recorder.drawPopupMenuItemWithFlag(g, {0, 0, 100, 40}, false, true, item, juce::PopupMenu::Options());
    EXPECT_FALSE(recorder.currentItemFlag);
}

TEST_F(LookAndFeelDrawing, MenuMeasuresFollowTheScale)
{
    LookAndFeel twice(2.0f);
    int w = 0, h = 0;
    twice.getIdealPopupMenuItemSize({}, true, 0, w, h);
    EXPECT_EQ(w, 50);
    EXPECT_EQ(h, 29); // half of 40 x 1.45

    const juce::String text = "Drum map";
    twice.getIdealPopupMenuItemSize(text, false, 0, w, h);
    const auto popup = twice.font(40.0f);
    // The wider of the heading and the plain face decides, so the row has room for its text in
    // either.
    const int textWidth = (int)std::max(std::ceil(twice.headingFont(40.0f).getStringWidthFloat(text)),
                                        std::ceil(popup.getStringWidthFloat(text)));
    EXPECT_EQ(h, 58);
    EXPECT_EQ(w, textWidth + 68);

    HeaderMenuLook::Look header(2.0f);
    int hw = 0, hh = 0;
    header.getIdealPopupMenuItemSize(text, false, 0, hw, hh);
    // The header menu adds 4 pixels at this scale to text rows only; its separators keep the
    // common width of 50.
    EXPECT_EQ(hw, w + 4);
    header.getIdealPopupMenuItemSize({}, true, 0, hw, hh);
    EXPECT_EQ(hw, 50);

    juce::Component parent;
    EXPECT_EQ(twice.getPopupMenuBorderSizeWithOptions(juce::PopupMenu::Options().withParentComponent(&parent)), 12);
    // Without a parent component the look keeps JUCE's own border. The qualified call bypasses the
    // override to fetch that value.
    EXPECT_EQ(twice.getPopupMenuBorderSizeWithOptions(juce::PopupMenu::Options()),
              twice.juce::LookAndFeel_V4::getPopupMenuBorderSizeWithOptions(juce::PopupMenu::Options()));
    EXPECT_EQ(twice.getPopupMenuColumnSeparatorWidthWithOptions(juce::PopupMenu::Options()), 8);
}

TEST_F(LookAndFeelDrawing, TextLinesSitOnThePixelGrid)
{
    const auto font = look.font(13.0f);
    // The offset of 0.3 keeps the area off the pixel grid, so the baseline has something to round.
    const juce::Rectangle<float> area(0.0f, 0.3f, 50.0f, 11.0f);
    auto image = canvas(20, 20, juce::Colours::black);
    juce::Graphics plain(image);
    const float unsnapped = area.getY() + area.getHeight() / 2.0f - font.getHeight() / 2.0f + font.getAscent();
    EXPECT_FLOAT_EQ(detail::textBaseline(plain, area, font), std::round(unsnapped));

    plain.addTransform(juce::AffineTransform::scale(2.0f));
    const float snapped = detail::textBaseline(plain, area, font);
    // At scale 2 the baseline has to be whole in device pixels, not in units of the area: 9.3
    // would become 9 at scale 1, but 18.6 rounds to 19 here, which is 9.5 units.
    EXPECT_FLOAT_EQ(snapped * 2.0f, std::round(unsnapped * 2.0f));
}

TEST_F(LookAndFeelDrawing, LinkGlyphNeedsAnIconAndSitsAtTheRowsRightEnd)
{
    const auto background = P(R::surface);
    auto image = canvas(200, 29, background);
    {
        juce::Graphics g(image);
        detail::drawLinkGlyph(look, g, {0, 0, 200, 29}, true, false);
    }
    // The default theme has no link icon, so the call leaves the image blank and it can be used
    // again below.
    EXPECT_EQ(test::countNear(image, background, 0), 200 * 29);

    // Works on a copy and hands it back through setTheme. A unit square as the icon fills its
    // whole box, which makes the box's position measurable.
    auto theme = look.theme;
    theme.linkIcon.addRectangle(0.0f, 0.0f, 1.0f, 1.0f);
    look.setTheme(theme);
    {
        juce::Graphics g(image);
        detail::drawLinkGlyph(look, g, {0, 0, 200, 29}, true, false);
    }
    // The mark's box is 29 x 0.52 pixels wide and ends at the row's inner right edge (200 - 2 - 8).
    EXPECT_EQ(test::countNear(image.getClippedImage({0, 0, 174, 29}), background, 0), 174 * 29);
    // 29 x 0.52 is 15.08, so the box runs from about 174.9 to 190 and lies within these 16
    // columns.
    EXPECT_LT(test::countNear(image.getClippedImage({174, 0, 16, 29}), background, 0), 16 * 29);
    EXPECT_EQ(test::countNear(image.getClippedImage({191, 0, 9, 29}), background, 0), 9 * 29);
}
} // namespace
} // namespace halvek
