/*
 * Parses RIFF WAVE bytes in memory by walking the chunk list that starts at byte 12. One path
 * loads the whole file, notes the format and where the audio lies, checks both once the walk ends,
 * and then splits the interleaved frames into float channels. The other walks only the start of
 * the file and stops at the first format chunk. The two share no state.
 */
#include "sampler/WavReader.h"

#include "platform/FileHelpers.h"
#include "platform/Files.h"
#include "sampler/LittleEndian.h"
#include "sampler/SampleConversion.h"

#include <cstring>

namespace halvek::sampler
{
namespace
{
// Does no bounds check: the caller makes sure that four bytes exist at the offset.
bool isId(const std::string& bytes, std::uint64_t at, const char* id)
{
    return std::memcmp(bytes.data() + at, id, 4) == 0;
}
} // namespace

std::optional<WavData> readWav(const std::string& path, std::string* error)
{
    const auto fail = [&](const char* message) -> std::optional<WavData>
    {
        if (error != nullptr)
            *error = path + ": " + message;
        return std::nullopt;
    };

    detail::FileHandle f(detail::openFile(path, "rb"));
    const auto size = f ? platform::regularFileSize(f.get()) : std::nullopt;
    if (! size)
        return fail("cannot open");
    // The whole file by its stated size: what it declares inside never
    // decides how much is read or allocated.
    auto bytesOr = detail::readBytesAt(f.get(), 0, *size);
    if (! bytesOr)
        return fail("cannot read");
    const std::string& bytes = *bytesOr;
    const std::uint64_t n = bytes.size();

    if (n < 12 || ! isId(bytes, 0, "RIFF") || ! isId(bytes, 8, "WAVE"))
        return fail("not a RIFF WAVE file");
    if (n < 20)
        return fail("no fmt chunk");

    int tag = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
    std::optional<std::uint64_t> dataAt;
    std::uint64_t dataSize = 0;
    // pos never passes n, as the check before each advance ensures, so the unsigned n - pos cannot
    // wrap.
    for (std::uint64_t pos = 12; n - pos >= 8;)
    {
        const auto declared = le::read<std::uint32_t>(bytes.data() + pos + 4);
        // Clipped to the bytes present, so a data chunk that declares 1000 bytes with 600 left
        // still yields 600.
        const std::uint64_t usable = std::min<std::uint64_t>(declared, n - pos - 8);
        const auto* payload = bytes.data() + pos + 8;
        if (isId(bytes, pos, "fmt ") && usable >= 16)
        {
            tag = le::read<std::uint16_t>(payload);
            channels = le::read<std::uint16_t>(payload + 2);
            rate = le::read<std::uint32_t>(payload + 4);
            bits = le::read<std::uint16_t>(payload + 14);
            // 0xFFFE marks the extensible format, whose real tag is the first two bytes of the
            // subformat at payload offset 24, hence the 26 bytes needed.
            if (tag == 0xFFFE && usable >= 26)
                tag = le::read<std::uint16_t>(payload + 24);
        }
        else if (isId(bytes, pos, "data"))
        {
            dataAt = pos + 8;
            dataSize = usable;
        }
        // Chunks are padded to even length: a declared size of 5 steps 8 + 5 + 1 = 14 bytes. The
        // sum is 64-bit, so a size near 2^32 cannot wrap.
        const std::uint64_t step = 8 + std::uint64_t{declared} + (declared & 1u);
        if (n - pos < step)
            break;
        pos += step;
    }

    // Past this check channels is at least 1, which keeps frameBytes below from being a zero
    // divisor.
    if (channels == 0 || rate == 0)
        return fail("no fmt chunk");
    if (! dataAt)
        return fail("no data chunk");
    const bool isFloat = tag == 3;
    if (! ((tag == 1 && (bits == 16 || bits == 24 || bits == 32)) || (isFloat && bits == 32)))
        return fail("unsupported sample format");

    WavData wav;
    wav.channels = channels;
    wav.sampleRate = rate;
    wav.bitsPerSample = bits;
    wav.isFloat = isFloat;
    wav.dataOffset = static_cast<std::int64_t>(*dataAt);
    const std::uint64_t bytesPerSample = static_cast<std::uint64_t>(bits / 8);
    const std::uint64_t frameBytes = bytesPerSample * static_cast<std::uint64_t>(channels);
    // A partial last frame is dropped: 10 bytes of 16-bit stereo, 4 to a frame, give 2 frames.
    const std::size_t frames = static_cast<std::size_t>(dataSize / frameBytes);
    wav.samples.assign(static_cast<std::size_t>(channels), std::vector<float>(frames));
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data() + *dataAt);
    // Channel c starts c samples into the first frame and advances by whole frames: in 24-bit
    // stereo the second starts at byte 3 and steps by 6.
    for (int c = 0; c < channels; ++c)
        interleavedToFloat(data + static_cast<std::uint64_t>(c) * bytesPerSample, frameBytes, bits, isFloat, frames,
                           wav.samples[static_cast<std::size_t>(c)].data());
    return wav;
}

std::pair<std::int32_t, double> wavHeaderInfo(const std::string& path)
{
    detail::FileHandle f(detail::openFile(path, "rb"));
    const auto size = f ? platform::regularFileSize(f.get()) : std::nullopt;
    if (! size)
        return {0, 0.0};
    const auto bytes = detail::readBytesAt(f.get(), 0, std::min<std::uint64_t>(*size, 4096));
    if (! bytes || bytes->size() < 20 || ! isId(*bytes, 0, "RIFF") || ! isId(*bytes, 8, "WAVE"))
        return {0, 0.0};
    const std::uint64_t n = bytes->size();
    for (std::uint64_t pos = 12; n - pos >= 8;)
    {
        const auto declared = le::read<std::uint32_t>(bytes->data() + pos + 4);
        if (isId(*bytes, pos, "fmt ") && n - pos - 8 >= 16)
            return {le::read<std::uint16_t>(bytes->data() + pos + 10),
                    static_cast<double>(le::read<std::uint32_t>(bytes->data() + pos + 12))};
        const std::uint64_t step = 8 + std::uint64_t{declared} + (declared & 1u);
        // A chunk reaching past the bytes read ends the search, so a format chunk behind a long
        // one gives (0, 0).
        if (n - pos < step)
            break;
        pos += step;
    }
    return {0, 0.0};
}
} // namespace halvek::sampler
