// tavu-render: renders a Standard MIDI File with a kit through the product's processor offline and writes a WAV
// file, 32-bit float unless asked for integer samples. The processor's configuration and caches live in a private
// temporary folder for the run, so the user's own are never read or changed, unless --settings names a folder to
// keep them in.
#include "platform/FileNames.h"
#include "platform/FreeMemory.h"
#include "platform/Utf8.h"
#include "tools/OfflineRender.h"
#include "tools/ToolArguments.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace
{
using halvek::tools::numberIn;

namespace fs = std::filesystem;

// Returns the status it is given, so a caller can print the text and leave main in one statement.
// Asked-for help goes to stdout with 0; a wrong command line goes to stderr with 2.
int usage(std::FILE* to, int status)
{
    std::fputs("usage: tavu-render <kit> <groove.mid> <out.wav> [--rate R] [--block N] [--all-outputs]\n"
               "                   [--format float|24|16] [--settings <folder>] [--preload FRAMES] [--stats]\n"
               "  Renders the groove with the kit through the product's processor and writes the output to a WAV\n"
               "  file. Relative paths are taken from the working folder.\n"
               "  --rate R             sample rate in Hz, 8000 to 384000 (48000)\n"
               "  --block N            block size in frames, 1 to 8192 (512)\n"
               "  --all-outputs        every output bus of the processor, not only the main pair\n"
               "  --format F           float (32-bit float, the default), 24 or 16 (integer samples)\n"
               "  --settings <folder>  keep the configuration and caches in this folder; without it they live in a\n"
               "                       temporary folder that is removed afterwards\n"
               "  --preload FRAMES     frames of each sample held in memory (16384, 32768 or 65536), 0 for whole\n"
               "                       samples; without it the configuration's own\n"
               "  --stats              after the report, what the process used: one \"key value\" a line\n",
               to);
    return status;
}

// Prints the reason above the usage text, so the user sees both, and gives main its exit status of
// 2.
int wrongArguments(const std::string& why)
{
    std::fprintf(stderr, "tavu-render: %s\n", why.c_str());
    return usage(stderr, 2);
}

// Makes a path independent of the working folder and folds "." and ".." by text alone, so the file
// need not exist yet: "out/../a.wav" in /work becomes "/work/a.wav". If the working folder cannot
// be determined, the argument is passed on as typed.
std::string absolute(const char* path)
{
    std::error_code ec;
    const auto made = fs::absolute(fs::path(path), ec);
    return ec ? std::string(path) : made.lexically_normal().string();
}

// Points the processor's configuration file, cache folder and every per-user folder into `folder`.
void useSettingsFolder(const fs::path& folder)
{
    // The last argument, 1, replaces a value inherited from the user's shell; without it the run
    // could reach the user's own folders. setenv copies the text, so the temporary paths may go
    // away.
    const auto set = [](const char* name, const fs::path& value) { ::setenv(name, value.c_str(), 1); };
    set("HALVEK_DRUMS_APP_CONFIG", folder / "config.xml");
    set("HALVEK_DRUMS_CACHE", folder / "Cache");
    set("XDG_CONFIG_HOME", folder / "config");
    set("XDG_CACHE_HOME", folder / "cache");
    set("XDG_DATA_HOME", folder / "data");
    set("XDG_DOCUMENTS_DIR", folder / "documents");
}
} // namespace

