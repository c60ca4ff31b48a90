// The tools as a user runs them: their own processes, in a working folder of the test's.
#include "platform/FileNames.h"
#include "sampler/SamplesFile.h"
#include "support/TempDir.h"
#include "tools/DemoKitWriter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace halvek::test
{
namespace
{
namespace fs = std::filesystem;

struct Run
{
    int status = -1;
    std::string out, err;
};

std::string quoted(const std::string& text)
{
    std::string q = "'";
    for (const char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string contents(const fs::path& file)
{
    std::ifstream in(file);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Runs the tool with the arguments in the folder; the status is the exit code.
Run run(const fs::path& folder, const std::string& tool, const std::string& arguments)
{
    const auto out = folder / ".out", err = folder / ".err";
    const auto command = "cd " + quoted(folder.string()) + " && " + quoted(tool) + " " + arguments + " >" +
                         quoted(out.string()) + " 2>" + quoted(err.string());
    const int raw = std::system(command.c_str());
    Run result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = contents(out);
    result.err = contents(err);
    fs::remove(out);
    fs::remove(err);
    return result;
}

const std::string fixturesTool = TAVU_TOOL_FIXTURES;
const std::string demoKitTool = TAVU_TOOL_DEMO_KIT;
const std::string factoryKitsTool = TAVU_TOOL_FACTORY_KITS;
const std::string renderTool = TAVU_TOOL_RENDER;
const std::string downloadsPeer = TAVU_TOOL_DOWNLOADS_PEER;

// Files below a folder, by path relative to it.
std::vector<std::string> filesBelow(const fs::path& folder)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); ! ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file())
            found.push_back(fs::relative(it->path(), folder).string());
    return found;
}
} // namespace

TEST(ToolCommands, HelpIsUsageAndAWrongArgumentIsUsageWithStatusTwo)
{
    TempDir dir;
    struct Case
    {
        std::string tool, arguments;
        int status;
    };
    const Case cases[] = {
        {fixturesTool, "--help", 0},
        {fixturesTool, "wav out.wav --help", 0},
        {fixturesTool, "", 2},
        {fixturesTool, "shred out.wav", 2},
        {fixturesTool, "wav out.wav 12", 2},
        {fixturesTool, "store a.hsamples b.hsamples", 2},
        {demoKitTool, "--help", 0},
        {demoKitTool, "-h", 0},
        {demoKitTool, "", 2},
        {demoKitTool, "--folder kits", 2},
        {demoKitTool, "a b c", 2},
        {demoKitTool, "kits --bars 0", 2},
        {demoKitTool, "kits --bpm fast", 2},
        {demoKitTool, "kits --large --eight", 2},
        {factoryKitsTool, "--help", 0},
        {factoryKitsTool, "", 2},
        {factoryKitsTool, "--folder kits", 2},
        {factoryKitsTool, "kits a.mid b.mid", 2},
        {factoryKitsTool, "kits a.mid --bars 2.5", 2},
        {factoryKitsTool, "kits a.mid --bpm 10", 2},
        {renderTool, "--help", 0},
        {renderTool, "kit.json groove.mid out.wav --help", 0},
        {renderTool, "kit.json groove.mid", 2},
        {renderTool, "kit.json groove.mid out.wav --rate fast", 2},
        {renderTool, "kit.json groove.mid out.wav --rate 1", 2},
        {renderTool, "kit.json groove.mid out.wav --block 0", 2},
        {renderTool, "kit.json groove.mid out.wav --loud", 2},
        {renderTool, "kit.json groove.mid out.wav --settings", 2},
        {renderTool, "kit.json groove.mid out.wav --preload -1", 2},
        {renderTool, "kit.json groove.mid out.wav --preload", 2},
        {downloadsPeer, "--help", 0},
        {downloadsPeer, "hold-lock", 2},
        {downloadsPeer, "queue a b c explode", 2},
    };
    for (const auto& c : cases)
    {
        const auto name = fs::path(c.tool).filename().string() + " " + c.arguments;
        const auto result = run(dir.path(), c.tool, c.arguments);
        EXPECT_EQ(result.status, c.status) << name;
        // The usage goes where the user looks: to the output when asked for, with the error otherwise.
        const auto usage = "usage: " + fs::path(c.tool).filename().string();
        if (c.status == 0)
            EXPECT_EQ(result.out.rfind(usage, 0), 0u) << name << "\n" << result.out;
        else
            EXPECT_NE(result.err.find(usage), std::string::npos) << name << "\n" << result.err;
    }
    // Nothing was written by any of them; "--help" is no folder to put a kit into.
    EXPECT_EQ(filesBelow(dir.path()), std::vector<std::string>{});
}

TEST(ToolCommands, TheFloatFixtureWriterWritesAFloatWav)
{
    TempDir dir;
    const auto result = run(dir.path(), fixturesTool, "wav tone.wav float");
    ASSERT_EQ(result.status, 0) << result.err;
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader(
        format.createReaderFor(new juce::FileInputStream(juce::File(dir.file("tone.wav"))), true));
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(reader->usesFloatingPointData);
    EXPECT_EQ(reader->numChannels, 2u);
    EXPECT_EQ(reader->lengthInSamples, 4800);
    juce::AudioBuffer<float> audio(2, 4800);
    reader->read(&audio, 0, 4800, 0, true, true);
    EXPECT_GT(audio.getMagnitude(0, 4800), 0.1f);
    EXPECT_LE(audio.getMagnitude(0, 4800), 1.0f);
}

// The demo kit's samples are FLAC frames, or raw PCM blocks when asked for.
TEST(ToolCommands, TheDemoKitToolWritesRawSamplesWhenAskedTo)
{
    TempDir dir;
    for (const auto& [arguments, codec] : {std::pair<std::string, int>{"flac", 1}, {"raw --raw", 0}})
    {
        const auto result = run(dir.path(), demoKitTool, arguments);
        ASSERT_EQ(result.status, 0) << arguments << "\n" << result.err;
        const auto folder = dir.path() / arguments.substr(0, arguments.find(' ')) / "Tavu Demo";
        const auto store = halvek::sampler::SamplesFile::open((folder / "Tavu Demo.hsamples").string());
        ASSERT_FALSE(store->entries().empty());
        for (const auto& entry : store->entries())
            ASSERT_EQ(entry.codec, codec) << arguments << ": " << entry.name;
    }
}

// The benchmarks' kit of tiny pieces: as many toms as asked, each of one microphone and one sample, which the
// render tool loads and plays; a count beyond the pieces a kit may hold is refused.
TEST(ToolCommands, TheDemoKitToolWritesTheKitOfTinyPieces)
{
    TempDir dir;
    auto result = run(dir.path(), demoKitTool, "tiny groove.mid --tiny 40");
    ASSERT_EQ(result.status, 0) << result.err;
    const auto folder = dir.path() / "tiny" / "Tavu Tiny Pieces";
    const auto store = halvek::sampler::SamplesFile::open((folder / "Tavu Tiny Pieces.hsamples").string());
    EXPECT_EQ(store->entries().size(), 40u);
    result = run(dir.path(), renderTool, "\"tiny/Tavu Tiny Pieces/Tavu Tiny Pieces.json\" groove.mid out.wav");
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out.find("peak -inf"), std::string::npos) << result.out;

    for (const char* arguments : {"more --tiny 513", "none --tiny 0", "large --tiny 4 --large"})
        EXPECT_EQ(run(dir.path(), demoKitTool, arguments).status, 2) << arguments;
}

