#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// TrueType fonts written table by table, so that a test can give a font any metrics, outlines and tables it wants
// (the damaged fonts a skin may carry among them). Glyph 0 is the missing-character box; every other glyph is the
// outline of one character, its contours made of on-curve points.
namespace halvek::fixtures
{
struct FontGlyph
{
    std::vector<std::vector<std::pair<int, int>>> contours; // points in font units
    int advance = 600;
};

struct FontImage
{
    int unitsPerEm = 1000;
    int ascender = 800;
    int descender = -200;
    FontGlyph missing{{{{50, 0}, {50, 700}, {550, 700}, {550, 0}}}, 600};
    std::map<char32_t, FontGlyph> characters; // characters of the Basic Multilingual Plane
    bool characterMap = true;                 // a "cmap" table at all
    std::string family = "Fixture Sans";
};

// A font with blocky outlines for the letters A to Z, a to z, the digits and the space.
FontImage blockFont();

std::string buildTrueType(const FontImage& image);
} // namespace halvek::fixtures
