#include "ui/ImageDecoding.h"

#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <png.h>

// PNG and JPEG data go to the system's libpng and libjpeg through error handling of our own. The framework's
// readers are not used: its PNG and JPEG loaders return from the libraries' fatal-error callbacks, which
// crashes the process on a damaged file, and its GIF reader reads before its buffer on every image.
namespace halvek
{
namespace
{
// No image larger than this is decoded (a quarter of a gigabyte as RGBA), whatever a header claims.
constexpr std::uint64_t maxPixels = std::uint64_t(1) << 26;
// Deflate expands data at most about 1032 times: a PNG claiming more pixels than its bytes can hold is
// damaged, and nothing is allocated for it.
constexpr std::uint64_t maxDeflateRatio = 1100;

bool isPng(const juce::uint8* bytes, std::size_t size)
{
    return size >= 8 && std::memcmp(bytes, "\x89PNG\r\n\x1a\n", 8) == 0;
}

bool isJpeg(const juce::uint8* bytes, std::size_t size)
{
    return size >= 2 && bytes[0] == 0xff && bytes[1] == 0xd8;
}

juce::Image decodePng(const juce::uint8* bytes, std::size_t size)
{
    png_image png;
    std::memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    // The simplified interface catches libpng's errors itself and answers 0.
    if (png_image_begin_read_from_memory(&png, bytes, size) == 0)
        return {};
    const std::uint64_t pixels = (std::uint64_t)png.width * png.height;
    if (png.width == 0 || png.height == 0 || pixels > maxPixels || pixels * 4 > (std::uint64_t)size * maxDeflateRatio)
    {
        png_image_free(&png);
        return {};
    }
    png.format = PNG_FORMAT_RGBA; // colours as stored, alpha apart
    std::vector<png_byte> rgba(PNG_IMAGE_SIZE(png));
    if (png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr) == 0)
    {
        png_image_free(&png);
        return {};
    }

    const int width = (int)png.width, height = (int)png.height;
    juce::Image image(juce::Image::RGB, width, height, false, juce::SoftwareImageType());
    const juce::Image::BitmapData pixelsOut(image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
    {
        const png_byte* from = rgba.data() + (std::size_t)y * (std::size_t)width * 4;
        for (int x = 0; x < width; ++x, from += 4)
            reinterpret_cast<juce::PixelRGB*>(pixelsOut.getPixelPointer(x, y))
                ->setARGB(0xff, from[0], from[1], from[2]);
    }
    return image;
}

// Where a JPEG decode puts its pixels: sized once the header is read.
struct JpegTarget
{
    juce::Image image;
    std::vector<JSAMPLE> line;
};

struct JpegErrors
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void leaveDecode(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

void stayQuiet(j_common_ptr) {}

void allocateTarget(JpegTarget& target, int width, int height)
{
    target.image = juce::Image(juce::Image::RGB, width, height, false, juce::SoftwareImageType());
    target.line.assign((std::size_t)width * 3, 0);
}

void storeLine(JpegTarget& target, int y)
{
    const juce::Image::BitmapData out(target.image, juce::Image::BitmapData::writeOnly);
    const JSAMPLE* from = target.line.data();
    for (int x = 0; x < target.image.getWidth(); ++x, from += 3)
        reinterpret_cast<juce::PixelRGB*>(out.getPixelPointer(x, y))->setARGB(0xff, from[0], from[1], from[2]);
}

// Decodes into target. libjpeg leaves through longjmp on an error, so this frame holds no object with a
// destructor: everything it builds lives in target, in the caller's frame.
bool readJpeg(const juce::uint8* bytes, std::size_t size, JpegTarget& target)
{
    jpeg_decompress_struct info;
    JpegErrors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = leaveDecode;
    errors.manager.output_message = stayQuiet;
    if (setjmp(errors.jump) != 0)
    {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes, (unsigned long)size);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK)
    {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    if (info.output_components != 3 || info.output_width == 0 || info.output_height == 0 ||
        (std::uint64_t)info.output_width * info.output_height > maxPixels)
    {
        jpeg_destroy_decompress(&info);
        return false;
    }
    allocateTarget(target, (int)info.output_width, (int)info.output_height);
    while (info.output_scanline < info.output_height)
    {
        const int y = (int)info.output_scanline;
        JSAMPROW row = target.line.data();
        if (jpeg_read_scanlines(&info, &row, 1) != 1)
        {
            jpeg_destroy_decompress(&info);
            return false;
        }
        storeLine(target, y);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

juce::Image decodeJpeg(const juce::uint8* bytes, std::size_t size)
{
    JpegTarget target;
    if (! readJpeg(bytes, size, target))
        return {};
    return target.image;
}

} // namespace

juce::Image decodeImageWic(const void* data, std::size_t size)
{
    if (data == nullptr || size == 0)
        return {};
    const auto* bytes = static_cast<const juce::uint8*>(data);
    if (isPng(bytes, size))
        return decodePng(bytes, size);
    if (isJpeg(bytes, size))
        return decodeJpeg(bytes, size);
    return {};
}
} // namespace halvek
