/*
 * Encodes float audio as an Ogg Vorbis stream in a string, and recomputes the page check sums of
 * such a stream. makeOggVorbis runs the Vorbis encoder and the Ogg page builder together: samples
 * become blocks, blocks become packets, packets become pages, and the bytes of each page are
 * appended to the result. resealOggPages works on finished bytes alone, stepping from page to page
 * by the lengths in their headers.
 */
#include "tools/OggWriter.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace halvek::fixtures
{
// audio must hold at least one channel, since the frame count is taken from the first.
std::string makeOggVorbis(const std::vector<std::vector<float>>& audio, int rate, int serial, const char* encoder)
{
    const int channels = (int)audio.size();
    const int frames = (int)audio[0].size();
    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, channels, rate, 0.1f) != 0)
        throw std::runtime_error("the Vorbis encoder refused its settings");
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_comment_add_tag(&comment, "ENCODER", encoder);
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, serial);

    std::string bytes;
    ogg_page page;
    const auto append = [&bytes](const ogg_page& p)
    {
        bytes.append((const char*)p.header, (size_t)p.header_len);
        bytes.append((const char*)p.body, (size_t)p.body_len);
    };

    ogg_packet header, headerComment, headerCode;
    vorbis_analysis_headerout(&dsp, &comment, &header, &headerComment, &headerCode);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &headerComment);
    ogg_stream_packetin(&stream, &headerCode);
    // Flushing closes the header pages here, because Vorbis requires the first audio packet to
    // start on a new page.
    while (ogg_stream_flush(&stream, &page) != 0)
        append(page);

    float** buffer = vorbis_analysis_buffer(&dsp, frames);
    for (int c = 0; c < channels; ++c)
        std::copy(audio[(size_t)c].begin(), audio[(size_t)c].end(), buffer[c]);
    vorbis_analysis_wrote(&dsp, frames);
    // A count of 0 tells the encoder that the audio is over; without it no packet would be marked
    // as the last.
    vorbis_analysis_wrote(&dsp, 0);

    bool ended = false;
    while (! ended && vorbis_analysis_blockout(&dsp, &block) == 1)
    {
        vorbis_analysis(&block, nullptr);
        vorbis_bitrate_addblock(&block);
        ogg_packet packet;
        while (! ended && vorbis_bitrate_flushpacket(&dsp, &packet) != 0)
        {
            ogg_stream_packetin(&stream, &packet);
            // ogg_stream_pageout hands over a page only once enough data has gathered, or at the
            // end of the stream; anything still held is flushed after the loop.
            while (ogg_stream_pageout(&stream, &page) != 0)
            {
                append(page);
                ended = ended || ogg_page_eos(&page) != 0;
            }
        }
    }
    while (ogg_stream_flush(&stream, &page) != 0)
        append(page);

    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return bytes;
}

void resealOggPages(std::string& stream)
{
    // The page check sum: CRC-32 with the polynomial 0x04c11db7, no reflection, starting at 0, over the page with
    // its check sum field zeroed.
    std::uint32_t table[256];
    for (std::uint32_t i = 0; i < 256; ++i)
    {
        std::uint32_t r = i << 24;
        for (int k = 0; k < 8; ++k)
            r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04c11db7u : r << 1;
        table[i] = r;
    }
    auto* bytes = reinterpret_cast<unsigned char*>(stream.data());
    std::size_t at = 0;
    // A page starts with 27 fixed bytes, the last of them the number of segments, then one size
    // byte for each segment. Two segments of 255 and 10 bytes make a page of 27 + 2 + 265 = 294
    // bytes. A page cut short ends the walk and keeps its old check sum.
    while (at + 27 <= stream.size() && std::memcmp(bytes + at, "OggS", 4) == 0)
    {
        const std::size_t segments = bytes[at + 26];
        if (at + 27 + segments > stream.size())
            return;
        std::size_t length = 27 + segments;
        for (std::size_t s = 0; s < segments; ++s)
            length += bytes[at + 27 + s];
        if (at + length > stream.size())
            return;
        std::memset(bytes + at + 22, 0, 4);
        std::uint32_t crc = 0;
        for (std::size_t i = 0; i < length; ++i)
            crc = (crc << 8) ^ table[((crc >> 24) ^ bytes[at + i]) & 0xffu];
        // The sum is stored low byte first.
        for (int k = 0; k < 4; ++k)
            bytes[at + 22 + (std::size_t)k] = (unsigned char)(crc >> (8 * k));
        at += length;
    }
}
} // namespace halvek::fixtures
