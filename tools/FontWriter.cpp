/*
 * Serialises a font description into the bytes of a TrueType file, building each table as a
 * big-endian string and joining them behind a directory. buildTrueType fixes the glyph order
 * first, the missing glyph and then the characters in ascending order, and the outline, metric and
 * character tables all rely on that numbering. The helpers append to a string or return one, so
 * offsets are taken from the string sizes reached so far. No state outlives a call.
 */
#include "tools/FontWriter.h"

#include <algorithm>
#include <stdexcept>

namespace halvek::fixtures
{
namespace
{
// Keeps the low 16 bits, so one function serves signed and unsigned fields: -200 becomes FF 38.
// Values outside 16 bits are cut without notice.
void be16(std::string& out, int value)
{
    out += static_cast<char>((value >> 8) & 0xff);
    out += static_cast<char>(value & 0xff);
}

void be32(std::string& out, std::uint32_t value)
{
    be16(out, static_cast<int>(value >> 16));
    be16(out, static_cast<int>(value & 0xffff));
}

void pad4(std::string& out)
{
    while (out.size() % 4 != 0)
        out += '\0';
}

// Takes a copy because the padding must not lengthen the caller's table; it also guarantees four
// readable bytes in the last round. The sum wraps modulo 2^32, as the format expects.
std::uint32_t checksum(std::string data)
{
    pad4(data);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < data.size(); i += 4)
        sum += (std::uint32_t(static_cast<unsigned char>(data[i])) << 24) |
               (std::uint32_t(static_cast<unsigned char>(data[i + 1])) << 16) |
               (std::uint32_t(static_cast<unsigned char>(data[i + 2])) << 8) |
               std::uint32_t(static_cast<unsigned char>(data[i + 3]));
    return sum;
}

// The largest power of two not above the count, and its exponent: the search fields of the font's tables.
std::pair<int, int> binarySearchOf(int count)
{
    // Nine tables give {8, 3}. A count of 0 would still give {1, 0}.
    int power = 1, exponent = 0;
    while (power * 2 <= count)
    {
        power *= 2;
        ++exponent;
    }
    return {power, exponent};
}

struct Bounds
{
    int xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};

Bounds boundsOf(const FontGlyph& glyph)
{
    Bounds b;
    bool first = true;
    for (const auto& contour : glyph.contours)
        for (const auto& [x, y] : contour)
        {
            // Starting from the first point keeps the zeros of a fresh Bounds out of the result: a
            // box from x = 50 to 550 has xMin 50, not 0. Without points the zeros remain.
            if (first)
                b = {x, y, x, y};
            b = {std::min(b.xMin, x), std::min(b.yMin, y), std::max(b.xMax, x), std::max(b.yMax, y)};
            first = false;
        }
    return b;
}

// One simple glyph: contours, no instructions, every point on the curve, coordinates as 16-bit deltas.
std::string glyphData(const FontGlyph& glyph)
{
    std::string out;
    // No bytes at all, not even a header: two equal neighbouring offsets in "loca" then mark a
    // glyph without an outline, such as the space.
    if (glyph.contours.empty())
        return out;
    const auto b = boundsOf(glyph);
    be16(out, static_cast<int>(glyph.contours.size()));
    be16(out, b.xMin);
    be16(out, b.yMin);
    be16(out, b.xMax);
    be16(out, b.yMax);
    // The format stores the index of each contour's last point, counted through the whole glyph.
    // Starting at -1, two contours of four points give 3 and 7.
    int end = -1;
    for (const auto& contour : glyph.contours)
        be16(out, end += static_cast<int>(contour.size()));
    be16(out, 0); // no instructions
    // One flag byte per point. Only the on-curve bit is set; the bits for short or repeated
    // coordinates stay clear, which is why each delta below takes two full bytes.
    for (const auto& contour : glyph.contours)
        out.append(contour.size(), '\x01');
    for (int axis = 0; axis < 2; ++axis)
    {
        // Restarts for each axis but not for each contour, since the first point of a contour is
        // relative to the last point of the one before. The corners (60, 0), (60, 700), (480,
        // 700), (480, 0) give x deltas 60, 0, 420, 0 and y deltas 0, 700, 0, -700.
        int last = 0;
        for (const auto& contour : glyph.contours)
            for (const auto& point : contour)
            {
                const int value = axis == 0 ? point.first : point.second;
                be16(out, value - last);
                last = value;
            }
    }
    pad4(out);
    return out;
}

std::string utf16(const std::string& ascii)
{
    std::string out;
    // The cast stops a negative char from being sign-extended into the high byte. Each byte
    // becomes one unit, so text beyond ASCII is not decoded.
    for (const char c : ascii)
        be16(out, static_cast<unsigned char>(c));
    return out;
}

std::string nameTable(const std::string& family)
{
    // Keep the identifiers ascending, because the records must be sorted.
    const std::vector<std::pair<int, std::string>> names{
        {1, family}, {2, "Regular"}, {4, family + " Regular"}, {6, "FixtureSans-Regular"}};
    std::string records, strings;
    for (const auto& [id, text] : names)
    {
        const auto encoded = utf16(text);
        be16(records, 3);
        be16(records, 1);
        be16(records, 0x409);
        be16(records, id);
        be16(records, static_cast<int>(encoded.size()));
        // Offsets count from the start of the string storage, so this must be read before the text
        // is appended. With "Fixture Sans" (24 bytes) the second record gets 24 and the third 38.
        be16(records, static_cast<int>(strings.size()));
        strings += encoded;
    }
    std::string out;
    be16(out, 0);
    be16(out, static_cast<int>(names.size()));
    be16(out, 6 + 12 * static_cast<int>(names.size()));
    return out + records + strings;
}

// A format 4 map: one segment per character, then the closing segment.
std::string cmapTable(const std::vector<char32_t>& characters)
{
    std::vector<int> ends, starts, deltas;
    for (std::size_t i = 0; i < characters.size(); ++i)
    {
        const int c = static_cast<int>(characters[i]);
        ends.push_back(c);
        starts.push_back(c);
        // A reader adds the delta to the character modulo 65536 to get the glyph, which is i + 1
        // because glyph 0 is the missing one. For the space as first character, 1 - 32 is stored
        // as 0xFFE1, and 0xFFE1 + 0x20 wraps to 1.
        deltas.push_back((static_cast<int>(i) + 1 - c) & 0xffff);
    }
    // The closing segment maps 0xFFFF to 0xFFFF + 1, which wraps to glyph 0.
    ends.push_back(0xffff);
    starts.push_back(0xffff);
    deltas.push_back(1);
    const int segments = static_cast<int>(ends.size());
    const auto [search, selector] = binarySearchOf(segments);
    std::string sub;
    be16(sub, 4);
    // 16 bytes of fixed fields and four 16-bit arrays: 64 segments take 528 bytes. The field has
    // 16 bits, so the table has room for 8188 characters at most.
    be16(sub, 16 + 8 * segments);
    be16(sub, 0);
    be16(sub, segments * 2);
    be16(sub, search * 2);
    be16(sub, selector);
    be16(sub, segments * 2 - search * 2);
    for (const int e : ends)
        be16(sub, e);
    be16(sub, 0);
    for (const int s : starts)
        be16(sub, s);
    for (const int d : deltas)
        be16(sub, d);
    // Zero range offsets tell the reader to use the deltas alone.
    for (int i = 0; i < segments; ++i)
        be16(sub, 0);
    std::string out;
    be16(out, 0);
    be16(out, 1);
    be16(out, 3);
    be16(out, 1);
    be32(out, 12);
    return out + sub;
}
} // namespace

