/*
 * Pins down how palette text becomes theme colours, from the embedded JSON to the derived entries.
 * Text goes through readPalette, which yields a palette and a validity flag; derivePalette expands
 * that palette into the indexed theme colours, and themeFromPalette does both steps at once. The
 * tests compare exact bytes and exact ARGB values, so a change to the embedded file or to the
 * derivation has to be matched here. Text that is refused gives the fallback palette as a whole.
 */
#include "ui/Palette.h"
#include "ui/Theme.h"

#include "BinaryData.h"

#include <gtest/gtest.h>

namespace halvek
{
namespace
{
// The expected file without its line end. These are 130 characters, and the "\r\n" added in the
// comparisons makes the 132 bytes checked below, so an editor that converts line ends would break
// the test.
const juce::String embeddedText =
    R"({ "menu": "#1c1c1e", "text": "#d2dce1", "border": "#3a3d43", "accent": "#c9a04a", "activate": "#689759", "deactivate": "#d75547" })";

TEST(Palette, TheEmbeddedFileIsTheProductPalette)
{
    int size = 0;
    const char* bytes = BinaryData::getNamedResource("palette_json", size);
    // Stops here on a missing resource, because the string below is built from this pointer and
    // size.
    ASSERT_NE(bytes, nullptr);
    ASSERT_EQ(size, 132);
    EXPECT_EQ(juce::String::fromUTF8(bytes, size), embeddedText + "\r\n");
    EXPECT_EQ(embeddedPaletteText(), embeddedText + "\r\n");

    const auto read = readPalette(embeddedPaletteText());
    ASSERT_TRUE(read.valid);
    EXPECT_EQ(read.palette.menu, juce::Colour(0xff1c1c1e));
    EXPECT_EQ(read.palette.text, juce::Colour(0xffd2dce1));
    EXPECT_EQ(read.palette.border, juce::Colour(0xff3a3d43));
    EXPECT_EQ(read.palette.accent, juce::Colour(0xffc9a04a));
    EXPECT_EQ(read.palette.activate, juce::Colour(0xff689759));
    EXPECT_EQ(read.palette.deactivate, juce::Colour(0xffd75547));
    // The file has no "hover" or "link" key, and optional colours that are absent stay empty
    // instead of receiving a default.
    EXPECT_FALSE(read.palette.hover.has_value());
    EXPECT_FALSE(read.palette.link.has_value());
}

TEST(Palette, OnlyWellFormedPalettesWithKnownKeysAreValid)
{
    // Holds three of the four required keys and no braces, so that a case can add its own border
    // and close the object. In "3a3d43a" the hash is replaced by a seventh digit: the length
    // equals that of a good colour, so a length check alone would let it through.
    const juce::String base = R"("menu": "#1c1c1e", "text": "#d2dce1", "accent": "#c9a04a")";
    struct Case
    {
        const char* what;
        juce::String text;
        bool valid;
    };
    const Case cases[] = {
        {"upper-case digits", R"({ "menu": "#1C1C1E", "text": "#D2DCE1", "border": "#3A3D43", "accent": "#C9A04A" })",
         true},
        {"the four required keys only", "{" + base + R"(, "border": "#3a3d43"})", true},
        {"every optional key",
         "{" + base +
             R"(, "border": "#3a3d43", "activate": "#000000", "deactivate": "#ffffff", "hover": "#123456", "link": "#abcdef"})",
         true},
        {"no hash sign", "{" + base + R"(, "border": "3a3d43a"})", false},
        {"five digits", "{" + base + R"(, "border": "#3a3d4"})", false},
        {"a trailing blank", "{" + base + R"(, "border": "#3a3d43 "})", false},
        {"a letter beyond f", "{" + base + R"(, "border": "#3a3d4g"})", false},
        {"an extra key with a good colour", "{" + base + R"(, "border": "#3a3d43", "shadow": "#000000"})", false},
        {"a missing border", "{" + base + "}", false},
        {"a malformed optional colour", "{" + base + R"(, "border": "#3a3d43", "hover": "#12345"})", false},
        {"a colour that is not a string", "{" + base + R"(, "border": 3817795})", false},
        {"an array", R"(["#1c1c1e"])", false},
        {"not JSON", "menu=#1c1c1e", false},
        {"empty text", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readPalette(c.text).valid, c.valid) << c.what;
}

TEST(Palette, AnInvalidPaletteIsNotPartlyUsed)
{
    // The four required colours are well formed and the unknown key alone spoils the text. White
    // for the menu must not survive, since mixing read and fallback colours could give an
    // unreadable combination.
    const auto read = readPalette(
        R"({ "menu": "#ffffff", "text": "#000000", "border": "#3a3d43", "accent": "#c9a04a", "extra": "#000000" })");
    EXPECT_FALSE(read.valid);
    EXPECT_EQ(read.palette, Palette::fallback());

    // An object without the required keys still gives a usable theme: the base palette is set to
    // the fallback, and the entries are derived from it.
    const auto theme = themeFromPalette("{}");
    ASSERT_TRUE(theme.basePalette.has_value());
    EXPECT_EQ(*theme.basePalette, Palette::fallback());
    EXPECT_EQ(theme.palettes[0], derivePalette(Palette::fallback()));
}

TEST(Palette, DerivedPaletteOfTheFallbackAndTheEmbeddedFile)
{
    // The window background is darkened from the surface per channel: 0x27 is 39, times 0.7 is
    // 27.3, giving 27 or 0x1b; 0x29 is 41, giving 28.7 and so 29 or 0x1d.
    const auto fallback = derivePalette(Palette::fallback());
    EXPECT_EQ(fallback[Theme::windowBackground], juce::Colour(0xff1b1b1d)); // #272729 times 0.7, rounded
    EXPECT_EQ(fallback[Theme::surface], juce::Colour(0xff272729));
    EXPECT_EQ(fallback[Theme::activate], juce::Colour(0xff689759));
    EXPECT_EQ(fallback[Theme::deactivate], juce::Colour(0xffd75547));

    const auto product = derivePalette(readPalette(embeddedPaletteText()).palette);
    // Listed in the order of the theme's colour indices, so reordering those breaks this table.
    // The first entry follows the same rule as above: 0x1c is 28, times 0.7 is 19.6, rounded to 20
    // or 0x14.
    const juce::uint32 expected[14] = {0xff141415, 0xff1c1c1e, 0xffc9a04a, 0xffd2dce1, 0xff90979b,
                                       0xff2e3034, 0xffffffff, 0xff5fd35f, 0xfff2c14e, 0xffe0544a,
                                       0xfff2c14e, 0xffe05545, 0xff689759, 0xffd75547};
    for (std::size_t i = 0; i < 14; ++i)
        EXPECT_EQ(product[i].getARGB(), expected[i]) << "entry " << i;
}

TEST(Palette, TextOnAccentTurnsBlackForALightAccent)
{
    auto light = Palette::fallback();
    light.accent = juce::Colour(0xffffffff);
    EXPECT_EQ(derivePalette(light)[Theme::textOnAccent], juce::Colours::black);
    // A colour given for activate passes through the derivation unchanged.
    light.activate = juce::Colour(0xff112233);
    EXPECT_EQ(derivePalette(light)[Theme::activate], juce::Colour(0xff112233));
}

TEST(Palette, ThemeFromTheEmbeddedPalette)
{
    const auto theme = themeFromPalette(embeddedPaletteText());
    EXPECT_EQ(theme.paletteIndex, 0);
    // Both palette slots hold the same colours, so the choice of index makes no difference to a
    // theme built this way.
    EXPECT_EQ(theme.palettes[0], theme.palettes[1]);
    ASSERT_TRUE(theme.basePalette.has_value());
    EXPECT_EQ(theme.basePalette->menu, juce::Colour(0xff1c1c1e));
    EXPECT_EQ(theme.colour(Theme::windowBackground), juce::Colour(0xff141415));

    // A default theme has no base palette and keeps its own second set of colours, which shows
    // that the equal slots above come from themeFromPalette.
    const Theme plain;
    EXPECT_FALSE(plain.basePalette.has_value());
    EXPECT_EQ(plain.palettes[1][0], juce::Colour(0xfff2f2f4));
    EXPECT_EQ(plain.palettes[1][13], juce::Colour(0xffd75547));
}
} // namespace
} // namespace halvek