TEST(ToolCommands, RenderTakesRelativePathsAndKeepsToItsOwnSettings)
{
    TempDir dir;
    auto small = fixtures::smallKitOptions("Small", 0.1);
    fixtures::writeDemoKit(dir.path().string(), small);
    fixtures::writeDemoGroove(dir.file("groove.mid"), 1, 120.0);
    // The user's own folders, as the test run's private root gives them.
    const fs::path home = std::getenv("HOME");
    const auto before = filesBelow(home);

    auto result = run(dir.path(), renderTool, "Small/Small.json groove.mid out/groove.wav --block 256");
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("wall-clock time"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("processor time"), std::string::npos) << result.out;
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "out/groove.wav"));
    EXPECT_EQ(filesBelow(home), before);

    // Asked to, it keeps its configuration in the folder given, where it remembers the kit.
    result = run(dir.path(), renderTool, "Small/Small.json groove.mid again.wav --settings kept");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(contents(dir.path() / "kept/config.xml").find("lastKit"), std::string::npos);
    EXPECT_EQ(filesBelow(home), before);

    // With --stats it adds what the process used, one "key value" a line after the report.
    result = run(dir.path(), renderTool, "Small/Small.json groove.mid stats.wav --preload 0 --stats");
    ASSERT_EQ(result.status, 0) << result.err;
    for (const char* key : {"\nready_wall_s ", "\nready_cpu_s ", "\nloaded_cpu_s ", "\nrender_cpu_all_per_audio_s ",
                            "\nrender_cpu_main_per_audio_s ", "\npeak_rss_play_mib ", "\nheads_mib ", "\noutput_mib "})
        EXPECT_NE(result.out.find(key), std::string::npos) << key << " in " << result.out;
}

TEST(ToolCommands, RenderFailsLoudlyWhenTheKitNeverBecomesReady)
{
    TempDir dir;
    fixtures::writeDemoGroove(dir.file("groove.mid"), 1, 120.0);
    ASSERT_TRUE(juce::File(dir.file("Broken.json")).replaceWithText("{\"format\": \"halvek-kit\", "));

    struct Case
    {
        const char* kit;
        const char* reason;
    };
    const Case cases[] = {
        {"Broken.json", "the kit did not become ready: "},
        {"Missing.json", "the kit did not become ready: "},
    };
    for (const auto& c : cases)
    {
        const auto result = run(dir.path(), renderTool, std::string(c.kit) + " groove.mid out.wav");
        EXPECT_EQ(result.status, 1) << c.kit;
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << c.kit << ": " << result.err;
        EXPECT_NE(result.err.find(c.kit), std::string::npos) << c.kit << ": " << result.err;
        EXPECT_FALSE(fs::exists(dir.path() / "out.wav")) << c.kit;
    }
}

