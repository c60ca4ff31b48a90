// tavu-fixtures: writes sample stores, kit files and WAV files made by the
// fixture library, and lists what the program's own readers see in them.
#include "sampler/BlockDecoder.h"
#include "sampler/KitFile.h"
#include "sampler/SamplePool.h"
#include "sampler/SamplesFile.h"
#include "sampler/SharedSamples.h"
#include "tools/KitFileWriter.h"
#include "tools/StoreWriter.h"
#include "tools/WavWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

using namespace halvek;

namespace
{
// Hands back the status it was given, so a caller can print the text and return from the program
// in one statement: help goes to stdout with 0, a wrong call to stderr with 2.
int usage(std::FILE* to, int status)
{
    std::fputs("usage: tavu-fixtures store <file.hsamples>   write a demo sample store\n"
               "       tavu-fixtures kit <file.hkit>         write a demo kit file (store form)\n"
               "       tavu-fixtures wav <file.wav> [bits]   write a demo WAV (16, 24, 32 or float)\n"
               "       tavu-fixtures list <file>             list a sample store or kit file\n"
               "       tavu-fixtures load <file.hsamples>    load every sample's head through a sample pool\n",
               to);
    return status;
}

// Exit status 2 is kept for a wrong command line; a command that was understood but failed returns
// 1.
int wrongArguments(const char* why)
{
    std::fprintf(stderr, "tavu-fixtures: %s\n", why);
    return usage(stderr, 2);
}

// Returns an exit status, not a bool: 0 when the file was written, 1 when writing failed, 2 when
// bits is not one of the accepted words.
int writeWav(const std::string& path, const std::string& bits)
{
    if (bits == "float")
    {
        // The tone is kept: its channels are read after the call that made it.
        const auto tone = fixtures::testTone(2, 4800, 24);
        std::vector<std::vector<float>> channels;
        for (const auto& channel : tone)
        {
            channels.emplace_back();
            // 8388608 is 2 to the 23rd, the full scale of a 24-bit sample, so the integers land in
            // -1 to 1: 4194304 becomes 0.5 and -8388608 becomes -1.0. The divisor has to match the
            // 24 bits asked of testTone above.
            for (auto v : channel)
                channels.back().push_back(static_cast<float>(v / 8388608.0));
        }
        return fixtures::writeFile(path, fixtures::makeFloatWav(channels, 48000)) ? 0 : 1;
    }
    // The text must match exactly; anything else, such as "8" or "024", becomes 0 and is refused
    // before a file is written.
    const int b = bits == "16" ? 16 : bits == "24" ? 24 : bits == "32" ? 32 : 0;
    if (b == 0)
        return wrongArguments("bits must be 16, 24, 32 or float");
    return fixtures::writeFile(path, fixtures::makeWav(fixtures::testTone(2, 4800, b), 48000, b)) ? 0 : 1;
}

// Builds the same image on each call, for both the store command and the store inside the demo
// kit.
fixtures::StoreImage demoStore()
{
    fixtures::StoreImage image;
    image.header.id = {0x7a, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
    struct Demo
    {
        const char* name;
        int codec, channels, bits;
        bool isFloat;
    };
    // The rows mix both codecs (1 is listed as flac, 0 as pcm), mono and stereo, three bit depths
    // and one float entry, so that a listing exercises different decoding paths.
    const Demo demos[] = {
        {"Kick/Kick_Hard_01.wav", 1, 2, 24, false},     {"Kick/Kick_Soft_01.wav", 1, 2, 16, false},
        {"Snare/Snare_Center_01.wav", 0, 2, 24, false}, {"HiHat/HiHat_Closed_01.wav", 1, 1, 32, false},
        {"Room/Room_Kick_01.wav", 0, 1, 32, true},
    };
    for (const auto& d : demos)
    {
        fixtures::EntrySpec spec;
        spec.name = d.name;
        spec.codec = d.codec;
        spec.bitsPerSample = d.bits;
        spec.isFloat = d.isFloat;
        spec.sampleRate = 48000;
        spec.blockFrames = 4096;
        // Deliberately not a multiple of blockFrames: 12000 frames make two blocks of 4096 and
        // leave 3808 for a shorter last one.
        const int frames = 12000;
        // A float entry fills spec.floats and leaves spec.samples empty; an integer entry does the
        // reverse. The float tone starts as 24-bit integers and is scaled by the same 2 to the
        // 23rd as in writeWav.
        if (d.isFloat)
        {
            for (auto& ch : fixtures::testTone(d.channels, frames, 24, 0.5, 800))
            {
                spec.floats.emplace_back();
                for (auto v : ch)
                    spec.floats.back().push_back(static_cast<float>(v / 8388608.0));
            }
        }
        else
            spec.samples = fixtures::testTone(d.channels, frames, d.bits, 0.9, 800);
        image.entries.push_back(fixtures::encodeEntry(spec));
    }
    return image;
}

// A kit file gets its members listed first, and then the same path is opened as a sample store, so
// a kit that carries a store shows both lists.
int list(const std::string& path)
{
    if (sampler::isKitFile(path))
    {
        std::printf("kit file %s\n", path.c_str());
        for (const auto& m : sampler::readKitFileIndex(path))
            std::printf("  member %-32s %10llu bytes at %llu\n", m.name.c_str(),
                        static_cast<unsigned long long>(m.size), static_cast<unsigned long long>(m.offset));
    }
    std::shared_ptr<const sampler::SamplesFile> store;
    try
    {
        store = sampler::SamplesFile::open(path);
    }
    catch (const std::exception& e)
    {
        // A kit file that does not open as a store has already had its members printed, so this
        // counts as success; for any other file it is an error.
        if (sampler::isKitFile(path))
            return 0;
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("sample store %s: version %u, id %s, %zu entries\n", path.c_str(), store->version(),
                store->idHex().c_str(), store->entries().size());
    // Every block is decoded, and the playable length found as the kit load
    // would (tail trimmed at 90 dB).
    const sampler::SamplePool pool({1, 90.0f, 0});
    auto& decoder = sampler::BlockDecoder::forLoading();
    int failures = 0;
    for (const auto& e : store->entries())
    {
        float peak = 0;
        for (float p : e.blockPeaks)
            peak = p > peak ? p : peak;
        // One buffer per channel, sized for a full block and reused for each block of the entry. A
        // short last block leaves older samples behind its end, which is why the peak loop stops
        // at framesInBlock.
        std::vector<std::vector<float>> out(static_cast<std::size_t>(e.channels),
                                            std::vector<float>(static_cast<std::size_t>(e.blockFrames)));
        std::vector<float*> pointers;
        for (auto& ch : out)
            pointers.push_back(ch.data());
        float decodedPeak = 0;
        bool ok = true;
        // Stops at the first block that fails, since ok is tested before the next one is decoded.
        for (int b = 0; ok && b < e.blockCount(); ++b)
        {
            ok = decoder.decodeBlock(*store, e, b, pointers.data());
            for (int c = 0; ok && c < e.channels; ++c)
                for (int i = 0; i < e.framesInBlock(b); ++i)
                    decodedPeak =
                        std::max(decodedPeak, std::fabs(out[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)]));
        }
        int playable = 0;
        if (ok)
            playable = pool.playableFrames(*store, e, decoder);
        failures += ok ? 0 : 1;
        // The word "decodes" needs every block decoded and the loudest decoded sample exactly
        // equal to the largest stored block peak, with no tolerance.
        std::printf("  %-30s %s %d ch %2d bit%s %6.0f Hz %7d frames %3d blocks peak %.3f  %s (playable %d)\n",
                    e.name.c_str(), e.codec == 1 ? "flac" : "pcm ", e.channels, e.bitsPerSample,
                    e.isFloat ? " float" : "      ", e.sampleRate, e.frames, e.blockCount(), static_cast<double>(peak),
                    ok && decodedPeak == peak ? "decodes" : "DOES NOT DECODE", playable);
    }
    return failures == 0 ? 0 : 1;
}
// Loads every entry's head the way a kit load does (packed 24-bit heads of
// 8192 frames, tail trimmed at 90 dB) and reports what the pool counted.
int load(const std::string& path)
{
    // Declared before the pool, which is given its address, so that it is destroyed after the
    // pool.
    sampler::LoadProgress progress;
    sampler::SamplePool pool({1, 90.0f, 8192}, nullptr, &progress, &sampler::SharedSamples::process());
    const auto store = pool.samplesFile(path);
    for (const auto& e : store->entries())
    {
        // One failing sample must not end the run: the loop goes on to the next entry, and
        // failures are printed afterwards from the pool's own list.
        try
        {
            // A sample is addressed as if the store were a folder: the store's path, a slash, then
            // the entry's name.
            const auto sample = pool.getOrNote(path + "/" + e.name);
            std::printf("  %-30s %7d playable frames, head %6d frames in %zu channel(s)\n", e.name.c_str(),
                        sample->frames, sample->channels.empty() ? 0 : sample->channels[0].frames,
                        sample->channels.size());
        }
        catch (const std::exception&)
        {
        }
    }
    for (const auto& [failedPath, text] : pool.failures())
        std::printf("  failed: %s\n", text.c_str());
    std::printf("loaded %d files, %lld bytes of heads in memory\n", progress.files.load(),
                static_cast<long long>(progress.bytes.load()));
    return pool.failures().empty() ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    // Looked for before the arguments are counted, so "--help" works alone, and "store --help"
    // prints the help instead of writing a file of that name.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return usage(stdout, 0);
    if (argc < 3)
        return wrongArguments("a command and a file are needed");
    const std::string command = argv[1];
    const std::string path = argv[2];
    // The count includes the program's name: wav may have command, file and bits, which makes 4,
    // the others only command and file.
    if (argc > (command == "wav" ? 4 : 3))
        return wrongArguments("too many arguments");
    try
    {
        if (command == "store")
            return fixtures::writeFile(path, fixtures::buildStore(demoStore()).bytes) ? 0 : 1;
        if (command == "kit")
        {
            fixtures::StoreKitImage kit;
            kit.store = demoStore();
            kit.directory.members.push_back({"kit", R"({"format":"halvek-kit","name":"Demo"})", {}, {}, {}});
            // Just the four-byte tag that opens a standard MIDI file, enough for a named member
            // but not a playable groove.
            kit.directory.members.push_back({"grooves/demo.mid", "MThd", {}, {}, {}});
            return fixtures::writeFile(path, fixtures::buildStoreKit(kit)) ? 0 : 1;
        }
        if (command == "wav")
            return writeWav(path, argc > 3 ? argv[3] : "24");
        if (command == "list")
            return list(path);
        if (command == "load")
            return load(path);
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    // The joined string is a temporary that lives until the call has returned, so its c_str()
    // stays valid while the message is printed.
    return wrongArguments(("unknown command " + command).c_str());
}
