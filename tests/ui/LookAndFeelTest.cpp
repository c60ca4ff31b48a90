/*
 * Checks how a look turns a scale and a theme into colour ids, typefaces and font sizes, without
 * painting anything. A test builds a theme, either from the embedded palette or by changing a
 * default one, applies it with setTheme and reads the result back through findColour or the font
 * getters. Changes to a theme are followed by another setTheme before the look is read again.
 * Themes also reach JUCE's shared default look, state that outlives a single test, so the
 * fixture's destructor restores its typeface.
 */
#include "ui/LookAndFeel.h"
#include "ui/ColourMath.h"
#include "ui/Typefaces.h"

#include <gtest/gtest.h>

namespace halvek
{
namespace
{
using R = Theme::Role;

class LookAndFeelTest : public ::testing::Test
{
protected:
    LookAndFeelTest() { juce::MessageManager::getInstance(); }
    // Themes with their own typeface set the desktop's default face: put the shared one back.
    ~LookAndFeelTest() override
    {
        juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypeface(regularTypeface());
    }

    // Tests below write through basePalette without checking it first, so the embedded text has to
    // yield one.
    static Theme productTheme() { return themeFromPalette(embeddedPaletteText()); }
};

TEST_F(LookAndFeelTest, ScaleIsAtLeastOneHundredth)
{
    // Zero, negative and too small scales are all raised to 0.01; larger ones pass unchanged, and
    // the default is 1.
    EXPECT_FLOAT_EQ(LookAndFeel(0.0f).scale, 0.01f);
    EXPECT_FLOAT_EQ(LookAndFeel(-2.0f).scale, 0.01f);
    EXPECT_FLOAT_EQ(LookAndFeel(0.005f).scale, 0.01f);
    EXPECT_FLOAT_EQ(LookAndFeel(1.5f).scale, 1.5f);
    EXPECT_FLOAT_EQ(LookAndFeel().scale, 1.0f);
}

TEST_F(LookAndFeelTest, ForScaleRebuildsOnlyWhenTheScaleReallyChanges)
{
    LookAndFeel editorLook(1.0f);
    editorLook.setTheme(productTheme());
    juce::Component source;
    source.setLookAndFeel(&editorLook);

    std::unique_ptr<LookAndFeel> holder;
    // The scale is the font height divided by 20, so height 20 gives 1. The empty holder is filled
    // by this call and owns the look; the returned pointer is only borrowed.
    auto* first = LookAndFeel::forScale(holder, source, juce::Font(20.0f));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, holder.get());
    EXPECT_FLOAT_EQ(first->scale, 1.0f);

    // 20.0005 / 20 differs from 1 by 0.000025, too little to rebuild, so components using the held
    // look keep a valid pointer.
    EXPECT_EQ(LookAndFeel::forScale(holder, source, juce::Font(20.0005f)), first);
    // 20.03 / 20 is 1.0015, enough for a new look. The holder then lets go of the old one, so
    // first may only be compared from here on, not dereferenced.
    auto* replaced = LookAndFeel::forScale(holder, source, juce::Font(20.03f));
    EXPECT_NE(replaced, first);
    EXPECT_NEAR(replaced->scale, 1.0015f, 1e-6f);

    // Kept or replaced, the held look wears the source's palette.
    EXPECT_EQ(replaced->findColour(juce::ResizableWindow::backgroundColourId), juce::Colour(0xff141415));
    Theme lighter;
    lighter.paletteIndex = 1;
    editorLook.setTheme(lighter);
    // The scale is unchanged, so the object stays the same, yet its colours are now the light
    // ones: the theme is taken over on each call, not just on a rebuild.
    EXPECT_EQ(LookAndFeel::forScale(holder, source, juce::Font(20.03f)), replaced);
    EXPECT_EQ(replaced->findColour(juce::ResizableWindow::backgroundColourId), juce::Colour(0xfff2f2f4));

