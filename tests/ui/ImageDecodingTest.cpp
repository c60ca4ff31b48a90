/*
 * Encodes small pictures in memory, damages or rewrites some of them byte by byte, and checks what
 * the two decoders make of them. decodeImageWic yields an opaque RGB image or an invalid one;
 * decodeImage keeps alpha, takes limits on pixels and time, and returns a text with the reason
 * when it refuses. Where a header is changed, the PNG checksum is computed again, so that the
 * refusal comes from the claimed size and not from a broken checksum. A last test covers which
 * components still take keyboard focus by a click.
 */
#include "ui/ImageDecoding.h"
#include "ui/ClickFocus.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace halvek
{
namespace
{
// The check is an EXPECT because a fatal assertion cannot be used in a function that returns a
// value; after a failure the caller gets whatever was written.
juce::MemoryBlock encode(juce::ImageFileFormat& format, const juce::Image& image)
{
    juce::MemoryOutputStream out;
    EXPECT_TRUE(format.writeImageToStream(image, out));
    return out.getMemoryBlock();
}

TEST(ImageDecoding, PngWithAlphaDecodesToAnOpaqueRgbImageKeepingItsColours)
{
    juce::Image source(juce::Image::ARGB, 4, 2, true);
    // JUCE stores ARGB pixels multiplied by their alpha, so a colour comes back slightly rounded,
    // hence the tolerance of 3 below. Blending over black would be far outside it: red 200 at
    // alpha 128 would come out near 100.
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
    // One flat colour at full quality leaves the lossy format little to change, so a tolerance of
    // 3 is enough.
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
    // A valid pointer with length 0: the length alone must stop the decoder from reading the byte.
    const char none[1] = {0};
    EXPECT_FALSE(decodeImageWic(none, 0).isValid());

    // The fixed seed gives the same noise in each run, so a failure can be repeated.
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
    // The signature and the header chunk fill 33 bytes, so 7 are left: not even the 8 bytes of
    // length and type that open the next chunk.
    cases.push_back({"a PNG cut short after its header", juce::MemoryBlock(pngBytes.getData(), 40)});
    // Removes the 12-byte end chunk and the 8 bytes before it, so the pixel data loses its tail
    // and its checksum.
    cases.push_back({"a PNG cut in its pixel data", juce::MemoryBlock(pngBytes.getData(), pngBytes.getSize() - 20)});
    auto garbled = pngBytes;
    // Starts behind the header chunk and stops before the 12-byte end chunk, so the file still
    // looks whole from outside. XOR with a value other than zero changes each byte it touches.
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
    // Not const, because the header is overwritten in place below.
    auto bytes = encode(png, source);
    // IHDR starts at byte 8: length, "IHDR", width, height, ..., then its CRC over type and data.
    auto* b = static_cast<unsigned char*>(bytes.getData());
    // PNG numbers are big-endian, so the highest byte goes first.
    const auto put = [b](std::size_t at, juce::uint32 v)
    {
        b[at] = (unsigned char)(v >> 24);
        b[at + 1] = (unsigned char)(v >> 16);
        b[at + 2] = (unsigned char)(v >> 8);
        b[at + 3] = (unsigned char)v;
    };
    for (const juce::uint32 side : {30000u, 4000u})
    {
        // Width is at 16, height at 20 and the checksum at 29. The checksum covers 17 bytes from
        // 12 on: 4 of type and 13 of header data. The second round overwrites the same fields, so
        // it needs no fresh copy. Even 4000 x 4000, 16 million pixels, is refused for a file this
        // small.
        put(16, side);
        put(20, side);
        put(29, (juce::uint32)crc32(0, b + 12, 17));
        EXPECT_FALSE(decodeImageWic(bytes.getData(), bytes.getSize()).isValid()) << side;
    }

    // A JPEG of a few hundred bytes whose frame header claims 12032 x 5385 pixels: libjpeg made up every one of
    // them, seconds of work for each frame of a movie.
    juce::JPEGImageFormat jpeg;
    auto small = encode(jpeg, source);
    auto* j = static_cast<unsigned char*>(small.getData());
    // The string is built with an explicit length, because the data contains zero bytes. FF C0
    // marks the baseline frame header.
    const auto frame = std::string(static_cast<const char*>(small.getData()), small.getSize()).find("\xff\xc0");
    ASSERT_NE(frame, std::string::npos);
    // After the marker come two bytes of length and one of precision, then height and width, high
    // byte first: 0x1509 is 5385 and 0x2f00 is 12032.
    j[frame + 5] = 0x15, j[frame + 6] = 0x09, j[frame + 7] = 0x2f, j[frame + 8] = 0x00;
    EXPECT_FALSE(decodeImageWic(small.getData(), small.getSize()).isValid());
    // The counterpart to the refusals: a single-coloured frame packs very small for its 640 x 360
    // pixels and must still pass the size check.
    const auto ordinary = encode(jpeg, juce::Image(juce::Image::RGB, 640, 360, true));
    EXPECT_TRUE(decodeImageWic(ordinary.getData(), ordinary.getSize()).isValid()) << "a plain frame of a movie";
}

// Skin art keeps its alpha, and comes out as the framework's own PNG reader gives a well-formed file.
TEST(ImageDecoding, ArtKeepsItsAlphaAsTheFrameworksReaderGivesIt)
{
    juce::Image source(juce::Image::ARGB, 24, 9, true);
    // Red reaches 230 and green 224, so both fit in a byte. Alpha runs up to 293 before the modulo
    // and wraps to 37, so the picture holds fully transparent, translucent and nearly opaque
    // pixels.
    for (int y = 0; y < source.getHeight(); ++y)
        for (int x = 0; x < source.getWidth(); ++x)
            source.setPixelAt(
                x, y,
                juce::Colour((juce::uint8)(x * 10), (juce::uint8)(y * 28), 200, (juce::uint8)((x * 11 + y * 5) % 256)));
    juce::PNGImageFormat png;
    const auto bytes = encode(png, source);
    const auto ours = decodeImage(bytes.getData(), bytes.getSize());
    ASSERT_TRUE(ours.image.isValid()) << ours.problem;
    EXPECT_TRUE(ours.problem.empty());
    EXPECT_EQ(ours.image.getFormat(), juce::Image::ARGB);
    // The stream reads bytes without copying them and lives until the end of this statement, which
    // is long enough for the decoder.
    const auto theirs = png.decodeImage(*std::make_unique<juce::MemoryInputStream>(bytes, false));
    ASSERT_EQ(theirs.getBounds(), ours.image.getBounds());
    const auto theirsArgb = theirs.convertedToFormat(juce::Image::ARGB);
    // Compared exactly and not within a tolerance: both readers must round alpha and colour alike.
    // The assertion stops at the first pixel that differs.
    for (int y = 0; y < source.getHeight(); ++y)
        for (int x = 0; x < source.getWidth(); ++x)
            ASSERT_EQ(ours.image.getPixelAt(x, y).getARGB(), theirsArgb.getPixelAt(x, y).getARGB()) << x << "," << y;

    juce::JPEGImageFormat jpeg;
    // JPEG carries no alpha, so the result has to be fully opaque.
    const auto photo = encode(jpeg, source.convertedToFormat(juce::Image::RGB));
    const auto opaque = decodeImage(photo.getData(), photo.getSize());
    ASSERT_TRUE(opaque.image.isValid()) << opaque.problem;
    EXPECT_EQ(opaque.image.getPixelAt(3, 3).getAlpha(), 255);
}

// Damaged and unwanted pictures are refused with a text that says why, reading nothing past their data and
// allocating nothing their data cannot hold.
TEST(ImageDecoding, RefusedArtSaysWhy)
{
    juce::Image source(juce::Image::ARGB, 64, 64, true);
    source.clear(source.getBounds(), juce::Colours::orange.withAlpha(0.5f));
    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;
    const auto pngBytes = encode(png, source);
    const auto jpegBytes = encode(jpeg, source.convertedToFormat(juce::Image::RGB));
    // Copies the first size bytes; size must not exceed the block's own length.
    const auto cut = [](const juce::MemoryBlock& b, std::size_t size) { return juce::MemoryBlock(b.getData(), size); };

    // An ancillary chunk claiming almost 2 GiB before the pixels: the framework's reader spun on it for minutes.
    juce::MemoryOutputStream hugeChunk;
    hugeChunk.write(pngBytes.getData(), 33); // signature and header
    // The length 0x7ffffff0 is 2147483632, followed by the type tEXt and just two bytes of
    // content. The decoder has to compare the claim with what is left before it allocates or
    // reads.
    const unsigned char claim[] = {0x7f, 0xff, 0xff, 0xf0, 't', 'E', 'X', 't', 'x', 'y'};
    hugeChunk.write(claim, sizeof(claim));
    // A header claiming 20000 x 20000 pixels of the same few bytes.
    auto giant = pngBytes;
    auto* g = static_cast<unsigned char*>(giant.getData());
    // 0x4e20 is 20000, written to the width at 16 and the height at 20.
    for (const std::size_t at : {16u, 20u})
    {
        g[at] = 0;
        g[at + 1] = 0;
        g[at + 2] = 0x4e;
        g[at + 3] = 0x20;
    }
    const auto crc = (juce::uint32)crc32(0, g + 12, 17);
    // Stores the checksum high byte first: the shifts are 24, 16, 8 and 0.
    for (int i = 0; i < 4; ++i)
        g[29 + i] = (unsigned char)(crc >> (24 - 8 * i));
    const unsigned char gif[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xff, 0, 0, 0,  0,
                                 0,   ',', 0,   0,   0,   0,   1, 0, 1, 0, 0,    2, 2, 0x44, 1, 0, ';'};

    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        std::string problem; // the text, or its start
    };
    const Case cases[] = {
        {"a PNG cut in its pixel data", cut(pngBytes, pngBytes.getSize() - 30), "damaged PNG: "},
        {"a PNG cut after its header", cut(pngBytes, 40), "damaged PNG: "},
        {"a PNG with a huge chunk", hugeChunk.getMemoryBlock(), "damaged PNG: cut short"},
        {"a PNG claiming more than its data holds", giant, "20000 x 20000 pixels is more than 33554432 pixels"},
        {"a JPEG cut short", cut(jpegBytes, jpegBytes.getSize() * 2 / 3), "JPEG cut short"},
        {"a JPEG cut to 200 bytes", cut(jpegBytes, 200), "JPEG cut short"},
        {"a GIF", juce::MemoryBlock(gif, sizeof(gif)), "GIF pictures are not read; use PNG or JPEG"},
        {"a text", juce::MemoryBlock("not a picture", 13), "not a PNG or JPEG picture"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto decoded = decodeImage(c.bytes.getData(), c.bytes.getSize());
        EXPECT_FALSE(decoded.image.isValid());
        // Compares the start of the message, so the cases ending in a colon accept any detail
        // after it. An empty or shorter message fails.
        EXPECT_EQ(decoded.problem.substr(0, c.problem.size()), c.problem) << decoded.problem;
    }

    // A smaller giant is within the pixel limit but not within what its bytes can hold.
    DecodeLimits roomy;
    // 2^30 is above the 400 million claimed pixels, so this check lets them pass and the one
    // against the file's length has to refuse them. By the expected text a file of 1000 bytes
    // could hold at most 1,100,000.
    roomy.maxPixels = std::uint64_t(1) << 30;
    const auto claimed = decodeImage(giant.getData(), giant.getSize(), roomy);
    EXPECT_EQ(claimed.problem,
              "20000 x 20000 pixels is more than its " + std::to_string(giant.getSize() * 1100) + " bytes can hold");
}

// Decoding stops once its time is spent, by the clock it is given.
TEST(ImageDecoding, DecodingStopsWhenItsTimeIsSpent)
{
    juce::Image source(juce::Image::RGB, 32, 64, true);
    source.clear(source.getBounds(), juce::Colours::teal);
    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;
    for (const auto& bytes : {encode(png, source), encode(jpeg, source)})
    {
        double now = 0.0;
        DecodeLimits limits;
        limits.maxMilliseconds = 50.0;
        // Time moves with each look at the clock and not with real time, so the result does not
        // depend on the machine's speed. Decoding must look often enough while it works to use up
        // 50 ms.
        limits.clock = [&now] { return now += 1.0; }; // a millisecond a look
        const auto slow = decodeImage(bytes.getData(), bytes.getSize(), limits);
        EXPECT_FALSE(slow.image.isValid());
        EXPECT_EQ(slow.problem, "decoding took longer than 50 ms");

        // The same bytes with more time decode well, which shows that the clock alone caused the
        // refusal.
        limits.maxMilliseconds = 1000.0;
        now = 0.0;
        EXPECT_TRUE(decodeImage(bytes.getData(), bytes.getSize(), limits).image.isValid());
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
    // The second field sits one level deeper, so the call on the panel has to descend through
    // nested to reach it.
    nested.addChildComponent(innerField);
    // Without inner parts the loop at the end would check nothing and still pass.
    ASSERT_GT(field.getNumChildComponents(), 0);

    keepClicksFromFocus(panel);
    EXPECT_FALSE(panel.getMouseClickGrabsKeyboardFocus());
    EXPECT_FALSE(button.getMouseClickGrabsKeyboardFocus());
    EXPECT_FALSE(nested.getMouseClickGrabsKeyboardFocus());
    // Components take focus by click unless told otherwise, so true means that the walk left the
    // field's own setting alone.
    EXPECT_TRUE(field.getMouseClickGrabsKeyboardFocus());
    EXPECT_TRUE(innerField.getMouseClickGrabsKeyboardFocus());
    // The parts inside a text field are still visited.
    for (auto* part : field.getChildren())
        EXPECT_FALSE(part->getMouseClickGrabsKeyboardFocus());
}
} // namespace
} // namespace halvek
