#include "ui/ImageDecoding.h"
#include "ui/ClickFocus.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <vector>

namespace halvek
{
namespace
{
juce::MemoryBlock encode(juce::ImageFileFormat& format, const juce::Image& image)
{
    juce::MemoryOutputStream out;
    EXPECT_TRUE(format.writeImageToStream(image, out));
    return out.getMemoryBlock();
}

TEST(ImageDecoding, PngWithAlphaDecodesToAnOpaqueRgbImageKeepingItsColours)
{
    juce::Image source(juce::Image::ARGB, 4, 2, true);
    source.setPixelAt(0, 0, juce::Colour((juce::uint8)200, 100, 50, (juce::uint8)128));
    source.setPixelAt(1, 0, juce::Colour(0xff10e020));
    source.setPixelAt(2, 1, juce::Colour((juce::uint8)30, 60, 240, (juce::uint8)64));
    juce::PNGImageFormat png;
    const auto bytes = encode(png, source);

    const auto decoded = decodeImageWic(bytes.getData(), bytes.getSize());
    ASSERT_TRUE(decoded.isValid());
    EXPECT_EQ(decoded.getFormat(), juce::Image::RGB);
    EXPECT_FALSE(decoded.hasAlphaChannel());
    EXPECT_EQ(decoded.getBounds(), source.getBounds());

    struct Case
    {
        int x, y;
        juce::Colour expected;
    };
    // Translucent pixels keep the colour the file stores; they are not darkened towards black.
    for (const auto& c : {Case{0, 0, juce::Colour(200, 100, 50)}, Case{1, 0, juce::Colour(0x10, 0xe0, 0x20)},
                          Case{2, 1, juce::Colour(30, 60, 240)}})
    {
        const auto pixel = decoded.getPixelAt(c.x, c.y);
        EXPECT_EQ(pixel.getAlpha(), 255);
        EXPECT_NEAR(pixel.getRed(), c.expected.getRed(), 3) << c.x << "," << c.y;
        EXPECT_NEAR(pixel.getGreen(), c.expected.getGreen(), 3) << c.x << "," << c.y;
        EXPECT_NEAR(pixel.getBlue(), c.expected.getBlue(), 3) << c.x << "," << c.y;
    }
}

TEST(ImageDecoding, JpegDecodes)
{
    juce::Image source(juce::Image::RGB, 16, 8, true);
    source.clear(source.getBounds(), juce::Colour(0xff406080));
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality(1.0f);
    const auto bytes = encode(jpeg, source);
    const auto decoded = decodeImageWic(bytes.getData(), bytes.getSize());
    ASSERT_TRUE(decoded.isValid());
    EXPECT_EQ(decoded.getFormat(), juce::Image::RGB);
    EXPECT_EQ(decoded.getBounds(), source.getBounds());
    const auto pixel = decoded.getPixelAt(8, 4);
    EXPECT_NEAR(pixel.getRed(), 0x40, 3);
    EXPECT_NEAR(pixel.getBlue(), 0x80, 3);
}

// Damaged data of every kind gives an invalid image: no exception, no crash.
TEST(ImageDecoding, UnreadableBytesGiveAnInvalidImage)
{
    EXPECT_FALSE(decodeImageWic(nullptr, 0).isValid());
    const char none[1] = {0};
    EXPECT_FALSE(decodeImageWic(none, 0).isValid());

    juce::Random random(42);
    juce::MemoryBlock noise(4096);
    random.fillBitsRandomly(noise.getData(), noise.getSize());
    EXPECT_FALSE(decodeImageWic(noise.getData(), noise.getSize()).isValid());

    juce::Image source(juce::Image::ARGB, 64, 64, true);
    source.clear(source.getBounds(), juce::Colours::orange);
    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;
    const auto pngBytes = encode(png, source);
    const auto jpegBytes = encode(jpeg, source.convertedToFormat(juce::Image::RGB));

    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"a PNG cut short after its header", juce::MemoryBlock(pngBytes.getData(), 40)});
    cases.push_back({"a PNG cut in its pixel data", juce::MemoryBlock(pngBytes.getData(), pngBytes.getSize() - 20)});
    auto garbled = pngBytes;
    for (std::size_t i = 60; i < garbled.getSize() - 12; ++i)
        garbled[i] = (char)(garbled[i] ^ 0x5a);
    cases.push_back({"a PNG with damaged pixel data", garbled});
    auto fakePng = noise;
    std::memcpy(fakePng.getData(), "\x89PNG\r\n\x1a\n", 8);
    cases.push_back({"noise behind a PNG signature", fakePng});
    cases.push_back({"a JPEG cut short", juce::MemoryBlock(jpegBytes.getData(), jpegBytes.getSize() / 3)});
    auto fakeJpeg = noise;
    fakeJpeg[0] = (char)0xff;
    fakeJpeg[1] = (char)0xd8;
    cases.push_back({"noise behind a JPEG marker", fakeJpeg});
    // Only PNG and JPEG are read: a well-formed GIF of one red pixel is not.
    const unsigned char gif[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xff, 0, 0, 0,  0,
                                 0,   ',', 0,   0,   0,   0,   1, 0, 1, 0, 0,    2, 2, 0x44, 1, 0, ';'};
    cases.push_back({"a GIF", juce::MemoryBlock(gif, sizeof(gif))});
    for (const auto& c : cases)
        EXPECT_FALSE(decodeImageWic(c.bytes.getData(), c.bytes.getSize()).isValid()) << c.what;
}

// A header may claim any size: nothing that large is decoded.
TEST(ImageDecoding, HugeClaimedSizesAreRefused)
{
    juce::Image source(juce::Image::RGB, 8, 8, true);
    juce::PNGImageFormat png;
    auto bytes = encode(png, source);
    // IHDR starts at byte 8: length, "IHDR", width, height, ..., then its CRC over type and data.
    auto* b = static_cast<unsigned char*>(bytes.getData());
    const auto put = [b](std::size_t at, juce::uint32 v)
    {
        b[at] = (unsigned char)(v >> 24);
        b[at + 1] = (unsigned char)(v >> 16);
        b[at + 2] = (unsigned char)(v >> 8);
        b[at + 3] = (unsigned char)v;
    };
    for (const juce::uint32 side : {30000u, 4000u})
    {
        put(16, side);
        put(20, side);
        put(29, (juce::uint32)crc32(0, b + 12, 17));
        EXPECT_FALSE(decodeImageWic(bytes.getData(), bytes.getSize()).isValid()) << side;
    }
}

TEST(ClickFocus, OnlyTextFieldsKeepTakingFocusByClick)
{
    juce::MessageManager::getInstance();
    juce::Component panel, nested;
    juce::TextButton button("OK");
    juce::TextEditor field, innerField;
    panel.addChildComponent(button);
    panel.addChildComponent(field);
    panel.addChildComponent(nested);
    nested.addChildComponent(innerField);
    ASSERT_GT(field.getNumChildComponents(), 0);

    keepClicksFromFocus(panel);
    EXPECT_FALSE(panel.getMouseClickGrabsKeyboardFocus());
    EXPECT_FALSE(button.getMouseClickGrabsKeyboardFocus());
    EXPECT_FALSE(nested.getMouseClickGrabsKeyboardFocus());
    EXPECT_TRUE(field.getMouseClickGrabsKeyboardFocus());
    EXPECT_TRUE(innerField.getMouseClickGrabsKeyboardFocus());
    // The parts inside a text field are still visited.
    for (auto* part : field.getChildren())
        EXPECT_FALSE(part->getMouseClickGrabsKeyboardFocus());
}
} // namespace
} // namespace halvek
