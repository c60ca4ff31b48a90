#include "ui/ImageDecoding.h"

#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE
#include <cstring>
#include <new>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

// PNG and JPEG data go to the system's libpng and libjpeg through error handling of our own. The framework's
// readers are not used: its PNG and JPEG loaders return from the libraries' fatal-error callbacks and crash in
// their warning paths on damaged files, read a PNG's chunk from a stream that never reports its end (a huge chunk
// length spins for minutes), and its GIF reader reads before its buffer on every image.
namespace halvek
{
namespace
{
// Deflate expands data at most about 1032 times: a PNG whose rows take more bytes than its data can hold is
// damaged, and nothing is allocated for it.
constexpr std::uint64_t maxDeflateRatio = 1100;
// Every 8 x 8 block of a JPEG's first component takes at least a bit of Huffman-coded data.
constexpr std::uint64_t maxJpegPixelsPerByte = 512;
// Chunks of text, profiles and the like are skipped unread; no other chunk may ask for more than this.
constexpr png_alloc_size_t maxPngChunkBytes = 8u << 20;

bool isPng(const juce::uint8* bytes, std::size_t size)
{
    return size >= 8 && std::memcmp(bytes, "\x89PNG\r\n\x1a\n", 8) == 0;
}

bool isJpeg(const juce::uint8* bytes, std::size_t size)
{
    return size >= 2 && bytes[0] == 0xff && bytes[1] == 0xd8;
}

bool isGif(const juce::uint8* bytes, std::size_t size)
{
    return size >= 6 && (std::memcmp(bytes, "GIF87a", 6) == 0 || std::memcmp(bytes, "GIF89a", 6) == 0);
}

// The time a decode may run until, on its clock.
class Budget
{
public:
    explicit Budget(const DecodeLimits& l) : limits(l), deadline(now() + l.maxMilliseconds) {}
    bool spent() const { return now() > deadline; }
    std::string problem() const
    {
        return "decoding took longer than " + std::to_string((long long)limits.maxMilliseconds) + " ms";
    }
    const DecodeLimits& limits;

private:
    double now() const { return limits.clock ? limits.clock() : juce::Time::getMillisecondCounterHiRes(); }
    double deadline;
};

// What a decode fills: 8-bit RGBA rows, colours as stored and alpha apart, and why it stopped.
struct Target
{
    int width = 0, height = 0;
    std::vector<juce::uint8> rgba;
    std::string problem;

    bool allocate(int w, int h)
    {
        try
        {
            rgba.assign((std::size_t)w * (std::size_t)h * 4, 0xff);
        }
        catch (const std::bad_alloc&)
        {
            problem = "not enough memory for " + std::to_string(w) + " x " + std::to_string(h) + " pixels";
            return false;
        }
        width = w;
        height = h;
        return true;
    }
    juce::uint8* row(int y) { return rgba.data() + (std::size_t)y * (std::size_t)width * 4; }
};

std::string sizeText(std::uint64_t width, std::uint64_t height)
{
    return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

// Why a picture of that size is not decoded from `size` bytes needing `dataBytes` of them; empty when it may be.
std::string sizeProblem(std::uint64_t width, std::uint64_t height, std::uint64_t claimed, std::uint64_t available,
                        const DecodeLimits& limits)
{
    if (width == 0 || height == 0)
        return "a picture of " + sizeText(width, height);
    if (width * height > limits.maxPixels)
        return sizeText(width, height) + " is more than " + std::to_string(limits.maxPixels) + " pixels";
    if (claimed > available)
        return sizeText(width, height) + " is more than its " + std::to_string(available) + " bytes can hold";
    return {};
}

// ---- PNG

struct PngInput
{
    const juce::uint8* bytes;
    std::size_t size;
    std::size_t at;
};

struct PngErrors
{
    std::jmp_buf jump;
    char message[200];
};

void leavePng(png_structp png, png_const_charp message)
{
    auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
    std::snprintf(errors->message, sizeof(errors->message), "%s", message != nullptr ? message : "unreadable");
    std::longjmp(errors->jump, 1);
}

void ignorePngWarning(png_structp, png_const_charp) {}

void readPngBytes(png_structp png, png_bytep out, png_size_t length)
{
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    if (length > input->size - input->at)
        png_error(png, "cut short");
    std::memcpy(out, input->bytes + input->at, length);
    input->at += length;
}

// Decodes into target. libpng leaves through longjmp on an error, so this frame holds no object with a destructor
// across its calls: everything it builds lives in target, in the caller's frame.
bool readPng(const juce::uint8* bytes, std::size_t size, const Budget& budget, Target& target)
{
    PngInput input{bytes, size, 0};
    PngErrors errors{};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, leavePng, ignorePngWarning);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr)
    {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(errors.jump) != 0)
    {
        png_destroy_read_struct(&png, &info, nullptr);
        if (target.problem.empty())
            target.problem = std::string("damaged PNG: ") + errors.message;
        return false;
    }
    png_set_read_fn(png, &input, readPngBytes);
    png_set_user_limits(png, 1u << 20, 1u << 20);
    png_set_chunk_cache_max(png, 1000);
    png_set_chunk_malloc_max(png, maxPngChunkBytes);
    // Text, profiles and the like are skipped: nothing of them is decompressed or kept.
    static const png_byte skipped[] = {'i', 'C', 'C', 'P', 0, 'z', 'T', 'X', 't', 0, 'i', 'T', 'X', 't', 0,
                                       't', 'E', 'X', 't', 0, 's', 'P', 'L', 'T', 0, 'e', 'X', 'I', 'f', 0};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, skipped, 6);
    png_read_info(png, info);

    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
    const std::uint64_t rowBytes = png_get_rowbytes(png, info);
    target.problem =
        sizeProblem(width, height, (rowBytes + 1) * height, (std::uint64_t)size * maxDeflateRatio, budget.limits);
    if (! target.problem.empty())
        png_error(png, "refused");