FontImage blockFont()
{
    FontImage image;
    const auto block = [](int width, int top) {
        // 60 units of margin on either side: a width of 420 advances by 540.
        return FontGlyph{{{{60, 0}, {60, top}, {60 + width, top}, {60 + width, 0}}}, width + 120};
    };
    for (char32_t c = 'A'; c <= 'Z'; ++c)
        image.characters[c] = block(420, 700);
    for (char32_t c = 'a'; c <= 'z'; ++c)
        image.characters[c] = block(360, 500);
    for (char32_t c = '0'; c <= '9'; ++c)
        image.characters[c] = block(380, 700);
    image.characters[U' '] = FontGlyph{{}, 300};
    return image;
}

std::string buildTrueType(const FontImage& image)
{
    std::vector<char32_t> characters;
    // The pointers refer into the image, which must stay unchanged while they are used. Index 0 is
    // reserved here, and cmapTable counts on it.
    std::vector<const FontGlyph*> glyphs{&image.missing};
    for (const auto& [c, glyph] : image.characters)
    {
        // 0xFFFF is excluded too, since the closing segment of the character map takes it.
        if (c > 0xfffe)
            throw std::invalid_argument("buildTrueType: only characters of the Basic Multilingual Plane");
        characters.push_back(c);
        glyphs.push_back(&glyph);
    }
    const int count = static_cast<int>(glyphs.size());

    std::string glyf, loca, hmtx;
    int maxPoints = 0, maxContours = 0, maxAdvance = 0;
    Bounds all{};
    for (const auto* glyph : glyphs)
    {
        // Recorded before the outline is appended, so it is where this glyph starts.
        be32(loca, static_cast<std::uint32_t>(glyf.size()));
        glyf += glyphData(*glyph);
        be16(hmtx, glyph->advance);
        be16(hmtx, boundsOf(*glyph).xMin);
        int points = 0;
        for (const auto& contour : glyph->contours)
            points += static_cast<int>(contour.size());
        maxPoints = std::max(maxPoints, points);
        maxContours = std::max(maxContours, static_cast<int>(glyph->contours.size()));
        maxAdvance = std::max(maxAdvance, glyph->advance);
        const auto b = boundsOf(*glyph);
        all = {std::min(all.xMin, b.xMin), std::min(all.yMin, b.yMin), std::max(all.xMax, b.xMax),
               std::max(all.yMax, b.yMax)};
    }
    // One entry more than there are glyphs: a reader finds a glyph's length by subtracting its
    // offset from the next.
    be32(loca, static_cast<std::uint32_t>(glyf.size()));

    std::string head;
    be32(head, 0x00010000);
    be32(head, 0x00010000);
    be32(head, 0); // checksum adjustment
    be32(head, 0x5f0f3cf5);
    be16(head, 0x000b);
    be16(head, image.unitsPerEm);
    head.append(16, '\0'); // created, modified
    be16(head, all.xMin);
    be16(head, all.yMin);
    be16(head, all.xMax);
    be16(head, all.yMax);
    be16(head, 0);
    be16(head, 8);
    be16(head, 2);
    be16(head, 1); // long offsets in "loca"
    be16(head, 0);

    std::string hhea;
    be32(hhea, 0x00010000);
    be16(hhea, image.ascender);
    be16(hhea, image.descender);
    be16(hhea, 0);
    be16(hhea, maxAdvance);
    be16(hhea, all.xMin);
    be16(hhea, 0);
    be16(hhea, all.xMax);
    be16(hhea, 1);
    be16(hhea, 0);
    be16(hhea, 0);
    hhea.append(8, '\0');
    be16(hhea, 0);
    // Every glyph has its own advance and bearing pair in "hmtx", so this number must equal the
    // glyph count.
    be16(hhea, count);

    std::string maxp;
    be32(maxp, 0x00010000);
    be16(maxp, count);
    be16(maxp, maxPoints);
    be16(maxp, maxContours);
    be16(maxp, 0);
    be16(maxp, 0);
    be16(maxp, 2);
    maxp.append(16, '\0');

    std::string post;
    be32(post, 0x00030000);
    be32(post, 0);
    be16(post, -100);
    be16(post, 50);
    post.append(20, '\0');

    // The directory is searched by tag, so a new table has to be inserted in alphabetical order.
    std::vector<std::pair<std::string, std::string>> tables;
    if (image.characterMap)
        tables.emplace_back("cmap", cmapTable(characters));
    tables.emplace_back("glyf", glyf);
    tables.emplace_back("head", head);
    tables.emplace_back("hhea", hhea);
    tables.emplace_back("hmtx", hmtx);
    tables.emplace_back("loca", loca);
    tables.emplace_back("maxp", maxp);
    tables.emplace_back("name", nameTable(image.family));
    tables.emplace_back("post", post);

    const int n = static_cast<int>(tables.size());
    const auto [search, selector] = binarySearchOf(n);
    std::string out;
    be32(out, 0x00010000);
    be16(out, n);
    be16(out, search * 16);
    be16(out, selector);
    be16(out, n * 16 - search * 16);
    // The first table follows the 12-byte header and 16 bytes per directory entry: 156 for nine
    // tables.
    std::uint32_t offset = 12 + 16 * static_cast<std::uint32_t>(n);
    std::string body;
    for (const auto& [tag, data] : tables)
    {
        out += tag;
        be32(out, checksum(data));
        be32(out, offset + static_cast<std::uint32_t>(body.size()));
        // The size leaves out the padding: "head" is listed with 54 bytes but fills 56 in the
        // body, which keeps the next offset a multiple of four.
        be32(out, static_cast<std::uint32_t>(data.size()));
        body += data;
        pad4(body);
    }
    return out + body;
}
} // namespace halvek::fixtures