// Exit status: 0 for a finished render or help, 1 when the settings folder or the render fails, 2
// for a wrong command line. Arguments are checked in full before a folder is made, so a typing
// mistake leaves nothing on disk.
int main(int argc, char** argv)
{
    halvek::platform::keepOneHeap();
    // Help is looked for in a pass of its own, so it wins over mistakes elsewhere on the line,
    // even when it stands where an option's value would.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return usage(stdout, 0);

    halvek::tools::RenderSettings settings;
    std::vector<std::string> paths;
    std::string settingsFolder;
    bool stats = false;
    for (int i = 1; i < argc; ++i)
    {
        // An option that takes a value steps i onto it with ++i, so afterwards argv[i] is the
        // value, which the error messages quote, and the loop goes on behind it.
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--rate" || option == "--block")
        {
            if (! hasValue)
                return wrongArguments(option + " needs a value");
            const bool rate = option == "--rate";
            const auto value = rate ? numberIn(argv[++i], 8000.0, 384000.0) : numberIn(argv[++i], 1.0, 8192.0);
            // A rate may have a fraction, such as 44100.5, but a block is a count of frames: 512.5
            // lies within the range and is still refused.
            if (! value || (! rate && *value != std::floor(*value)))
                return wrongArguments(option + " " + argv[i] + " is out of range");
            if (rate)
                settings.sampleRate = *value;
            else
                settings.blockSize = (int)*value;
        }
        else if (option == "--all-outputs")
            settings.allOutputs = true;
        else if (option == "--stats")
            stats = true;
        else if (option == "--preload")
        {
            if (! hasValue)
                return wrongArguments("--preload needs a value");
            const auto value = numberIn(argv[++i], 0.0, 1048576.0);
            // Frames are counted whole, so a fraction is refused here rather than cut off by the
            // cast below.
            if (! value || *value != std::floor(*value))
                return wrongArguments(std::string("--preload ") + argv[i] + " is out of range");
            settings.preloadFrames = (int)*value;
        }
        else if (option == "--format")
        {
            if (! hasValue)
                return wrongArguments("--format needs a value");
            settings.bitsPerSample = halvek::tools::bitsOfFormat(argv[++i]);
            // A result of 0 bits marks a word that is not a known format.
            if (settings.bitsPerSample == 0)
                return wrongArguments(std::string("--format takes float, 24 or 16, not ") + argv[i]);
        }
        else if (option == "--settings")
        {
            if (! hasValue)
                return wrongArguments("--settings needs a folder");
            // Made absolute because the folder ends up in XDG variables, which are required to
            // hold absolute paths.
            settingsFolder = absolute(argv[++i]);
        }
        else if (option.starts_with("-") && option.size() > 1)
            return wrongArguments("unknown option " + option);
        else
            paths.push_back(absolute(argv[i]));
    }
    // Options may stand between the paths; only the order of the three paths themselves counts.
    if (paths.size() != 3)
        return wrongArguments("a kit, a MIDI file and a WAV file are needed");
    settings.kitPath = paths[0];
    settings.midiPath = paths[1];
    settings.wavPath = paths[2];

    // Stays empty when --settings is given. The clean-up below relies on that: only a folder made
    // by this run is ever deleted.
    fs::path privateFolder;
    if (settingsFolder.empty())
    {
        // TMPDIR is used only when it is an absolute path; unset, empty or relative values give
        // /tmp.
        const char* base = std::getenv("TMPDIR");
        std::string pattern = (fs::path(base != nullptr && *base == '/' ? base : "/tmp") / "tavu-render-XXXXXX");
        // mkdtemp writes the unique name over the six X characters in place, so from here on
        // pattern is the real folder's path.
        if (::mkdtemp(pattern.data()) == nullptr)
        {
            std::fprintf(stderr, "tavu-render: cannot make a temporary settings folder in %s\n", pattern.c_str());
            return 1;
        }
        privateFolder = pattern;
        useSettingsFolder(privateFolder);
    }
    else if (! halvek::platform::isStrictUtf8(settingsFolder))
    {
        // The program's own folders below it would be no names: its configuration would be left unwritten.
        std::fprintf(stderr, "tavu-render: the settings folder is not a readable name: %s\n",
                     halvek::platform::hexOf(settingsFolder).c_str());
        return 1;
    }
    else
        useSettingsFolder(settingsFolder);

    // Declared outside the block so that the result outlives the framework. The settings variables
    // must be set by now, before the framework and the processor start.
    halvek::tools::RenderResult result;
    {
        // The framework shuts down at the end of this block, before the private folder is removed,
        // so nothing of it still uses the files.
        const juce::ScopedJuceInitialiser_GUI framework;
        result = halvek::tools::renderOffline(settings);
    }
    if (! privateFolder.empty())
    {
        // A failed removal is passed over: it must not turn a good render into an error.
        std::error_code ignored;
        fs::remove_all(privateFolder, ignored);
    }
    // Checked only after the clean-up, so a failed render leaves no temporary folder behind
    // either.
    if (! result.ok)
    {
        std::fprintf(stderr, "tavu-render: %s\n", result.error.c_str());
        return 1;
    }
    std::printf("%s\n", halvek::tools::renderReport(settings, result).c_str());
    if (stats)
        std::printf("%s", halvek::tools::renderStats(settings, result).c_str());
    return 0;
}