// A kit whose sample store was cut short (its index claims more bytes than the file holds) loads with every sample
// unreadable: the program plays on and says so, and a bounce fails saying so instead of writing silence with 0.
TEST(ToolCommands, RenderFailsSayingSoWhenTheKitsStoreIsCutShort)
{
    TempDir dir;
    const auto kit = fixtures::writeDemoKit(dir.path().string(), fixtures::smallKitOptions("Small", 0.1));
    fixtures::writeDemoGroove(dir.file("groove.mid"), 1, 120.0);
    fs::resize_file(kit.store, fs::file_size(kit.store) / 2);
    const auto result = run(dir.path(), renderTool, "Small/Small.json groove.mid out.wav");
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_NE(result.err.find("samples are missing or cannot be read"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Kick"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(dir.path() / "out.wav"));
}

// Paths whose bytes are no text, as a zip from another system leaves them: each is refused saying which, in hex,
// and a kit whose folders hold such names beside its own renders as any other.
TEST(ToolCommands, RenderRefusesPathsThatAreNoNamesAndPlaysAKitBesideThem)
{
    TempDir dir;
    const auto kit = fixtures::writeDemoKit(dir.path().string(), fixtures::smallKitOptions("Small", 0.1));
    fixtures::writeDemoGroove(dir.file("groove.mid"), 1, 120.0);
    const std::string badNames[] = {"\xC0\x80"
                                    "AAA",
                                    "\xFF"
                                    "abc\xAF",
                                    "x\x80y"};
    for (const auto& bad : badNames)
        for (const auto& folder : {fs::path(kit.folder), fs::path(kit.folder) / "grooves"})
        {
            fs::create_directories(folder / bad);
            std::ofstream(folder / (bad + ".wav")) << "RIFF";
            std::ofstream(folder / (bad + ".mid")) << "MThd";
        }
    const auto ok = run(dir.path(), renderTool, "Small/Small.json groove.mid beside.wav");
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "beside.wav"));

    struct Case
    {
        const char* what;
        std::string kit, groove, out, extra;
        std::string reason; // followed by the path's bytes in hex
    };
    for (const auto& bad : badNames)
    {
        fs::create_directories(dir.path() / bad);
        const Case cases[] = {
            {"the kit", bad + "/Small.json", "groove.mid", "out.wav", "", "the kit path"},
            {"the groove", "Small/Small.json", bad + ".mid", "out.wav", "", "the groove path"},
            {"the output", "Small/Small.json", "groove.mid", bad + ".wav", "", "the output path"},
            {"the settings folder", "Small/Small.json", "groove.mid", "out.wav", " --settings " + quoted(bad),
             "the settings folder"},
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(c.what) + " named " + halvek::platform::hexOf(bad));
            const auto result =
                run(dir.path(), renderTool, quoted(c.kit) + " " + quoted(c.groove) + " " + quoted(c.out) + c.extra);
            EXPECT_EQ(result.status, 1) << result.err;
            EXPECT_NE(result.err.find(c.reason + " is not a readable name: "), std::string::npos) << result.err;
            EXPECT_NE(result.err.find(halvek::platform::hexOf(bad)), std::string::npos) << result.err;
            EXPECT_FALSE(fs::exists(dir.path() / "out.wav"));
        }
    }
}

// Short of memory, a render either plays every note as it does with memory to spare or fails saying so: it never
// exits with 0 and a groove with silent or thinner notes. Address space limits do not mix with the sanitizers'
// shadow memory, so the case runs in plain builds only.
TEST(ToolCommands, RenderShortOfMemorySoundsEveryNoteOrFailsSayingSo)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "address space limits and sanitizers do not mix";
#endif
    TempDir dir;
    auto large = fixtures::largeKitOptions();
    large.name = "Large";
    fixtures::writeDemoKit(dir.path().string(), large);
    fixtures::writeDemoGroove(dir.file("groove.mid"), 2, 120.0);
    auto result = run(dir.path(), renderTool, "Large/Large.json groove.mid whole.wav");
    ASSERT_EQ(result.status, 0) << result.err;
    const auto whole = contents(dir.path() / "whole.wav");

    int failed = 0;
    for (const char* limitKb : {"629146", "1048576", "2097152"})
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            SCOPED_TRACE(std::string("ulimit -v ") + limitKb + ", run " + std::to_string(attempt));
            fs::remove(dir.path() / "short.wav");
            result = run(dir.path(), "sh",
                         std::string("-c ") + quoted(std::string("ulimit -v ") + limitKb + " && exec " +
                                                     quoted(renderTool) + " Large/Large.json groove.mid short.wav"));
            if (result.status == 0)
            {
                EXPECT_TRUE(contents(dir.path() / "short.wav") == whole) << "a render that differs exited with 0";
                continue;
            }
            ++failed;
            EXPECT_EQ(result.status, 1) << result.err;
            EXPECT_NE(result.err.find("memory"), std::string::npos) << result.err;
        }
    RecordProperty("failedRuns", failed);
}
} // namespace halvek::test
