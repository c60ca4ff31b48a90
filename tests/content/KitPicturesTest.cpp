/*
 * Checks how kit pictures are looked up, decoded and shared. loadKitPictures gets a lookup that
 * returns JPEGs made in memory or broken bytes, so the decoding runs without the program's
 * resources. KitPictureLoader gets a task that waits on a future, which lets the test look at it
 * before and after its one decode. The process-wide functions are polled until their set is ready.
 */
#include "content/KitPictures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using tavu::KitPictures;

namespace
{
juce::MemoryBlock jpegOf(int width, int height, juce::Colour colour)
{
    juce::Image image(juce::Image::RGB, width, height, false);
    image.clear(image.getBounds(), colour);
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality(0.9f);
    jpeg.writeImageToStream(image, out);
    return out.getMemoryBlock();
}

// Polls up to 5000 times with a 1 ms sleep between tries, so it gives up with null after five
// seconds or a little more.
const KitPictures* waitFor(tavu::KitPictureLoader& loader)
{
    for (int i = 0; i < 5000; ++i)
    {
        if (const auto* p = loader.pictures())
            return p;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return nullptr;
}
} // namespace

TEST(KitPictures, EveryResourceDecodesIntoItsSetAndDamagedOnesAreNull)
{
    const auto view = jpegOf(50, 32, juce::Colours::red);
    const auto tile = jpegOf(26, 15, juce::Colours::blue);
    const juce::MemoryBlock damaged("not a jpeg at all", 17);
    // Four bytes that open like a JPEG and then stop, so a check of the signature alone would not
    // turn them away.
    const juce::MemoryBlock tiny("\xff\xd8\xff\xe0", 4);
    std::vector<juce::String> asked;
    const auto pictures = tavu::loadKitPictures(
        [&](const char* name) -> std::pair<const void*, std::size_t>
        {
            asked.push_back(name);
            const juce::String n(name);
            const juce::MemoryBlock* block = n == "kit_view_dorvgrande_jpg"   ? &view
                                             : n == "kit_view_dorvgroove_jpg" ? &damaged
                                             : n == "kit_dorvgrande_jpg"      ? &tile
                                                                              : &tiny;
            return {block->getData(), block->getSize()};
        });
    // Names are built from the kit's id in lower case, and both views are asked for before the
    // tiles.
    EXPECT_EQ(asked, (std::vector<juce::String>{"kit_view_dorvgrande_jpg", "kit_view_dorvgroove_jpg",
                                                "kit_dorvgrande_jpg", "kit_dorvgroove_jpg"}));

    const auto big = pictures.picture(KitPictures::views, "DorvGrande");
    ASSERT_TRUE(big.isValid());
    EXPECT_EQ(big.getBounds(), juce::Rectangle<int>(0, 0, 50, 32));
    // JPEG is lossy, so the red centre only has to stay above 200, not to be exactly 255.
    EXPECT_GT(big.getPixelAt(25, 16).getRed(), 200);
    EXPECT_EQ(pictures.picture(KitPictures::tiles, "DorvGrande").getWidth(), 26);
    EXPECT_TRUE(pictures.picture(KitPictures::views, "DorvGroove").isNull());
    EXPECT_TRUE(pictures.picture(KitPictures::tiles, "DorvGroove").isNull());
    EXPECT_TRUE(pictures.picture(KitPictures::tiles, "Unknown").isNull());

    const auto none = tavu::loadKitPictures([](const char*) { return std::pair<const void*, std::size_t>{}; });
    EXPECT_TRUE(none.picture(KitPictures::views, "DorvGrande").isNull());
}

TEST(KitPicturesConcurrency, AskingNeverWaitsAndLaterAsksShareOneDecode)
{
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> decodes{0};
    // The task blocks until release is set, so the ten asks below are sure to fall before the
    // decode has finished.
    tavu::KitPictureLoader loader(
        [&]
        {
            ++decodes;
            released.wait();
            KitPictures p;
            p.tilePictures["DorvGrande"] = juce::Image(juce::Image::RGB, 4, 4, true);
            return p;
        });

    // While the task is held, every ask answers at once with nothing.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(loader.pictures(), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    // Only EXPECT checks stand before this point: a failing ASSERT would leave the test with the
    // task still held.
    release.set_value();
    const auto* first = waitFor(loader);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(loader.pictures(), first);
    EXPECT_EQ(decodes.load(), 1);
    const auto a = first->picture(KitPictures::tiles, "DorvGrande");
    const auto b = loader.pictures()->picture(KitPictures::tiles, "DorvGrande");
    EXPECT_EQ(a.getPixelData(), b.getPixelData()); // copies share the decoded pixels
}

TEST(KitPicturesConcurrency, ProcessWidePicturesAnswerWithoutWaiting)
{
    // Unknown kits have no picture, ready or not.
    EXPECT_TRUE(tavu::kitPicture(KitPictures::views, "NoSuchKit").isNull());
    EXPECT_TRUE(tavu::kitPicture(KitPictures::tiles, "").isNull());
    // The two asks above may come before the set is ready, when a null image is right too. Only
    // after this wait can the shared pointer be checked.
    for (int i = 0; i < 5000 && tavu::kitPictures() == nullptr; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto* shared = tavu::kitPictures();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(tavu::kitPictures(), shared);
}
