#include "skin/SkinFont.h"

#include "sampler/KitFile.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace halvek::drums::skin
{
namespace
{
// No font a skin carries is larger.
constexpr std::size_t maxFontBytes = 32u << 20;
// Characters whose glyphs are checked; a font mapping more is refused.
constexpr int maxCheckedCharacters = 70000;
// Outlines and advances stay within this many font heights of the origin (common fonts keep within four): the
// framework's clipping of glyphs far wider than their font copies between overlapping rows of its edge tables.
constexpr long maxReach = 8;
// No line across a glyph meets more edges of its outline than this (twice what the most intricate glyphs of common
// fonts meet): the framework's clipping of a glyph's scan lines
// copies between overlapping rows of its edge table when a line holds many edges.
constexpr int maxCrossings = 64;

// The most edges of the outline that one horizontal line meets. A curve crosses a line no more often than its
// control polygon does, so the polygon's count bounds that of the outline drawn.
int mostCrossings(const FT_Outline& outline)
{
    std::vector<std::pair<FT_Pos, int>> events; // where an edge starts (+1) or ends (-1) going up
    int start = 0;
    for (int c = 0; c < outline.n_contours; ++c)
    {
        const int end = outline.contours[c];
        for (int p = start; p <= end; ++p)
        {
            const auto a = outline.points[p].y, b = outline.points[p == end ? start : p + 1].y;
            if (a == b)
                continue;
            events.emplace_back(std::min(a, b), 1);
            events.emplace_back(std::max(a, b), -1);
        }
        start = end + 1;
    }
    std::sort(events.begin(), events.end());
    int crossing = 0, most = 0;
    for (const auto& [y, change] : events)
        most = std::max(most, crossing += change);
    return most;
}

struct Library
{
    FT_Library library = nullptr;
    Library()
    {
        if (FT_Init_FreeType(&library) != 0)
            library = nullptr;
    }
    ~Library()
    {
        if (library != nullptr)
            FT_Done_FreeType(library);
    }
};

struct Face
{
    FT_Face face = nullptr;
    ~Face()
    {
        if (face != nullptr)
            FT_Done_Face(face);
    }
};

std::string number(long value)
{
    return std::to_string(value);
}

// Why the glyph would draw badly: its outline's contours out of order or past its points, or points or advance
// beyond the reach; empty when it is sane. The glyph is loaded the way the framework loads it.
std::string glyphProblem(FT_Face face, FT_UInt glyph, long height)
{
    if (FT_Load_Glyph(face, glyph,
                      FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM | FT_LOAD_NO_HINTING) != 0 ||
        face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return {}; // the framework leaves such a glyph out
    const long reach = maxReach * height;
    const auto& outline = face->glyph->outline;
    const auto where = "glyph " + number((long)glyph);
    if (std::labs(face->glyph->metrics.horiAdvance) > reach)
        return where + " advances " + number(face->glyph->metrics.horiAdvance) + " units";
    if (outline.n_contours < 0 || outline.n_points < 0 || (outline.n_contours > 0 && outline.contours == nullptr) ||
        (outline.n_points > 0 && (outline.points == nullptr || outline.tags == nullptr)))
        return where + " has a broken outline";
    int previous = -1;
    for (int c = 0; c < outline.n_contours; ++c)
    {
        const int end = outline.contours[c];
        if (end <= previous || end >= outline.n_points)
            return where + " has a broken outline";
        previous = end;
    }
    for (int p = 0; p < outline.n_points; ++p)
        if (std::labs(outline.points[p].x) > reach || std::labs(outline.points[p].y) > reach)
            return where + " reaches " + number(outline.points[p].x) + ", " + number(outline.points[p].y);
    if (const int crossings = mostCrossings(outline); crossings > maxCrossings)
        return where + " crosses a line " + std::to_string(crossings) + " times";
    return {};
}

std::string fontProblem(FT_Library library, const FT_Byte* bytes, std::size_t size)
{
    if (size > maxFontBytes)
        return "larger than " + std::to_string(maxFontBytes) + " bytes";
    Face opened;
    if (FT_New_Memory_Face(library, bytes, (FT_Long)size, 0, &opened.face) != 0 || opened.face == nullptr)
        return "not a font FreeType can open";
    const FT_Face face = opened.face;
    if (! FT_IS_SCALABLE(face))
        return "no outlines";
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0)
    {
        if (face->num_charmaps < 1 || face->charmaps == nullptr || face->charmaps[0] == nullptr)
            return "no character map";
        FT_Set_Charmap(face, face->charmaps[0]);
    }
    const long units = face->units_per_EM, ascender = face->ascender, descender = face->descender;
    const long height = ascender - descender;
    if (units < 16 || units > 16384 || ascender < 0 || descender > 0 || height * 16 < units || height > units * 16)
        return "broken metrics: " + number(units) + " units per em, ascender " + number(ascender) + ", descender " +
               number(descender);
    if (face->num_glyphs < 1)
        return "no glyphs";
    // The glyph of characters it lacks, then the glyph of every character it maps.
    if (auto problem = glyphProblem(face, 0, height); ! problem.empty())
        return problem;
    int checked = 0;
    FT_UInt glyph = 0;
    for (FT_ULong character = FT_Get_First_Char(face, &glyph); glyph != 0;
         character = FT_Get_Next_Char(face, character, &glyph))
    {
        if (++checked > maxCheckedCharacters)
            return "more than " + std::to_string(maxCheckedCharacters) + " characters";
        if (auto problem = glyphProblem(face, glyph, height); ! problem.empty())
            return problem;
    }
    return {};
}
} // namespace

SkinFont readSkinFont(const void* data, std::size_t size)
{
    if (data == nullptr || size == 0)
        return {nullptr, "an empty file"};
    Library freetype;
    if (freetype.library == nullptr)
        return {nullptr, "FreeType could not start"};
    if (auto problem = fontProblem(freetype.library, static_cast<const FT_Byte*>(data), size); ! problem.empty())
        return {nullptr, std::move(problem)};
    auto typeface = juce::Typeface::createSystemTypefaceFor(data, size);
    if (typeface == nullptr)
        return {nullptr, "not a font the framework can open"};
    return {typeface, {}};
}

SkinFont readSkinFont(const juce::File& file)
{
    if (file == juce::File())
        return {};
    const auto path = file.getFullPathName();
    const auto bytes = sampler::readFileBlock(path);
    auto font = bytes.isEmpty() ? SkinFont{nullptr, "an empty or unreadable file"}
                                : readSkinFont(bytes.getData(), bytes.getSize());
    if (! font.problem.empty())
        font.problem = "unreadable font " + path.toStdString() + " (" + font.problem + ")";
    return font;
}
} // namespace halvek::drums::skin