    if (colour == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0)
        png_set_tRNS_to_alpha(png);
    if (depth == 16)
        png_set_strip_16(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != (png_size_t)width * 4)
        png_error(png, "unexpected row layout");
    if (! target.allocate((int)width, (int)height))
        png_error(png, "refused");

    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < (int)height; ++y)
        {
            if (budget.spent())
            {
                target.problem = budget.problem();
                png_error(png, "refused");
            }
            png_read_row(png, target.row(y), nullptr);
        }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// ---- JPEG

struct JpegErrors
{
    enum Kind
    {
        damaged,  // the library's message
        cutShort, // the data ends before the pixels do
        refused   // the message says why
    };
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    const Budget* budget;
    Kind kind;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void leaveJpeg(j_common_ptr info, JpegErrors::Kind kind)
{
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    errors->kind = kind;
    std::longjmp(errors->jump, 1);
}

void leaveDamagedJpeg(j_common_ptr info)
{
    (*info->err->format_message)(info, reinterpret_cast<JpegErrors*>(info->err)->message);
    leaveJpeg(info, JpegErrors::damaged);
}

// Warnings that the data ends early or is damaged inside the compressed pixels stop the decode: libjpeg would
// make up the rest. Other warnings are harmless.
void judgeJpegMessage(j_common_ptr info, int level)
{
    if (level >= 0)
        return; // trace messages
    const int code = info->err->msg_code;
    if (code == JWRN_JPEG_EOF)
        leaveJpeg(info, JpegErrors::cutShort);
    if (code == JWRN_HIT_MARKER || code == JWRN_MUST_RESYNC || code == JWRN_NOT_SEQUENTIAL ||
        code == JWRN_BOGUS_PROGRESSION)
        leaveDamagedJpeg(info);
}

void watchJpegProgress(j_common_ptr info)
{
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > errors->budget->limits.maxJpegScans)
    {
        std::snprintf(errors->message, JMSG_LENGTH_MAX, "a JPEG of more than %d scans",
                      errors->budget->limits.maxJpegScans);
        leaveJpeg(info, JpegErrors::refused);
    }
    if (errors->budget->spent())
    {
        std::snprintf(errors->message, JMSG_LENGTH_MAX, "%s", errors->budget->problem().c_str());
        leaveJpeg(info, JpegErrors::refused);
    }
}

