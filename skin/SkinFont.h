#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <string>

// The fonts a skin names, opened and checked with FreeType before the framework sees them: the framework's
// FreeType wrapper reads through a null face when FreeType cannot open a file, and divides by a font's height
// and scales its outlines without a check, which turns broken metrics into NaN and overflowing coordinates when
// text is drawn. Any thread; keeps no state.
namespace halvek::drums::skin
{
// A font ready for the page, or why there is none.
struct SkinFont
{
    juce::Typeface::Ptr typeface;
    std::string problem;
};

// The font in the bytes, refused with a problem when FreeType cannot open it as a scalable font with a character
// map, or when its metrics (units per em, ascender and descender) or the outlines and advances of the glyphs its
// characters map to are not sane.
SkinFont readSkinFont(const void* data, std::size_t size);

// The font of a file on disk or inside a kit file; the problem reads "unreadable font <full path> (<why>)".
// An empty file name gives neither a typeface nor a problem.
SkinFont readSkinFont(const juce::File& file);
} // namespace halvek::drums::skin
