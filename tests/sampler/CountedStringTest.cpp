/*
 * Feeds hand-made byte buffers to FactsReader::readString, which takes a four-byte little-endian
 * length and then that many characters, and checks both the string and the reader's ok flag. On a
 * length above the limit or too few bytes the string is empty and ok turns false.
 */
#include "sampler/PieceFacts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using halvek::sampler::FactsReader;

namespace
{
// Length and payload size are set apart so that the two can disagree; a length of 65536 becomes 00
// 00 01 00.
std::vector<std::uint8_t> counted(std::uint32_t length, std::size_t bytesFollowing)
{
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                  static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
    out.resize(4 + bytesFollowing, 'x');
    return out;
}
} // namespace

TEST(CountedString, LengthLimitsAndShortReads)
{
    struct Case
    {
        std::uint32_t length;
        std::size_t following;
        bool ok;
        std::size_t size;
    };
    const Case cases[] = {
        {0, 0, true, 0}, // empty string, reader stays ok
        {3, 3, true, 3},          {65536, 65536, true, 65536},
        {65537, 70000, false, 0}, // too long even though the bytes are there
        {10, 9, false, 0},        // cut short
    };
    for (const auto& c : cases)
    {
        const auto bytes = counted(c.length, c.following);
        FactsReader reader(bytes.data(), bytes.size());
        const auto s = reader.readString();
        EXPECT_EQ(reader.ok, c.ok) << c.length;
        EXPECT_EQ(s.size(), c.size) << c.length;
    }

    // One byte short of a full length field, so even the length cannot be read.
    const std::vector<std::uint8_t> three = {1, 0, 0};
    FactsReader shortLength(three.data(), three.size());
    EXPECT_TRUE(shortLength.readString().empty());
    EXPECT_FALSE(shortLength.ok);
    // A failed reader gives nothing more, even from good bytes.
    const auto good = counted(2, 2);
    FactsReader failed(good.data(), good.size());
    failed.ok = false;
    EXPECT_TRUE(failed.readString().empty());
}
