// tavu-fuzz-seeds: writes the inputs of the fuzz targets in tests/fuzz: a seed corpus for each, made by the
// program's own writers and the fixture writers, and the regression inputs that once made a reader crash, hang
// or allocate without bound.
//   tavu-fuzz-seeds <folder>   writes <folder>/seeds/<target>/ and <folder>/regressions/<target>/
#include "mixer/InsertChains.h"
#include "mixer/KitSetups.h"
#include "mixer/MixSetup.h"
#include "mixer/Tweaks.h"
#include "platform/TreeIO.h"
#include "sampler/LoadCache.h"
#include "state/PluginState.h"
#include "tools/AiffWriter.h"
#include "tools/AnalysisBlobWriter.h"
#include "tools/DemoKitWriter.h"
#include "tools/DemoSkinWriter.h"
#include "tools/FlacWriter.h"
#include "tools/FontWriter.h"
#include "tools/KitFileWriter.h"
#include "tools/OggWriter.h"
#include "tools/PartWriter.h"
#include "tools/StoreWriter.h"
#include "tools/WavWriter.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

using namespace halvek;
namespace fs = std::filesystem;

namespace
{
int usage(std::FILE* to, int status)
{
    std::fputs("usage: tavu-fuzz-seeds <folder>\n"
               "  writes the seed corpus of every fuzz target to <folder>/seeds/<target>/ and the inputs of the\n"
               "  faults found so far to <folder>/regressions/<target>/\n",
               to);
    return status;
}

class Inputs
{
public:
    explicit Inputs(fs::path root) : base(std::move(root)) {}