    // A source without a program look leaves the held theme alone.
    juce::Component plain;
    EXPECT_EQ(LookAndFeel::forScale(holder, plain, juce::Font(20.03f))->theme.paletteIndex, 1);
    source.setLookAndFeel(nullptr);
}

TEST_F(LookAndFeelTest, TheSelectedPaletteReachesTheColourIds)
{
    LookAndFeel look;
    look.setTheme(productTheme());
    // Refers into the look's own theme, so the expected colours come from what the look holds
    // rather than from the theme passed in.
    const auto& p = look.theme.selected();
    const auto P = [&p](R role) { return p[(std::size_t)role]; };
    struct Case
    {
        int id;
        juce::Colour expected;
    };
    // Most ids map straight to a role; others are derived by alpha, darkening or blending. Two
    // borders are kept apart: the slider track uses the palette's border role, while outlines use
    // the base palette's border. With no hover colour in the base palette, the menu highlight is
    // the accent at 43 % over the surface.
    const Case cases[] = {
        {juce::ResizableWindow::backgroundColourId, P(R::windowBackground)},
        {juce::PopupMenu::backgroundColourId, P(R::surface).withAlpha(0.99f)},
        {juce::Slider::rotarySliderFillColourId, P(R::accent)},
        {juce::Slider::thumbColourId, P(R::textOnAccent)},
        {juce::Slider::backgroundColourId, P(R::border)},
        {juce::TextButton::textColourOnId, P(R::windowBackground)},
        {juce::ComboBox::arrowColourId, P(R::secondaryText)},
        {juce::TooltipWindow::outlineColourId, juce::Colour(0xff3a3d43)}, // the base palette's own border
        {LookAndFeel::borderColourId, juce::Colour(0xff3a3d43)},
        {LookAndFeel::accentColourId, P(R::accent)},
        {LookAndFeel::meterColourId, P(R::meterLevel)},
        {LookAndFeel::meterWarnColourId, P(R::meterWarning)},
        {LookAndFeel::meterClipColourId, P(R::meterClip)},
        {LookAndFeel::zoneWarnColourId, P(R::zoneWarning)},
        {LookAndFeel::zoneHotColourId, P(R::zoneHot)},
        {LookAndFeel::limeColourId, juce::Colour(0xff32cd32)},
        {LookAndFeel::blackColourId, juce::Colour(0xff000000)},
        {LookAndFeel::gridColourId, juce::Colour(0xff5a5a5a)},
        {LookAndFeel::reductionColourId, P(R::accent)},
        {LookAndFeel::deepBackgroundColourId, P(R::windowBackground).darker(0.35f)},
        {LookAndFeel::separatorColourId, P(R::text).withAlpha(0.2f)},
        {LookAndFeel::faintTextColourId, P(R::secondaryText).withAlpha(0.4f)},
        {LookAndFeel::shadeColourId, P(R::windowBackground).withAlpha(0.25f)},
        {LookAndFeel::softHighlightColourId, P(R::text).withAlpha(0.16f)},
        {LookAndFeel::cardColourId, P(R::surface)}, // never the framework's white
        {LookAndFeel::activateColourId, juce::Colour(0xff689759)},
        {LookAndFeel::deactivateColourId, juce::Colour(0xffd75547)},
        {juce::PopupMenu::highlightedBackgroundColourId, P(R::surface).overlaidWith(P(R::accent).withAlpha(0.43f))},
        {juce::HyperlinkButton::textColourId, P(R::accent)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(look.findColour(c.id), c.expected) << std::hex << c.id;

    // The selection colours are computed again from the same four roles, so this checks which
    // roles the look feeds in, not the computation itself.
    const auto [fill, text] =
        detail::selectionColours(detail::Rgb::of(P(R::surface)), detail::Rgb::of(P(R::accent)),
                                 detail::Rgb::of(P(R::text)), detail::Rgb::of(P(R::windowBackground)));
    EXPECT_EQ(look.findColour(juce::TextEditor::highlightColourId), fill.colour());
    EXPECT_EQ(look.findColour(juce::TextEditor::highlightedTextColourId), text.colour());
    // Left unset on purpose of the fallback: a look without this colour draws ticked rows in the
    // ordinary text colour.
    EXPECT_FALSE(look.isColourSpecified(LookAndFeel::tickedTextColourId));
}

TEST_F(LookAndFeelTest, HoverAndLinkComeFromTheBasePaletteWhenItHasThem)
{
    auto theme = productTheme();
    // A hover colour in the base palette replaces the blend of accent and surface, and the
    // highlighted text is then adjusted to be readable on it. The link colour is still missing, so
    // links stay in the accent until it is set below.
    theme.basePalette->hover = juce::Colour(0xff2a4a6a);
    LookAndFeel look;
    look.setTheme(theme);
    const auto& p = look.theme.selected();
    EXPECT_EQ(look.findColour(juce::PopupMenu::highlightedBackgroundColourId), juce::Colour(0xff2a4a6a));
    EXPECT_EQ(look.findColour(juce::PopupMenu::highlightedTextColourId),
              detail::readableColour(p[R::text], juce::Colour(0xff2a4a6a)));
    EXPECT_EQ(look.findColour(juce::HyperlinkButton::textColourId), p[R::accent]);

    theme.basePalette->link = juce::Colour(0xff66aaff);
    look.setTheme(theme);
    EXPECT_EQ(look.findColour(juce::HyperlinkButton::textColourId), juce::Colour(0xff66aaff));
}

TEST_F(LookAndFeelTest, TheLightPaletteKeepsTheBasePalettesBorderHoverAndLink)
{
    // The default theme's palette 1 is the light one (a palette file's theme derives both palettes).
    Theme theme;
    theme.basePalette = readPalette(embeddedPaletteText()).palette;
    theme.basePalette->hover = juce::Colour(0xff2a4a6a);
    theme.basePalette->link = juce::Colour(0xff66aaff);
    // Roles now come from the light palette, but border, hover and link still come from the base
    // palette. That is why the slider track and the border id expect different colours below.
    theme.paletteIndex = 1;
    LookAndFeel look;
    look.setTheme(theme);
    const auto& light = Theme::lightPalette();
    EXPECT_EQ(look.findColour(juce::ResizableWindow::backgroundColourId), light[R::windowBackground]);
    EXPECT_EQ(look.findColour(juce::Label::textColourId), light[R::text]);
    EXPECT_EQ(look.findColour(LookAndFeel::meterColourId), light[R::meterLevel]);
    EXPECT_EQ(look.findColour(juce::Slider::backgroundColourId), light[R::border]);
    EXPECT_EQ(look.findColour(LookAndFeel::borderColourId), juce::Colour(0xff3a3d43));
    EXPECT_EQ(look.findColour(juce::PopupMenu::highlightedBackgroundColourId), juce::Colour(0xff2a4a6a));
    EXPECT_EQ(look.findColour(juce::HyperlinkButton::textColourId), juce::Colour(0xff66aaff));
}

TEST_F(LookAndFeelTest, TextBoxOutlineIsTransparentInEveryTheme)
{
    auto withHover = productTheme();
    withHover.basePalette->hover = juce::Colour(0xff808080);
    auto light = productTheme();
    // An index past the two palettes must still give a usable look with a transparent outline.
    light.paletteIndex = 7;
    for (const auto& theme : {Theme(), productTheme(), withHover, light})
    {
        LookAndFeel look(2.0f);
        look.setTheme(theme);
        EXPECT_EQ(look.findColour(juce::Slider::textBoxOutlineColourId).getAlpha(), 0);
    }
}

TEST_F(LookAndFeelTest, TypefacesAndHeadings)
{
    LookAndFeel look;
    EXPECT_EQ(look.typeface(), regularTypeface());
    EXPECT_EQ(look.headingTypeface(), mediumTypeface());
    // The look puts the typeface into the font itself, so the text does not depend on which look
    // later resolves it.
    EXPECT_EQ(look.font(13.0f).getTypefacePtr(), regularTypeface());
    EXPECT_FLOAT_EQ(look.font(13.0f).getHeight(), 13.0f);
    EXPECT_EQ(look.headingFont(15.0f).getTypefacePtr(), mediumTypeface());
    // Text of any component, with or without this look, uses the theme's face.
    EXPECT_EQ(juce::LookAndFeel::getDefaultLookAndFeel().getTypefaceForFont(juce::Font(12.0f)), regularTypeface());

    // A theme with its own face and no heading face writes headings in that same face.
    Theme own;
    // Only the text face is set. Headings must follow it rather than keep the shared medium face,
    // until the theme names a heading face of its own.
    own.typeface = semiboldTypeface();
    look.setTheme(own);
    EXPECT_EQ(look.typeface(), semiboldTypeface());
    EXPECT_EQ(look.headingTypeface(), semiboldTypeface());
    EXPECT_EQ(look.getTypefaceForFont(juce::Font(12.0f)), semiboldTypeface());
    // Setting the theme on one look also changes the desktop's default face, which is what the
    // fixture has to undo.
    EXPECT_EQ(juce::LookAndFeel::getDefaultLookAndFeel().getTypefaceForFont(juce::Font(12.0f)), semiboldTypeface());
    own.headingTypeface = mediumTypeface();
    look.setTheme(own);
    EXPECT_EQ(look.headingTypeface(), mediumTypeface());
}

TEST_F(LookAndFeelTest, UiFontByKind)
{
    struct Case
    {
        int kind;
        juce::Typeface::Ptr face;
    };
    // Kinds 1 and 2 share the medium face, and an unknown kind such as 9 falls back to the regular
    // one.
    for (const auto& c : {Case{0, regularTypeface()}, Case{1, mediumTypeface()}, Case{2, mediumTypeface()},
                          Case{3, semiboldTypeface()}, Case{9, regularTypeface()}})
    {
        const auto font = uiFont(c.kind, 8.2f, 1.0f);
        EXPECT_EQ(font.getTypefacePtr(), c.face) << c.kind;
        EXPECT_FLOAT_EQ(font.getHeight(), 10.0f);
        // JUCE counts extra kerning as a share of the font height, so 0.1 of a height of 10 is the
        // spacing of 1 passed as the third argument.
        EXPECT_FLOAT_EQ(font.getExtraKerningFactor(), 0.1f);
    }
}
} // namespace
} // namespace halvek
