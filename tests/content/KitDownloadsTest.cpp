#include "content/KitDownloads.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

using tavu::KitDownloads;

TEST(KitDownloads, FormatSizeInMegabytesAndGigabytes)
{
    struct Case
    {
        std::int64_t bytes;
        const char* text;
    };
    const Case cases[] = {
        {1073741824, "1.0 GB"},           {0, "1 MB"},
        {5 * 1048576 / 2, "2 MB"}, // halves go to the even neighbour
        {7 * 1048576 / 2, "4 MB"},        {1073741823, "1024 MB"},
        {3 * 1073741824ll / 2, "1.5 GB"}, {67108864, "64 MB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KitDownloads::formatSize(c.bytes), c.text) << c.bytes;
}

TEST(KitDownloads, LockNameHash)
{
    EXPECT_EQ(KitDownloads::hashText(KitDownloads::textHash("ab")), "26a7");
    EXPECT_EQ(KitDownloads::hashText(KitDownloads::textHash("")), "0");
    // Code points, not bytes: "é" counts once as 233.
    EXPECT_EQ(KitDownloads::textHash(juce::String::fromUTF8("\xc3\xa9")), 233u);
    // Wraps at 64 bits instead of failing on long texts.
    const auto longText = juce::String::repeatedString("z", 200);
    EXPECT_EQ(KitDownloads::textHash(longText), KitDownloads::textHash(longText));
}

TEST(KitDownloads, QueueFileNamesAreTrimmedAndReadOnce)
{
    halvek::test::TempDir dir;
    const juce::File file(dir.file(".download-queue"));
    ASSERT_TRUE(file.replaceWithText("  Studio \r\n\r\nJazz\r\n   \r\nStudio\nRock  \r\n"));
    EXPECT_EQ(KitDownloads::readQueueFile(file), juce::StringArray({"Studio", "Jazz", "Rock"}));
    EXPECT_TRUE(KitDownloads::readQueueFile(juce::File(dir.file("missing"))).isEmpty());
}

// Another process's files may hold anything: a line that is no strict UTF-8 names no kit, and the rest is read.
TEST(KitDownloads, QueueAndRequestLinesThatAreNoUtf8AreLeftOut)
{
    halvek::test::TempDir dir;
    const juce::File file(dir.file(".download-queue"));
    struct Case
    {
        const char* what;
        std::string bytes;
        juce::StringArray names;
    };
    const Case cases[] = {
        // One byte that starts a sequence of five: the text was read past the byte.
        {"a lone 0xFB", "\xFB", {}},
        {"an overlong form among names", "Studio\r\nJa\xC0\xAFzz\r\nRock", {"Studio", "Rock"}},
        {"a surrogate", "\xED\xA0\x80\r\nJazz", {"Jazz"}},
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE(file.replaceWithData(c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(KitDownloads::readQueueFile(file), c.names) << c.what;
    }

    // A request longer than a request, cut inside a character, asks for nothing.
    const juce::File request(dir.file("Studio.hkit.part.request"));
    const auto cut = std::string(255, ' ') + "\xC3\xA9";
    ASSERT_TRUE(request.replaceWithData(cut.data(), cut.size()));
    EXPECT_EQ(KitDownloads::readRequestFile(request), "");
    ASSERT_TRUE(request.replaceWithText(" pause\r\n"));
    EXPECT_EQ(KitDownloads::readRequestFile(request), "pause");
}