    void seed(const std::string& target, const std::string& name, const std::string& bytes)
    {
        write(base / "seeds" / target / name, bytes);
    }
    void regression(const std::string& target, const std::string& name, const std::string& bytes)
    {
        write(base / "regressions" / target / name, bytes);
    }
    int written = 0;

private:
    void write(const fs::path& file, const std::string& bytes)
    {
        fs::create_directories(file.parent_path());
        if (! fixtures::writeFile(file.string(), bytes))
            throw std::runtime_error(file.string() + ": cannot write");
        ++written;
    }
    fs::path base;
};

std::string text(const juce::String& s)
{
    return s.toStdString();
}

std::string readAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string nestedArrays(int levels)
{
    return std::string((std::size_t)levels, '[') + std::string((std::size_t)levels, ']');
}

std::string nestedElements(const std::string& root, int levels)
{
    std::string out = "<" + root + ">";
    for (int i = 0; i < levels; ++i)
        out += "<e>";
    return out;
}

std::string xmlOf(const juce::ValueTree& tree)
{
    return text(platform::createXmlClassic(tree)->toString());
}

std::string binaryOf(const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream(out);
    return std::string(static_cast<const char*>(out.getData()), out.getDataSize());
}

// An audio file written by the framework's writer of the format.
std::string audioFile(juce::AudioFormat& format, double rate, int channels, int frames, int bits)
{
    juce::MemoryBlock block;
    {
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(new juce::MemoryOutputStream(block, false), rate, (unsigned)channels, bits, {}, 0));
        if (writer == nullptr)
            throw std::runtime_error("no writer for " + format.getFormatName().toStdString());
        juce::AudioBuffer<float> audio(channels, frames);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                audio.setSample(c, i, 0.5f * std::exp(-0.01f * (float)i) * (float)std::sin(0.3 * (c + 1) * i));
        writer->writeFromAudioSampleBuffer(audio, 0, frames);
    }
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

fixtures::StoreImage smallStore()
{
    fixtures::StoreImage image;
    struct Spec
    {
        const char* name;
        int codec, channels, bits, frames, blockFrames;
        bool isFloat;
    };
    const Spec specs[] = {{"Kick/Kick_01.wav", 1, 2, 24, 700, 256, false},
                          {"Snare/Snare_01.wav", 0, 1, 16, 300, 128, false},
                          {"Hat/Hat_01.wav", 1, 1, 16, 200, 4096, false},
                          {"Room/Room_01.wav", 0, 2, 32, 100, 64, true}};
    for (const auto& s : specs)
    {
        fixtures::EntrySpec entry;
        entry.name = s.name;
        entry.codec = s.codec;
        entry.bitsPerSample = s.bits;
        entry.isFloat = s.isFloat;
        entry.blockFrames = s.blockFrames;
        if (s.isFloat)
        {
            for (const auto& channel : fixtures::testTone(s.channels, s.frames, 24, 0.5))
            {
                entry.floats.emplace_back();
                for (auto v : channel)
                    entry.floats.back().push_back((float)(v / 8388608.0));
            }
        }
        else
            entry.samples = fixtures::testTone(s.channels, s.frames, s.bits, 0.8);
        image.entries.push_back(fixtures::encodeEntry(entry));
    }
    return image;
}

// A packed entry claiming 2,147,450,880 frames in 32,768 blocks, each blockBytes long except where the layout
// leaves them empty.
fixtures::StoreImage claimingStore(bool dataAtTheEndsOnly)
{
    fixtures::StoreEntryImage e;
    e.name = "Kick/claims.wav";
    e.codec = 1;
    e.blockFrames = 65535;
    e.frames = 65535 * 32768;
    e.blockPeaks.assign(32768, 0.5f);
    if (dataAtTheEndsOnly)
    {
        e.data = std::string(512 * 1024, '\x55');
        e.blockOffsets.assign(32768, 256 * 1024);
        e.blockOffsets[0] = 0;
    }
    else
    {
        e.data = std::string(16 * 32768, '\x55');
        for (std::uint32_t b = 0; b < 32768; ++b)
            e.blockOffsets.push_back(16 * b);
    }
    fixtures::StoreImage image;
    image.entries.push_back(e);
    return image;
}

void writeStores(Inputs& inputs)
{
    inputs.seed("store", "four-entries.hsamples", fixtures::buildStore(smallStore()).bytes);
    fixtures::StoreImage one;
    one.entries.push_back(smallStore().entries[1]);
    inputs.seed("store", "one-raw-entry.hsamples", fixtures::buildStore(one).bytes);
    inputs.regression("store", "fault4-frames-beyond-the-blocks.hsamples",
                      fixtures::buildStore(claimingStore(true)).bytes);
    inputs.regression("store", "fault4-frames-in-blocks-that-do-not-decode.hsamples",
                      fixtures::buildStore(claimingStore(false)).bytes);
    // Two entries of 2,147,450,880 frames of constant FLAC frames, the second claiming the first one's bytes: each
    // took seconds to decode.
    fixtures::StoreImage sharing;
    sharing.entries.push_back(fixtures::constantEntry("Kick/first.wav", 32768, 1000));
    auto second = sharing.entries.front();
    second.name = "Kick/second.wav";
    second.dataSize = second.data.size();
    second.data.clear();
    second.dataOffset = 0;
    sharing.entries.push_back(second);
    inputs.regression("store", "entries-sharing-constant-frames.hsamples", fixtures::buildStore(sharing).bytes);

    fixtures::StoreKitImage kit;
    kit.store = smallStore();
    kit.directory.members.push_back({"kit", R"({"format": "halvek-kit", "version": 1, "name": "Seed"})", {}, {}, {}});
    kit.directory.members.push_back({"grooves/demo.mid", "MThd", {}, {}, {}});
    inputs.seed("kitfile", "store-kit.hkit", fixtures::buildStoreKit(kit));
    fixtures::TrailerKitImage trailer;
    trailer.prefix = "leading bytes";
    trailer.directory.members.push_back({"kit", R"({"format": "halvek-kit"})", {}, {}, {}});
    trailer.directory.members.push_back({"skin/skin.json", "{}", {}, {}, {}});
    inputs.seed("kitfile", "trailer-kit.hkit", fixtures::buildTrailerKit(trailer));
}

void writeAudio(Inputs& inputs)
{
    inputs.seed("wav", "stereo-24.wav", fixtures::makeWav(fixtures::testTone(2, 300, 24), 48000, 24));
    inputs.seed("wav", "mono-16.wav", fixtures::makeWav(fixtures::testTone(1, 500, 16), 44100, 16));
    const auto tone = fixtures::testTone(2, 200, 24);
    std::vector<std::vector<float>> floats;
    for (const auto& channel : tone)
    {
        floats.emplace_back();
        for (auto v : channel)
            floats.back().push_back((float)(v / 8388608.0));
    }
    inputs.seed("wav", "stereo-float.wav", fixtures::makeFloatWav(floats, 48000));

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    inputs.seed("asset", "mono-48k.wav", audioFile(wav, 48000.0, 1, 400, 16));
    inputs.seed("asset", "stereo-44k.wav", audioFile(wav, 44100.0, 2, 300, 24));
    inputs.seed("asset", "true-stereo-96k.wav", audioFile(wav, 96000.0, 4, 200, 16));
    inputs.seed("asset", "stereo-22k.aiff", audioFile(aiff, 22050.0, 2, 200, 16));
    juce::FlacAudioFormat flac;
    inputs.seed("asset", "mono-48k.flac", audioFile(flac, 48000.0, 1, 400, 16));
    inputs.seed("asset", "stereo-44k-24.flac", audioFile(flac, 44100.0, 2, 300, 24));
    // A FLAC file's stream information may claim any length: four billion frames in a few hundred bytes.
    auto longFlac = audioFile(flac, 48000.0, 1, 400, 16);
    fixtures::setFlacTotalFrames(longFlac, 4000000000u);
    inputs.regression("asset", "flac-claiming-four-billion-frames.flac", longFlac);
    // Ogg Vorbis: single streams, a chain of links alike, and chains and headers a damaged file may hold.
    const auto ogg = [](int channels, int frames, int rate, int serial) {
        return fixtures::makeOggVorbis(fixtures::decayingTone(channels, frames, rate), rate, serial, "tavu-fuzz-seeds");
    };
    inputs.seed("asset", "mono-44k.ogg", ogg(1, 3000, 44100, 1));
    inputs.seed("asset", "stereo-48k.ogg", ogg(2, 2000, 48000, 2));
    inputs.seed("asset", "chained-stereo-links.ogg", ogg(2, 1500, 48000, 3) + ogg(2, 1500, 48000, 4));
    // The second link's channels were copied with the first link's count.
    inputs.regression("asset", "fault1-chained-stereo-then-mono.ogg", ogg(2, 3000, 48000, 5) + ogg(1, 3000, 48000, 6));
    inputs.regression("asset", "chained-rates-differ.ogg", ogg(1, 3000, 48000, 7) + ogg(1, 3000, 22050, 8));
    // Damaged headers, their pages sealed again so that the decoder reads them.
    const auto damaged = [](std::string stream, std::size_t at, const std::string& bytes)
    {
        stream.replace(at, bytes.size(), bytes);
        fixtures::resealOggPages(stream);
        return stream;
    };
    const auto first = ogg(2, 3000, 48000, 9);
    const auto second = ogg(2, 3000, 48000, 10);
    // The identification header starts 28 bytes into the first page; its channel count is 11 bytes into it.
    inputs.regression("asset", "damaged-ogg-no-channels.ogg", damaged(first, 28 + 11, std::string(1, '\0')));
    inputs.regression("asset", "damaged-ogg-setup-header.ogg", damaged(first, 28 + 30 + 40, std::string(64, '\xA5')));
    inputs.regression("asset", "damaged-ogg-second-link-headers.ogg",
                      first + damaged(second, 28 + 30 + 40, std::string(64, '\xA5')));
    inputs.regression("asset", "damaged-ogg-cut-in-the-headers.ogg", first.substr(0, 28 + 30 + 60));
    // About a hundred bytes whose stream information claims 758,934 Hz and as many frames as such a file can hold:
    // converting them to 44.1 kHz took seconds.
    auto fastFlac = fixtures::makeFlac(fixtures::decayingTone(1, 16, 48000.0), 48000.0);
    fixtures::setFlacSampleRate(fastFlac, 758934);
    fixtures::setFlacTotalFrames(fastFlac, fastFlac.size() / 11 * 65535);
    inputs.regression("asset", "fault4-flac-claiming-758934-hz.flac", fastFlac);
    // The framework's reader never returns from a frame wider than its buffer, and reads on for any length.
    inputs.regression("asset", "fault5-4609-channels.aiff",
                      fixtures::buildAiff({.channels = 4609, .frames = 0x7fffffff, .soundChunk = false}));
    // Twenty seconds at 12 Hz, up-sampled to the engine's rate, cost as much as twenty seconds of real audio.
    inputs.regression("asset", "fault5-odd-rate.aiff",
                      fixtures::buildAiff({.channels = 4, .frames = 240, .bits = 8, .rate = 12, .dataBytes = 960}));
    // The framework's WAV reader lays out a speaker per channel as it reads the header, and hundreds of channels
    // take it past the speaker kinds there are.
    fixtures::WavImage wide;
    wide.chunks = {fixtures::fmtChunk(1, 300, 48000, 16, true), {"data", std::string(1200, '\0'), std::nullopt}};
    inputs.regression("asset", "fuzzed-wav-of-300-channels.wav", fixtures::buildWav(wide));
    // It also allocates what a metadata chunk claims before reading it.
    fixtures::WavImage claiming;
    claiming.chunks = {fixtures::fmtChunk(1, 2, 48000, 16), {"smpl", std::string(60, '\0'), 0x71000000u}};
    inputs.regression("asset", "fuzzed-wav-loop-chunk-claiming-1.9-GB.wav", fixtures::buildWav(claiming));
    // The framework's reader walks a category chunk's records past its end.
    inputs.regression("asset", "fuzzed-aiff-category-chunk-ending-inside-a-record.aiff",
                      fixtures::buildAiff({.channels = 2,
                                           .frames = 4,
                                           .dataBytes = 16,
                                           .category = std::string(4, '\0') + "Drums" + std::string(45, '\0') + "Ac"}));
    inputs.regression(
        "asset", "fuzzed-aiff-instrument-chunk-claiming-1.1-GB.aiff",
        fixtures::buildAiff({.channels = 2, .frames = 4, .dataBytes = 16, .instrumentClaim = 0x43500000u}));
}

void writeKitTexts(Inputs& inputs, const fs::path& scratch)
{
    auto small = fixtures::smallKitOptions("Seed", 0.02);
    const auto kit = fixtures::writeDemoKit(scratch.string(), small);
    const auto description = readAll(kit.description);
    const std::string edits =
        R"({"format": "halvek-kit-edits", "edits": {"pieces": [{"id": "kick", "name": "Big kick"}]}})";
    inputs.seed("kitjson", "demo-kit", description);
    inputs.seed("kitjson", "demo-kit-with-edits", description + std::string(1, '\0') + edits);
    inputs.seed("json", "demo-kit", description);
    // As many pieces: read in one pass and refused before any piece is read.
    std::string pieces = R"({"format": "halvek-kit", "version": 1, "name": "Many", "pieces": [{})";
    for (int i = 1; i < 300000; ++i)
        pieces += ",{}";
    inputs.regression("kitjson", "three-hundred-thousand-pieces", pieces + "]}");
    inputs.regression("kitjson", "fault3-nested-100000-deep",
                      R"({"format": "halvek-kit", "pieces": )" + nestedArrays(100000) + "}");
    inputs.regression("kitjson", "fault3-edits-nested-100000-deep",
                      description + std::string(1, '\0') + R"({"format": "halvek-kit-edits", "edits": )" +
                          nestedArrays(100000) + "}");

    const auto groove = scratch / "groove.mid";
    fixtures::writeDemoGroove(groove.string(), 2, 120.0);
    inputs.seed("midi", "demo-groove.mid", readAll(groove));

    inputs.seed("drummap", "map.hmap",
                R"({"format": "halvek-drum-map", "version": 1, "name": "Mine", "hihatCC": 4, )"
                R"("notes": {"kick": [36], "snare": [38, 40], "hihat_closed": [42]}})");
    inputs.seed("drummap", "map.nka", "%notes\n36\n-1\n38\n40\n42\n-1\n-1\n-1\n");
    inputs.seed("drummap", "map-text", "kick=36\nsnare=38,40\nhihat_closed=42\nhihat_choke=-\n");

    fixtures::BlobWriter blob;
    blob.header(2).entry("kick/Rock", 42, 55.5, 2).entry("snare/Rock", 7, 180.0, 1);
    inputs.seed("natural", "two-pieces", std::string(blob.bytes.begin(), blob.bytes.end()));
}

void writeMixerTexts(Inputs& inputs)
{
    drums::InsertChains chains;
    drums::Insert tape;
    tape.uid = 1234567890123LL;
    tape.type = "tape";
    tape.params = {{"drive", 0.25f}};
    drums::Insert reverb;
    reverb.uid = 7;
    reverb.type = "reverb";
    reverb.bypass = true;
    reverb.assets = {{"ir", "hall.wav#1"}};
    chains["master"] = {tape, reverb};
    chains["bus:kick"] = {};
    const auto chainsText = text(drums::chainToJson(chains));

    drums::AssetStore store;
    juce::WavAudioFormat wav;
    const auto ir = audioFile(wav, 44100.0, 2, 64, 16);
    store.assets["hall.wav#1"] = {"hall.wav", juce::MemoryBlock(ir.data(), ir.size())};
    const auto assetsText = text(drums::writeEmbeddedAssets(store, {"hall.wav#1"}));
    inputs.seed("insertchain", "chains", chainsText);
    inputs.seed("insertchain", "chains-and-assets", chainsText + std::string(1, '\0') + assetsText);
    inputs.seed("json", "chains", chainsText);

    const auto mix = drums::parseMixSetup(
        R"({"Mixed": {"master": {"volume": -3.5}, "buses": {"kick": {"volume": 2, "mute": true, )"
        R"("sends": {"room": {"level": -6, "pre": 1}}}}, "pieces": {"snare": {"pan": 0.5}}, )"
        R"("mics": {"snare.top": -3}, "inserts": )" +
        juce::String(chainsText) + R"(}, "setup": {"piece:snare.pitch": 0.5, "bus:kick.volume": -3}})");
    const auto mixText = text(drums::mixSetupText(mix));
    drums::KitSetups setups;
    setups.kits["Seed"] = mix;
    setups.presets["Seed"] = "user:Seed/Warm";
    drums::TweaksData tweaks;
    tweaks.trims["snare_hit"] = 5.5f;
    tweaks.curves["snare"] = {12, true};
    tweaks.stems["snare.top"] = {-3.5f, true, 0.25f};
    tweaks.stage["kick"] = {0.25f, -0.5f};
    inputs.seed("mixsetup", "mix", mixText);
    inputs.seed("mixsetup", "kit-setups", text(drums::writeKitSetups(setups)));
    inputs.seed("mixsetup", "tweaks", text(drums::Tweaks::toJson(tweaks)));
    inputs.seed("json", "mix", mixText);

    // The framework's reader recursed once per level, and overflowed a signed integer on 19-20 digits.
    const auto deep = nestedArrays(100000);
    inputs.regression("insertchain", "fault3-nested-100000-deep", R"({"master": )" + deep + "}");
    inputs.regression("mixsetup", "fault3-nested-100000-deep", R"({"Mixed": )" + deep + "}");
    inputs.regression("json", "fault3-nested-100000-deep", deep);
    inputs.regression(
        "insertchain", "fault6-twenty-digit-integer",
        R"({"master": [{"uid": 12345678901234567890, "type": "tape", "version": 99999999999999999999}]})");
    inputs.regression(
        "mixsetup", "fault6-twenty-digit-integer",
        R"({"Mixed": {"mics": {"kick.in": -12345678901234567890}}, "setup": {"bus:kick.volume": 1e400}})");
    inputs.regression("json", "fault6-twenty-digit-integer", "[12345678901234567890, -99999999999999999999]");
    // The parser with a callback rescanned the array after every value: these took twenty seconds.
    std::string empties = "[{}";
    for (int i = 1; i < 300000; ++i)
        empties += ",{}";
    inputs.regression("json", "three-hundred-thousand-empty-objects", empties + "]");
    // The framework's object looks each member up among those before it: 80,000 members took 2 s.
    {
        std::string members = "{";
        for (int i = 0; i < 80000; ++i)
            members += (i == 0 ? "\"m" : ",\"m") + std::to_string(i) + "\":1";
        inputs.regression("json", "fault7-80000-members", members + "}");
    }
}

// Bytes followed by the trailer the framework's VST3 wrapper writes after the plug-in's own state and reads back
// from the end: a zero size, the private data's size (64 bits, little-endian) and "JUCEPrivateData". The wrapper
// subtracts the size without a check, so a size the bytes cannot hold made it hand the plug-in more bytes than
// exist.
std::string withWrapperTrailer(const std::string& bytes, std::uint64_t privateDataSize)
{
    std::string out = bytes + std::string(8, '\0');
    for (int i = 0; i < 8; ++i)
        out += (char)((privateDataSize >> (8 * i)) & 0xFF);
    return out + "JUCEPrivateData";
}

// The private-data size that makes the wrapper's subtraction hand the plug-in `told` bytes of these.
std::uint64_t sizeTelling(const std::string& bytes, std::uint64_t told)
{
    return (std::uint64_t)bytes.size() - told; // wraps as the wrapper's subtraction does
}

void writeVst3States(Inputs& inputs, const std::string& session)
{
    inputs.seed("vst3state", "session-as-the-wrapper-saves-it", withWrapperTrailer(session, 0));
    inputs.seed("vst3state", "session-without-a-trailer", session);

    // A session cut short whose first value claims 80 MiB: told 82 MiB, the session reader walked 80 MiB past the
    // 49 bytes that exist (SIGSEGV in release).
    juce::MemoryOutputStream cut;
    cut.writeString("TAVU_DRUMS_SESSION");
    cut.writeCompressedInt(1);
    cut.writeString("mix");
    cut.writeCompressedInt(80 << 20);
    cut.writeByte(5); // a text value
    cut.write("{\"Mixed\": {\"mi", 14);
    const std::string claim(static_cast<const char*>(cut.getData()), cut.getDataSize());
    inputs.regression("vst3state", "fault2-told-82-MiB-of-49-bytes",
                      withWrapperTrailer(claim, sizeTelling(claim, 82u << 20)));
    inputs.regression(
        "vst3state", "fault2-told-one-byte-past-a-cut-session",
        withWrapperTrailer(session.substr(0, session.size() / 2), sizeTelling(session, session.size() / 2 + 1)));
    // Sizes that wrap the subtraction past zero, and that reach past the start of the bytes.
    inputs.regression("vst3state", "trailer-size-all-ones", withWrapperTrailer(session, ~std::uint64_t{0}));
    inputs.regression("vst3state", "trailer-size-two-to-the-63", withWrapperTrailer(session, std::uint64_t{1} << 63));
    inputs.regression("vst3state", "trailer-size-of-the-whole-blob", withWrapperTrailer(session, session.size() + 31));
    inputs.regression("vst3state", "trailer-alone-telling-its-own-size", withWrapperTrailer({}, 31));
    // The mark's place holding overlong and cut-off UTF-8, which the wrapper decoded as text.
    inputs.regression("vst3state", "overlong-utf8-where-the-mark-stands",
                      session + std::string(8, '\0') +
                          std::string("\xC0\x80\xC0\x80\xE0\x80\x80\xF0\x80\x80\x80\xC0\x80\xC0\xF4"));
}

// Texts the program may hold and must read back as it wrote them: each control character in a folder's name, and
// other awkward names.
void writeRoundTripTexts(Inputs& inputs)
{
    for (int c = 1; c < 0x20; ++c)
    {
        char name[32];
        std::snprintf(name, sizeof(name), "control-%02x", c);
        inputs.seed("roundtrip", name, "/kits/Dr" + std::string(1, (char)c) + "ms/Demo/Demo.json");
    }
    inputs.seed("roundtrip", "quotes-angles-ampersands", "/kits/Drums & \"Kits\" <new> 'old'");
    inputs.seed("roundtrip", "a-reference-written-out", "/kits/&#1;&amp;");
    inputs.seed("roundtrip", "non-characters", "/kits/a\xEF\xBF\xBE b\xEF\xBF\xBF");
    inputs.seed("roundtrip", "emoji-and-accents", "/kits/Caf\xC3\xA9 \xF0\x9F\xA5\x81");
    inputs.seed("roundtrip", "latin-1-bytes", "/kits/Caf\xE9");
    // A kit played from a folder named with U+0001 was written into config.xml as "&#1;", and the whole
    // configuration was refused and replaced by the defaults at the next start.
    inputs.regression("roundtrip", "fault3-folder-named-with-u0001", "/home/someone/Drums/Dr\x01ms/Demo/Demo.json");
    // A lone surrogate, as a device or a host names it, was written as "&#55296;" and refused with the whole file.
    inputs.regression("roundtrip", "fault4-lone-surrogates",
                      "/kits/A\xED\xA0\x80"
                      "B\xED\xBF\xBF\xF0\x9F\xA5\x81\x01");
}

void writeStateFiles(Inputs& inputs)
{
    drums::PluginState state("TAVU_DRUMS");
    state.kitName.set("Seed");
    state.kitPath.set("/kits/Seed/Seed.json");
    state.lane.set("a lane");
    state.mix.set(R"({"Mixed": {"mics": {"kick.in": -3}}})");
    state.inserts.set(R"({"master": [{"uid": 1, "type": "tape"}]})");
    state.tweaks.set(R"({"trims": {"snare_hit": 2.5}})");
    state.otherMixes.set(R"({"version": 1, "live": "Mixed", "kits": {}})");
    juce::MemoryBlock session;
    state.writeSession(session);
    const std::string sessionBytes(static_cast<const char*>(session.getData()), session.getSize());
    inputs.seed("session", "session", sessionBytes);

    writeVst3States(inputs, sessionBytes);

    // The same session with the mix 100,000 levels deep.
    auto tree = platform::readTreeChecked(session.getData(), session.getSize());
    tree.getChildWithName("SLOT_FIELDS").setProperty("mix", juce::String(nestedArrays(100000)), nullptr);
    inputs.regression("session", "fault3-mix-nested-100000-deep", binaryOf(tree));
    // The framework's reader looks each property up among those before it: 80,000 in one tree took 2 s.
    {
        auto many = platform::readTreeChecked(session.getData(), session.getSize());
        auto global = many.getChildWithName("GLOBAL");
        for (int i = 0; i < 80000; ++i)
            global.setProperty("p" + juce::String(i), 1, nullptr);
        inputs.regression("session", "fault4-80000-properties", binaryOf(many));
    }

    juce::ValueTree preset("HALVEK_PRESET");
    preset.setProperty("formatVersion", 1, nullptr);
    preset.setProperty("product", "TAVU_DRUMS", nullptr);
    preset.setProperty("pluginVersion", "1.1.1", nullptr);
    juce::ValueTree meta("META");
    meta.setProperty("author", "Seeds", nullptr);
    preset.appendChild(meta, nullptr);
    auto body = state.writePreset();
    preset.appendChild(body, nullptr);
    inputs.seed("preset", "preset.tdpreset", xmlOf(preset));
    inputs.seed("preset", "preset-binary.tdpreset", binaryOf(preset));
    inputs.seed("xml", "preset.tdpreset", xmlOf(preset));
    // A preset whose "mix" holds JSON 100,000 levels deep was accepted by the preset reader.
    body.getChildWithName("FIELDS").setProperty("mix", juce::String(nestedArrays(100000)), nullptr);
    inputs.regression("preset", "fault3-mix-nested-100000-deep", xmlOf(preset));
    // About 100 bytes whose declaration inside an element kept the framework's parser looping and growing.
    inputs.regression("preset", "fault1-declaration-inside-an-element",
                      "<HALVEK_PRESET product=\"TAVU_DRUMS\"><?xml version=\"1.0\"?>text<TAVU_DRUMS_PRESET/>"
                      "</HALVEK_PRESET>");
    inputs.regression("preset", "fault3-elements-nested-5000-deep", nestedElements("HALVEK_PRESET", 5000));

    juce::ValueTree config("APPCONFIG");
    config.setProperty("kitFolders", "/kits\n/more kits", nullptr);
    config.setProperty("keysZoom", 3, nullptr);
    config.setProperty("tempo", 97.5, nullptr);
    inputs.seed("config", "config.xml", xmlOf(config));
    inputs.seed("xml", "config.xml", xmlOf(config));
    inputs.regression("config", "fault1-declaration-inside-the-element",
                      "<APPCONFIG keysZoom=\"3\"><?xml version=\"1.0\"?>text</APPCONFIG>");
    // Four bytes with a byte that is no UTF-8: the framework's parser read past its buffer.
    inputs.regression("config", "fault2-invalid-utf8", std::string("<.\xFA\n", 4));
    inputs.regression("config", "fault3-elements-nested-5000-deep", nestedElements("APPCONFIG", 5000));
    inputs.regression("xml", "fault1-declaration-inside-an-element", "<A><?xml version=\"1.0\"?>text</A>");
    inputs.regression("xml", "fault2-invalid-utf8", std::string("<.\xFA\n", 4));
    inputs.regression("xml", "fault3-elements-nested-5000-deep", nestedElements("A", 5000));
    // Children and attributes were added by walking those before them: 160,000 children took 30 s, 40,000
    // attributes of one element 9 s.
    {
        std::string children = "<R>", attributes = "<A";
        for (int i = 0; i < 160000; ++i)
            children += "<V/>";
        for (int i = 0; i < 40000; ++i)
            attributes += " a" + std::to_string(i) + "=\"\"";
        inputs.regression("xml", "fault4-160000-children", children + "</R>");
        inputs.regression("xml", "fault4-40000-attributes", attributes + "/>");
    }

    juce::ValueTree library("HALVEK_LIBRARY");
    library.setProperty("default", "user:Seed/Warm", nullptr);
    juce::ValueTree entry("PRESET");
    entry.setProperty("id", "user:Seed/Warm", nullptr);
    entry.setProperty("kit", "Seed", nullptr);
    library.appendChild(entry, nullptr);
    inputs.seed("xml", "library.xml", xmlOf(library));
    juce::ValueTree notices("HALVEK_NOTICES");
    juce::ValueTree shown("SHOWN");
    shown.setProperty("key", "update-1.2", nullptr);
    notices.appendChild(shown, nullptr);
    inputs.seed("xml", "notices.xml", xmlOf(notices));
}

void writeLoadCache(Inputs& inputs, const fs::path& scratch)
{
    const auto file = scratch / "seed.cache";
    drums::LoadCache cache(file.string());
    cache.put("/kits/Seed/Kick.wav", {1000, 1700000000, 48000.0, 400, 2, 24, false, 44});
    cache.put("/kits/Seed/Snare.wav", {2000, 1700000001, 44100.0, 900, 1, 32, true, 80});
    if (! cache.save())
        throw std::runtime_error(file.string() + ": cannot write");
    inputs.seed("loadcache", "two-entries.cache", readAll(file));
}
std::string bytesOf(const juce::MemoryBlock& block)
{
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

std::string encoded(juce::ImageFileFormat& format, const juce::Image& image)
{
    juce::MemoryOutputStream out;
    if (! format.writeImageToStream(image, out))
        throw std::runtime_error("cannot encode a picture as " + format.getFormatName().toStdString());
    return bytesOf(out.getMemoryBlock());
}

// The bytes with every bit of a stride of them flipped in turn, one copy per flip, and cut copies.
void damagedCopies(Inputs& inputs, const std::string& target, const std::string& name, const std::string& bytes,
                   const std::vector<std::size_t>& flips, const std::vector<std::size_t>& cuts)
{
    for (const auto at : flips)
        if (at < bytes.size())
        {
            auto flipped = bytes;
            flipped[at] = static_cast<char>(flipped[at] ^ 0x10);
            inputs.seed(target, name + "-flip" + std::to_string(at), flipped);
        }
    for (const auto size : cuts)
        if (size < bytes.size())
            inputs.seed(target, name + "-cut" + std::to_string(size), bytes.substr(0, size));
}

// Skins as kit makers write them, with their includes; the pictures and fonts they name.
void writeSkinInputs(Inputs& inputs, const fs::path& scratch)
{
    const auto demo = fixtures::writeDemoSkin((scratch / "DemoKit").string());
    const std::string zero(1, '\0');
    inputs.seed("skin", "demo", demo.description);
    inputs.seed(
        "skin", "includes",
        R"({"format":"halvek-skin","canvas":[300,200],"scale":2,"include":["parts.json","../../Shared/shared.json"],
"images":{"bg":{"file":"bg.png"},"knob":{"file":"../../Shared/knob.png","frames":16,"horizontal":true}},
"style":{"font":"font.ttf","menuText":"#ffd0d0d0","valuePopup":{"arrow":[6,3],"radius":2}},
"vars":{"ui.tab":"a"},
"pages":[{"id":"main","background":[{"image":"bg"},{"image":"bg","visibleWhen":"ui.tab==b","offset":[0,10]}],
 "elements":[{"type":"filmstrip","image":"knob","bind":"setting:doubleKickSpeed","at":[10,10]},
  {"type":"repeat","list":"buses","x":[0,40],"pitch":[40,0],"template":[{"type":"button","image":"knob","bind":"bus:${id}.mute","at":[0,60]}]},
  {"type":"meter","style":"bar","size":[4,40],"meter":"bus:kick","range":[-40,0]},
  {"type":"text","source":"version","rect":[0,180,100,16]},{"type":"hitbox","rect":[0,0,5,5],"set":"ui.tab=b"}]}],
"overlay":[{"type":"button","text":"Go","rect":[200,0,40,20],"action":"learn"}]})" +
            zero + R"({"images":{"part":{"file":"part.png","frames":2}},"anything":[1,2,3]})" + zero +
            R"({"images":{"shared":{"file":"knob.png"}}})");
    inputs.seed("skin", "framework-dialect",
                "\xEF\xBB\xBF{\"format\": 'ignored', \"format\": 'halvek-skin', \"canvas\": [10, 10,],\n"
                "\"vars\": {\"ui.a\": \"tab\there\", \"ui.b\": - 5,},\n\"pages\": [{\"id\": 'main',},],}");
    inputs.regression("skin", "nested-100000-deep",
                      R"({"format":"halvek-skin","x":)" + nestedArrays(100000) + "}" + zero + nestedArrays(100000));
    inputs.regression("skin", "integer-and-exponent-overflow",
                      R"({"canvas":[12345678901234567890, 1e99999999999], "scale": -99999999999999999999})");
    // Text that is not UTF-8 after a byte order mark: the framework's string operations wrote past their buffer.
    // Each include was read as often as it was listed: this one loaded for most of a minute.
    std::string includes;
    for (int i = 0; i < 10000; ++i)
        includes += (i == 0 ? "\"" : ",\"") + std::string("skin.json\"");
    inputs.regression("skin", "includes-itself-ten-thousand-times",
                      R"({"format":"halvek-skin","canvas":[300,200],"pages":[{"id":"main"}],"include":[)" + includes +
                          "]}");
    inputs.regression("skin", "bom-and-invalid-utf8", "\xEF\xBB\xBF{\"\x80ormat\": 'x'}");
    inputs.regression("skin", "minus-at-the-end", "{\"canvas\": [-" + zero + "[-" + zero + "{\"a\": -  ");
    // The framework's object looks each member up among those before it: 80,000 members took 2 s.
    {
        std::string members = "{\"format\": \"halvek-skin\"";
        for (int i = 0; i < 80000; ++i)
            members += ", \"m" + std::to_string(i) + "\": 1";
        inputs.regression("skin", "fault-80000-members", members + "}");
    }

