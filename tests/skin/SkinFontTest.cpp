// Fonts a skin carries are opened and checked with FreeType before the framework's wrapper sees them: it reads
// through a null face for a file FreeType cannot open and turns broken metrics into NaN when text is drawn.
#include "skin/SkinFont.h"

#include "tools/FontWriter.h"

#include <gtest/gtest.h>

namespace halvek::test
{
namespace
{
using drums::skin::readSkinFont;
using fixtures::buildTrueType;
using fixtures::FontImage;

// Goes by pointer and length, so a case can pass zero bytes or a file cut off anywhere.
drums::skin::SkinFont fontOf(const std::string& bytes)
{
    return readSkinFont(bytes.data(), bytes.size());
}

// The pixels a text in the typeface inks in an image of its own.
int inked(const juce::Typeface::Ptr& typeface, const juce::String& text)
{
    // The image starts cleared, so a pixel gets its alpha from the text alone, and the software
    // type keeps the pixels in memory for reading back.
    juce::Image image(juce::Image::ARGB, 120, 40, true, juce::SoftwareImageType());
    {
        // The inner scope destroys the graphics context before the pixels are counted, so drawing
        // is finished by then.
        juce::Graphics g(image);
        g.setColour(juce::Colours::white);
        g.setFont(juce::Font(typeface).withHeight(20.0f));
        g.drawText(text, image.getBounds(), juce::Justification::centred, false);
    }
    int count = 0;
    // Alpha must be above 128 to count, which leaves out the faint edge pixels of antialiasing.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += image.getPixelAt(x, y).getAlpha() > 128 ? 1 : 0;
    return count;
}

TEST(SkinFont, ASoundFontDrawsItsGlyphs)
{
    const auto font = fontOf(buildTrueType(fixtures::blockFont()));
    ASSERT_NE(font.typeface, nullptr) << font.problem;
    EXPECT_TRUE(font.problem.empty());
    EXPECT_EQ(font.typeface->getName(), "Fixture Sans");
    EXPECT_GT(inked(font.typeface, "Ab 1"), 100);
}

TEST(SkinFont, FontsThatCannotBeDrawnSafelyAreRefused)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        std::string problem; // its start
    };
    // Each call starts from a new blockFont, so a refusal comes from that case's own change and
    // not from an earlier one.
    const auto variant = [](auto change)
    {
        auto image = fixtures::blockFont();
        change(image);
        return buildTrueType(image);
    };
    // Cut to 40 bytes, the file keeps its 12 byte header and one whole 16 byte table record; the
    // second record would end at byte 44.
    const auto sound = buildTrueType(fixtures::blockFont());
    // A font whose letters stand 24 units high, where a 30000 unit outline spans a thousand heights.
    const auto small = [](FontImage& f)
    {
        // The height is 20 - (-4) = 24 units, so the 30000 unit outline below is 1250 heights and
        // the 32000 unit advance about 1333.
        f.unitsPerEm = 16;
        f.ascender = 20;
        f.descender = -4;
    };
    const Case cases[] = {
        {"text named as a font", "not a font at all\n", "not a font FreeType can open"},
        {"a font cut short", sound.substr(0, 40), "not a font FreeType can open"},
        {"no height", variant([](FontImage& f) { f.ascender = f.descender = 0; }), "broken metrics: "},
        {"upside down", variant([](FontImage& f) { std::swap(f.ascender, f.descender); }), "broken metrics: "},
        {"no character map", variant([](FontImage& f) { f.characterMap = false; }), "no character map"},
        {"an outline far beyond the font's height",
         variant(
             [&](FontImage& f)
             {
                 small(f);
                 f.characters[U'x'].contours = {{{0, 0}, {30000, 30000}, {30000, 0}}};
             }),
         "glyph "},
        {"an advance far beyond the font's height",
         variant(
             [&](FontImage& f)
             {
                 small(f);
                 f.characters[U'w'].advance = 32000;
             }),
         "glyph "},
        {"a missing-character box ten heights wide",
         variant(
             [](FontImage& f) {
                 // Glyph 0 is what a TrueType font draws for a character it lacks, so it can be
                 // drawn without any text asking for it. The last point alone is far out, and the
                 // expected problem names it.
                 f.missing.contours = {{{50, 0}, {50, 700}, {550, 700}, {10278, 0}}};
             }),
         "glyph 0 reaches 10278, 0"},
        {"a missing-character box beyond the font's height",
         variant(
             [&](FontImage& f)
             {
                 small(f);
                 f.missing.contours = {{{0, 0}, {0, 32000}, {32000, 0}}};
             }),
         "glyph 0 "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto font = fontOf(c.bytes);
        EXPECT_EQ(font.typeface, nullptr);
        // Compares the start alone, because some problems go on with details of the font; a
        // problem shorter than the expected start fails too.
        EXPECT_EQ(font.problem.substr(0, c.problem.size()), c.problem) << font.problem;
    }
    EXPECT_EQ(fontOf({}).problem, "an empty file");
}

TEST(SkinFont, AFileIsNamedInItsProblem)
{
    const auto file = juce::File::createTempFile(".ttf");
    // The name ends in .ttf but the content is plain text, so the refusal comes from the bytes,
    // and the reason is wrapped together with the full path.
    file.replaceWithText("11 bytes...");
    const auto font = readSkinFont(file);
    EXPECT_EQ(font.typeface, nullptr);
    EXPECT_EQ(font.problem,
              "unreadable font " + file.getFullPathName().toStdString() + " (not a font FreeType can open)");
    file.deleteFile();
    EXPECT_TRUE(readSkinFont(juce::File()).problem.empty()) << "no font named, nothing to report";
}
} // namespace
} // namespace halvek::test
