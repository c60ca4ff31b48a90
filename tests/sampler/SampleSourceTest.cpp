/*
 * Checks how a described sample source is recognised at a path. With an id, the path must be a
 * store whose head carries that id and a known version; with probes, it must be a folder that
 * holds each of them; with neither, it just has to exist. The tests write small files into a
 * temporary folder and ask matches() about them, so a store here needs no more than its head.
 */
#include "sampler/SampleSource.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace halvek::sampler
{
namespace
{
// The head of a sample store: magic, version, 4 bytes we do not look at, then the 16-byte id.
std::string storeHead(std::uint32_t version, std::size_t length = 28)
{
    std::string head = "HSMP";
    for (int i = 0; i < 4; ++i)
        head.push_back(static_cast<char>((version >> (8 * i)) & 0xff));
    head.append(4, '\0');
    for (int i = 0; i < 16; ++i)
        head.push_back(static_cast<char>(0xa0 + i));
    head.append("rest of the store");
    // The parts before the tail add up to 4 + 4 + 4 + 16 = 28 bytes, so the default length ends
    // right after the id and 27 cuts off the id's last byte.
    return head.substr(0, length);
}

void write(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(SampleSource, MatchesStoresByIdAndVersion)
{
    test::TempDir dir;
    const std::string id = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";
    SampleSource source{id, "Rock", {}};
    struct Case
    {
        const char* what;
        std::string bytes;
        bool matches;
    };
    const Case cases[] = {
        {"version 1", storeHead(1), true},
        {"version 2", storeHead(2), true},
        {"version 3", storeHead(3), false},
        {"27 bytes", storeHead(1, 27), false},
        {"other magic", "XSMP" + storeHead(1).substr(4), false},
    };
    for (const auto& c : cases)
    {
        write(dir.file("Rock.hsamples"), c.bytes);
        EXPECT_EQ(source.matches(dir.file("Rock.hsamples")), c.matches) << c.what;
    }
    write(dir.file("Rock.hsamples"), storeHead(1));
    // The id is compared as lowercase hex text, so the same digits in capitals do not match.
    SampleSource upper{"A0A1A2A3A4A5A6A7A8A9AAABACADAEAF", "Rock", {}};
    EXPECT_FALSE(upper.matches(dir.file("Rock.hsamples")));
    EXPECT_FALSE(source.matches(""));
    EXPECT_FALSE(source.matches(dir.file("none.hsamples")));
}

TEST(SampleSource, MatchesFoldersByProbesAndAnythingThatExists)
{
    test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "kit" / "kick");
    write(dir.file("kit/kick/1.wav"), "x");
    SampleSource folder{"", "Kit", {"kick/1.wav", "snare/1.wav"}};
    // One probe of two is not enough: snare/1.wav is missing until the lines below create it.
    EXPECT_FALSE(folder.matches(dir.file("kit")));
    std::filesystem::create_directories(dir.path() / "kit" / "snare");
    write(dir.file("kit/snare/1.wav"), "x");
    EXPECT_TRUE(folder.matches(dir.file("kit")));
    EXPECT_FALSE(folder.matches(dir.file("kit/kick/1.wav"))); // a file is no folder

    SampleSource any;
    EXPECT_TRUE(any.matches(dir.file("kit")));
    EXPECT_FALSE(any.matches(dir.file("nothing")));
}
} // namespace
} // namespace halvek::sampler