    // Pictures: whole ones of each kind the encoders write, then cut and bit-flipped copies.
    juce::Image picture(juce::Image::ARGB, 24, 16, true, juce::SoftwareImageType());
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x)
            picture.setPixelAt(
                x, y, juce::Colour((juce::uint8)(x * 10), (juce::uint8)(y * 15), 90, (juce::uint8)(x * y % 256)));
    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;
    const auto pngBytes = encoded(png, picture);
    const auto opaquePng = encoded(png, picture.convertedToFormat(juce::Image::RGB));
    jpeg.setQuality(0.8f);
    const auto jpegBytes = encoded(jpeg, picture.convertedToFormat(juce::Image::RGB));
    inputs.seed("skinart", "rgba.png", pngBytes);
    inputs.seed("skinart", "rgb.png", opaquePng);
    inputs.seed("skinart", "photo.jpg", jpegBytes);
    damagedCopies(inputs, "skinart", "rgba.png", pngBytes, {12, 20, 30, 45, 60, 90, 120}, {8, 33, 40, 70, 120});
    damagedCopies(inputs, "skinart", "photo.jpg", jpegBytes, {3, 20, 100, 200, 400, 600},
                  {2, 20, 200, jpegBytes.size() / 2, jpegBytes.size() - 2});
    inputs.seed("skinart", "one-pixel.gif",
                std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00"
                            "\x01\x00\x00\x02\x02\x44\x01\x00;",
                            35));
    inputs.seed("skinart", "text.png", "not a picture\n");
    // A PNG whose chunk after the header claims almost 2 GiB (the framework's reader spun on it for minutes), and
    // one whose header claims 20000 x 20000 pixels.
    inputs.regression("skinart", "huge-chunk.png",
                      pngBytes.substr(0, 33) + std::string("\x7f\xff\xff\xf0tEXtxy", 10) + std::string(152, 'x'));
    auto giant = pngBytes;
    for (const std::size_t at : {16u, 20u})
        giant.replace(at, 4, std::string("\x00\x00\x4e\x20", 4));
    inputs.regression("skinart", "claims-20000-square.png", giant);

    // Fonts: a sound one, broken ones, and text named as a font.
    const auto font = fixtures::buildTrueType(fixtures::blockFont());
    inputs.seed("skinfont", "block.ttf", font);
    auto flat = fixtures::blockFont();
    flat.ascender = flat.descender = 0;
    inputs.seed("skinfont", "no-height.ttf", fixtures::buildTrueType(flat));
    auto unmapped = fixtures::blockFont();
    unmapped.characterMap = false;
    inputs.seed("skinfont", "no-cmap.ttf", fixtures::buildTrueType(unmapped));
    auto far = fixtures::blockFont();
    far.unitsPerEm = 16;
    far.ascender = 20;
    far.descender = -4;
    far.characters[U'x'].contours = {{{0, 0}, {30000, 30000}, {30000, 0}}};
    inputs.seed("skinfont", "far-outline.ttf", fixtures::buildTrueType(far));
    // A missing-character box ten heights wide: clipping it made the framework copy between overlapping rows.
    auto wide = fixtures::blockFont();
    wide.missing.contours = {{{50, 0}, {50, 700}, {550, 700}, {10278, 0}}};
    inputs.regression("skinfont", "wide-missing-box.ttf", fixtures::buildTrueType(wide));
    inputs.seed("skinfont", "text.ttf", "11 bytes...");
    damagedCopies(inputs, "skinfont", "block.ttf", font, {4, 13, 40, 60, 150, 200, 300, 500, 800},
                  {12, 100, font.size() / 2});
}