// Decodes into target, under the same rule as readPng: no object with a destructor in this frame.
bool readJpeg(const juce::uint8* bytes, std::size_t size, const Budget& budget, Target& target)
{
    jpeg_decompress_struct info;
    jpeg_progress_mgr progress{};
    JpegErrors errors{};
    errors.budget = &budget;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = leaveDamagedJpeg;
    errors.manager.emit_message = judgeJpegMessage;
    if (setjmp(errors.jump) != 0)
    {
        jpeg_destroy_decompress(&info);
        if (target.problem.empty())
            target.problem = errors.kind == JpegErrors::cutShort  ? std::string("JPEG cut short")
                             : errors.kind == JpegErrors::refused ? std::string(errors.message)
                                                                  : std::string("damaged JPEG: ") + errors.message;
        return false;
    }
    jpeg_create_decompress(&info);
    progress.progress_monitor = watchJpegProgress;
    info.progress = &progress;
    info.mem->max_memory_to_use = 320L << 20;
    jpeg_mem_src(&info, bytes, (unsigned long)size);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK)
    {
        target.problem = "damaged JPEG: no image";
        jpeg_destroy_decompress(&info);
        return false;
    }
    const std::uint64_t blocks =
        ((std::uint64_t)info.image_width + 7) / 8 * (((std::uint64_t)info.image_height + 7) / 8);
    target.problem = sizeProblem(info.image_width, info.image_height, blocks * 64,
                                 (std::uint64_t)size * maxJpegPixelsPerByte, budget.limits);
    if (! target.problem.empty())
    {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    if (info.output_components != 3 || info.output_width != info.image_width ||
        info.output_height != info.image_height || ! target.allocate((int)info.output_width, (int)info.output_height))
    {
        if (target.problem.empty())
            target.problem = "damaged JPEG: unexpected output";
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < info.output_height)
    {
        if (budget.spent())
        {
            target.problem = budget.problem();
            jpeg_destroy_decompress(&info);
            return false;
        }
        const int y = (int)info.output_scanline;
        // Three bytes a pixel are read into the row's tail and spread to four from the front.
        juce::uint8* row = target.row(y);
        JSAMPROW line = row + (std::size_t)target.width;
        if (jpeg_read_scanlines(&info, &line, 1) != 1)
        {
            target.problem = "damaged JPEG: a missing line";
            jpeg_destroy_decompress(&info);
            return false;
        }
        for (int x = 0; x < target.width; ++x)
        {
            const juce::uint8 r = line[x * 3], g = line[x * 3 + 1], b = line[x * 3 + 2];
            row[x * 4] = r;
            row[x * 4 + 1] = g;
            row[x * 4 + 2] = b;
            row[x * 4 + 3] = 0xff;
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

DecodedImage decodeRows(const void* data, std::size_t size, const DecodeLimits& limits, Target& target)
{
    if (data == nullptr || size == 0)
        return {{}, "no data"};
    const auto* bytes = static_cast<const juce::uint8*>(data);
    const Budget budget(limits);
    bool done = false;
    if (isPng(bytes, size))
        done = readPng(bytes, size, budget, target);
    else if (isJpeg(bytes, size))
        done = readJpeg(bytes, size, budget, target);
    else
        return {{}, isGif(bytes, size) ? "GIF pictures are not read; use PNG or JPEG" : "not a PNG or JPEG picture"};
    if (! done)
        return {{}, target.problem.empty() ? std::string("unreadable") : target.problem};
    return {};
}
} // namespace

DecodedImage decodeImage(const void* data, std::size_t size, const DecodeLimits& limits)
{
    Target target;
    auto result = decodeRows(data, size, limits, target);
    if (! result.problem.empty())
        return result;
    juce::Image image(juce::Image::ARGB, target.width, target.height, false, juce::SoftwareImageType());
    const juce::Image::BitmapData out(image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < target.height; ++y)
    {
        const juce::uint8* from = target.row(y);
        for (int x = 0; x < target.width; ++x, from += 4)
        {
            auto* pixel = reinterpret_cast<juce::PixelARGB*>(out.getPixelPointer(x, y));
            pixel->setARGB(from[3], from[0], from[1], from[2]);
            pixel->premultiply();
        }
    }
    return {image, {}};
}

juce::Image decodeImageWic(const void* data, std::size_t size)
{
    Target target;
    if (! decodeRows(data, size, {}, target).problem.empty())
        return {};
    juce::Image image(juce::Image::RGB, target.width, target.height, false, juce::SoftwareImageType());
    const juce::Image::BitmapData out(image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < target.height; ++y)
    {
        const juce::uint8* from = target.row(y);
        for (int x = 0; x < target.width; ++x, from += 4)
            reinterpret_cast<juce::PixelRGB*>(out.getPixelPointer(x, y))->setARGB(0xff, from[0], from[1], from[2]);
    }
    return image;
}
} // namespace halvek