// What the content store and the news feed bring from outside, and what the download folder holds.
void writeContentFiles(Inputs& inputs)
{
    const std::string parts = R"([{"id": ")" + std::string(64, 'a') + R"(", "bytes": 100}, {"id": ")" +
                              std::string(64, 'b') + R"(", "bytes": 50}])";
    inputs.seed("manifest", "manifest.json",
                R"({"format": 2, "store": "../parts", "newer": {"version": 3, "label": "1.2", )"
                R"("url": "https://halvek.example/tavu"}, "kits": [{"name": "Studio", "file": "Studio.hkit", )"
                R"("label": "2.1", "version": 24, "parts": )" +
                    parts + R"(}, {"name": "Jazz", "file": "Jazz.hkit", "parts": )" + parts + "}]}");

    inputs.seed("parts", "one-entry.hpart", fixtures::simplePart("Kick", 300, 1).bytes);
    fixtures::PartImage described;
    described.entries.push_back(smallStore().entries[1]);
    described.blocks.push_back({"kit", R"({"format": "halvek-kit", "name": "Parts"})", {}, {}});
    described.blocks.push_back({"content.json", R"({"version": 24})", {}, {}});
    inputs.seed("parts", "entry-and-kit-description.hpart", fixtures::buildPart(described).bytes);

    inputs.seed("queue", "queue", "Studio\r\nJazz\r\n  Rock  \r\n\r\nStudio");
    inputs.seed("queue", "request", "cancel");
    // One byte that starts a sequence of five: the text read past the bytes it was given.
    inputs.regression("queue", "fault4-one-byte-0xfb", "\xFB");
    // A request cut at 256 bytes inside a character.
    inputs.regression("queue", "request-cut-inside-a-character", std::string(255, 'a') + "\xC3\xA9 pause");

    const std::string campaign =
        R"({"id": "spring", "title": "Spring kits", "url": "https://halvek.example/spring", "products": ["tavu-drums"],)"
        R"( "menu": {"text": "New kits", "url": "https://halvek.example/kits", "dot": true}, "priority": 2,)"
        R"( "start": "2024-03-01T00:00:00Z", "colors": {"from": "#12ab3F", "accent": "#ffffff"}})";
    const std::string feed = R"({"version": 1, "campaigns": [)" + campaign + "]}";
    inputs.seed("news", "feed.json", feed);
    inputs.seed("news", "response.html", "<html><body>HALVEK_NEWS_BEGIN " + feed + " HALVEK_NEWS_END</body></html>");
    juce::MemoryOutputStream packed;
    {
        juce::GZIPCompressorOutputStream zip(packed, 9);
        zip.writeText(juce::String(feed), false, false, nullptr);
    }
    inputs.seed("news", "news.dat", std::string(static_cast<const char*>(packed.getData()), packed.getDataSize()));
    // 38 bytes of overlong forms after the begin marker, which the framework's check lets through and its strings
    // then copy past the end of the room they made for the characters.
    inputs.regression(
        "news", "fault2-overlong-utf8-after-the-marker",
        "HALVEK_NEWS_BEGIN \xF0\x80\x80\xAF\xF0\x80\x80\xAF\xF0\x80\x80\xAF\xF0\x80\x80\xAF\xF0\x80\x80\xAF");
    inputs.regression(
        "news", "surrogate-in-a-title",
        R"({"version": 1, "campaigns": [{"id": "a", "title": "\xED\xA0\x80", "url": "https://a.example"}]})");

    inputs.seed("content", "content.json", R"({"version": 24, "label": "24.1"})");
    inputs.seed("content", "kit-files", "DorvGroove=/kits/DorvGroove.hkit\nDorvGrande = /kits/DorvGrande.hkit\n");
    inputs.seed("content", "kit-content", "DorvGroove\t/kits/DorvGroove.hkit\t1000\t1700000000000\t24\t0\t24.1\n");
}

// An "HMV1" movie: frame count, frames per second, width and height, then each frame's length and image.
std::string movie(const std::vector<juce::Image>& frames, juce::ImageFileFormat& format, std::uint32_t width,
                  std::uint32_t height)
{
    juce::MemoryOutputStream out;
    out.write("HMV1", 4);
    for (const auto v : {(std::uint32_t)frames.size(), 12u, width, height})
        out.writeInt((int)v);
    for (const auto& image : frames)
    {
        juce::MemoryOutputStream encoded;
        format.writeImageToStream(image, encoded);
        out.writeInt((int)encoded.getDataSize());
        out << encoded;
    }
    return std::string(static_cast<const char*>(out.getData()), out.getDataSize());
}

// Files of the product and the standalone program: the welcome movie, a palette and the settings file.
void writeProductFiles(Inputs& inputs, const fs::path& scratch)
{
    std::vector<juce::Image> frames;
    for (int i = 0; i < 3; ++i)
    {
        juce::Image image(juce::Image::RGB, 16, 9, false);
        image.clear(image.getBounds(), juce::Colour::fromHSV((float)i / 3.0f, 0.8f, 0.6f, 1.0f));
        frames.push_back(image);
    }
    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;
    inputs.seed("movie", "three-png-frames.hmovie", movie(frames, png, 16, 9));
    inputs.seed("movie", "two-jpeg-frames.hmovie", movie({frames[0], frames[1]}, jpeg, 16, 9));

    inputs.seed(
        "palette", "palette.json",
        R"({"menu": "#101214", "text": "#e6e8eb", "border": "#2a2d31", "accent": "#e2a93b", "hover": "#ffffff"})");

    drums::PluginState state("TAVU_DRUMS");
    state.kitName.set("Seed");
    juce::MemoryBlock session;
    state.writeSession(session);
    const auto settingsFile = juce::File(juce::String((scratch / "Tavu Drums.settings").string()));
    {
        juce::PropertiesFile::Options options;
        options.applicationName = "Tavu Drums";
        options.filenameSuffix = ".settings";
        juce::PropertiesFile settings(settingsFile, options);
        juce::XmlElement setup("DEVICESETUP");
        setup.setAttribute("deviceType", "Fake");
        setup.setAttribute("audioOutputDeviceName", "Fake Device");
        setup.setAttribute("audioInputDeviceName", "Fake Device");
        setup.setAttribute("audioDeviceRate", 48000.0);
        setup.setAttribute("audioDeviceBufferSize", 128);
        setup.setAttribute("audioDeviceInChans", "11");
        setup.setAttribute("audioDeviceOutChans", "11110011");
        setup.createNewChildElement("MIDIINPUT")->setAttribute("identifier", "keys-1");
        settings.setValue("audioSetup", &setup);
        settings.setValue("shouldMuteInput", false);
        settings.setValue("filterState", session.toBase64Encoding());
        settings.setValue("midiInputs", "chosen");
        settings.setValue("mainOutputs", "2,3");
        if (! settings.save())
            throw std::runtime_error(settingsFile.getFullPathName().toStdString() + ": cannot write");
    }
    inputs.seed("settings", "Tavu Drums.settings", readAll(settingsFile.getFullPathName().toStdString()));
    // The framework's properties file looped on a declaration inside the document, read past its buffer on bytes
    // that are no UTF-8, overflowed the stack on deep elements, read past the bytes of its binary form, and its
    // holder threw on a state of negative size.
    inputs.regression("settings", "fault3-declaration-inside-the-document",
                      R"(<PROPERTIES><VALUE name="midiInputs" val="all"/><?xml version="1.0"?>text</PROPERTIES>)");
    inputs.regression("settings", "fault3-invalid-utf8", std::string("<.\xFA\n", 4));
    inputs.regression("settings", "fault3-elements-nested-60000-deep", nestedElements("PROPERTIES", 60000));
    inputs.regression("settings", "fault3-binary-form-with-an-unterminated-value",
                      std::string("PROP\x01\x00\x00\x00"
                                  "filterState\0\xFB",
                                  21));
    inputs.regression("settings", "fault3-filter-state-of-negative-size",
                      R"(<PROPERTIES><VALUE name="filterState" val="-1.AAAAAAAA"/></PROPERTIES>)");
    // Found by fuzzing: the framework writes an element that follows text with a null line end as it reads the value.
    inputs.regression("settings", "fuzzed-device-setup-mixing-text-and-elements",
                      R"(<PROPERTIES><VALUE name="audioSetup"><DEVICESETUP deviceType="Fake">x<MIDIINPUT )"
                      R"(identifier="a" enabled="1"/></DEVICESETUP></VALUE></PROPERTIES>)");
    // The framework's properties file looks each value up among those before it: 40,000 took 4 s.
    {
        std::string values = "<PROPERTIES>";
        for (int i = 0; i < 40000; ++i)
            values += "<VALUE name=\"v" + std::to_string(i) + "\" val=\"1\"/>";
        inputs.regression("settings", "fault4-40000-values", values + "</PROPERTIES>");
    }
    inputs.regression(
        "settings", "device-setup-text-with-a-declaration-inside",
        R"(<PROPERTIES><VALUE name="audioSetup" val="&lt;DEVICESETUP&gt;&lt;?xml version=&quot;1.0&quot;?&gt;)"
        R"(x&lt;/DEVICESETUP&gt;"/></PROPERTIES>)");
}

// The bytes a value takes in memory.
template <typename T> std::string rawBytes(const T& value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// A WAV file behind the facts a load cache keeps of it, in the layout the sample pool target reads.
std::string cachedFacts(double rate, std::int32_t frames, std::int32_t channels, std::int32_t bits, bool isFloat,
                        std::int64_t dataOffset, const std::string& wav)
{
    const std::uint8_t floatFlag = isFloat ? 1 : 0;
    return rawBytes(rate) + rawBytes(frames) + rawBytes(channels) + rawBytes(bits) + rawBytes(floatFlag) +
           rawBytes(dataOffset) + wav;
}

// Texts and files the kit page, the mixer, the groove strip, the kit list and the sample pool read.
void writeKitPageFiles(Inputs& inputs, const fs::path& scratch)
{
    inputs.seed("routing", "Mine.routing", "master.output=out:2\nbus:kick.output=mono:3\nbus:snare.output=5\n");

    const auto groove = scratch / "groove.mid";
    fixtures::writeDemoGroove(groove.string(), 2, 96.0);
    inputs.seed("groove", "demo-groove.mid", readAll(groove));

    inputs.seed("legacymix", "legacy-mix",
                R"({"master": 0.5, "bus2Vol": 0.25, "bus1Mute": 0.7, "bus2Solo": 1, "bus2Send1Pre": 1, )"
                R"("piece1Pan": 0.3, "piece1Pitch": -2.5, "bus2Out": 3, "return1Out": 2})");

    auto small = fixtures::smallKitOptions("Header", 0.02);
    const auto kit = fixtures::writeDemoKit((scratch / "header-kit").string(), small);
    inputs.seed("kitheader", "demo-kit.json", readAll(kit.description));
    inputs.seed("kitheader", "custom-kit.json", R"({"format": "halvek-custom-kit", "name": "Mine", "base": "Seed"})");
    fixtures::TrailerKitImage packed;
    packed.directory.members.push_back({"kit", R"({"format": "halvek-kit", "name": "Packed"})", {}, {}, {}});
    inputs.seed("kitheader", "kit-file.hkit", fixtures::buildTrailerKit(packed));

    const auto wav = fixtures::makeWav(fixtures::testTone(2, 500, 16), 48000, 16);
    inputs.seed("samplepool", "facts-as-the-file-holds-them", cachedFacts(48000.0, 500, 2, 16, false, 44, wav));
    inputs.seed("samplepool", "facts-of-a-longer-file", cachedFacts(48000.0, 5000, 2, 16, false, 44, wav));
    // The head lies in the file, the frames after it run past its end.
    inputs.seed("samplepool", "facts-past-the-file", cachedFacts(48000.0, 400, 2, 16, false, 1000, wav));
}

// Names a kit maker's zip from another system, or one made on purpose, leaves in the folders the program lists, one
// name a line: the overlong form once wrote past a string's buffer, the lone FF and FF 61 62 63 AF sent the
// framework's path clean-up round for ever.
void writeNames(Inputs& inputs)
{
    inputs.seed("names", "plain-names",
                "Kick\nSnare Top\nDorv Grande\n\xC3\xA9t\xC3\xA9 \xF0\x9F\xA5\x81\n~home\n.hidden\n");
    inputs.regression("names", "overlong-zero", "Kick \xC0\x80" + std::string(200, 'A') + ".wav\nKick\n");
    inputs.regression("names", "stray-bytes", "Tom \x80\nSnare \xBF\xBF\nHat \xED\xA0\x80\nRide \xE2\x82\n");
    inputs.regression("names", "lone-ff", "\xFF\nKick\n");
    inputs.regression("names", "ff-61-62-63-af",
                      "\xFF"
                      "abc\xAF\nKick\n");
    inputs.regression("names", "control-characters", "Control \x01 kit\nTab\tname\n\x1F\x7F\n");
}
} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return usage(stdout, 0);
    if (argc != 2 || argv[1][0] == '-')
        return usage(stderr, 2);
    const juce::ScopedJuceInitialiser_GUI framework;
    try
    {
        const fs::path root = fs::absolute(argv[1]);
        Inputs inputs(root);
        const auto scratch = root / "scratch";
        fs::create_directories(scratch);
        writeStores(inputs);
        writeAudio(inputs);
        writeKitTexts(inputs, scratch);
        writeMixerTexts(inputs);
        writeStateFiles(inputs);
        writeRoundTripTexts(inputs);
        writeLoadCache(inputs, scratch);
        writeSkinInputs(inputs, scratch);
        writeContentFiles(inputs);
        writeProductFiles(inputs, scratch);
        writeKitPageFiles(inputs, scratch);
        writeNames(inputs);
        fs::remove_all(scratch);
        std::printf("%s: %d inputs\n", root.c_str(), inputs.written);
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "tavu-fuzz-seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
