// tavu-demo-kit: writes the synthesised demo kit (and a demo groove) into a folder.
//   tavu-demo-kit <parent folder> [<groove.mid>] [--large | --eight | --tiny N] [--analysis] [--raw] [--bars N]
//                 [--bpm B]
#include "engine/PiecePreparation.h"
#include "kits/KitReader.h"
#include "sampler/SamplePool.h"
#include "tools/AnalysisBlobWriter.h"
#include "tools/DemoKitWriter.h"
#include "tools/ToolArguments.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
// Hands the status back so that main can print and return in one statement: 0 on stdout for
// requested help, 2 on stderr for bad arguments.
int usage(std::FILE* to, int status)
{
    std::fputs(
        "usage: tavu-demo-kit <parent folder> [<groove.mid>] [--large | --eight | --tiny N] [--analysis] [--raw] "
        "[--bars N] [--bpm B]\n"
        "  writes the synthesised demo kit into the folder and, when named, its demo groove\n"
        "  --large     the benchmarks' large kit: 12 pieces, 8 microphones, 4 velocity layers, 4 round robins\n"
        "  --eight     the benchmarks' eight-channel kit: 12 pieces of 8 microphone channels, 4 velocity layers,\n"
        "              4 round robins, 24-bit samples, no analysis blob unless --analysis is given\n"
        "  --analysis  measures the kit's kicks, snares and toms as a load does and stores the result as the\n"
        "              kit's natural analysis blob \"<name>.hnat\", named in the kit description\n"
        "  --raw       the samples as raw PCM blocks instead of FLAC frames\n"
        "  --tiny N    instead, the benchmarks' kit of N (1 to 512) toms of one microphone and one sample each\n"
        "  --bars N    bars of the groove, 1 to 1000 (4)\n"
        "  --bpm B     tempo of the groove, 20 to 400 (120)\n",
        to);
    return status;
}

// Through a temporary file, then renamed over the target.
void writeBytes(const std::string& path, const void* data, std::size_t size)
{
    // If writing fails, the exception leaves before the rename and a file already at the path
    // keeps its old content.
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (! out)
            throw std::runtime_error(path + ": cannot write");
    }
    // The inner block has closed the stream by now, so its buffered bytes have been handed to the
    // file before it takes the final name.
    std::filesystem::rename(temporary, path);
}

// Measures the kit's natural pieces, writes the blob beside the description and names it there; returns how many
// pieces the blob holds.
std::size_t writeAnalysis(const halvek::fixtures::DemoKit& kit, const halvek::fixtures::DemoKitOptions& options)
{
    using namespace halvek;
    // Reads the kit back from disk, so writeDemoKit must have finished with this kit before.
    const auto model = drums::readKit(kit.description);
    sampler::PoolSettings settings;
    settings.storedFormat = 1;
    settings.tailTrimDb = 90.0f;
    sampler::SamplePool pool(settings);
    // The rate is the one the kit's samples were synthesised for, as writeDemoKit takes it from
    // the same options.
    const auto facts = sampler::PiecePreparation::analyse(model, pool, options.sampleRate);
    const auto blob = fixtures::BlobWriter().facts(facts).bytes;
    const std::string name = options.name + ".hnat";
    // The blob goes first: if this write fails, the description has not yet been changed to name a
    // blob that is not there.
    writeBytes(kit.folder + "/" + name, blob.data(), blob.size());

    nlohmann::json doc;
    // The temporary stream closes at the end of this statement, so the description is no longer
    // open when writeBytes renames a new file over it. The whole document is read and one member
    // set, which keeps the others.
    std::ifstream(kit.description) >> doc;
    doc["natural"] = name;
    const auto text = doc.dump(2);
    writeBytes(kit.description, text.data(), text.size());
    return facts.size();
}
} // namespace

// Reads all arguments before writing anything, so a bad command line leaves no files behind. The
// exit status is 0 for success or help, 1 when writing or analysing throws, and 2 for a usage
// error.
int main(int argc, char** argv)
{
    if (halvek::tools::asksForHelp(argc, argv))
        return usage(stdout, 0);

    std::vector<std::string> paths;
    bool large = false, eight = false, analysis = false, raw = false;
    int tiny = 0;
    halvek::tools::GrooveArguments groove;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--large")
            large = true;
        else if (arg == "--eight")
            eight = true;
        else if (arg == "--raw")
            raw = true;
        else if (arg == "--analysis")
            analysis = true;
        else if (arg == "--tiny")
        {
            // A missing value gives 0, and so does atoi for text that does not start with a
            // number, so both end in the range error below.
            tiny = i + 1 < argc ? std::atoi(argv[++i]) : 0;
            if (tiny < 1 || tiny > 512)
            {
                std::fprintf(stderr, "tavu-demo-kit: --tiny takes a piece count from 1 to 512\n");
                return usage(stderr, 2);
            }
        }
        else if (const auto taken = halvek::tools::takeGrooveArgument(argc, argv, i, groove);
                 taken != halvek::tools::Taken::no)
        {
            if (taken == halvek::tools::Taken::outOfRange)
            {
                std::fprintf(stderr, "tavu-demo-kit: %s %s is out of range\n", arg.c_str(), argv[i]);
                return usage(stderr, 2);
            }
        }
        // A folder named like an option is a mistake, not a folder to write into.
        else if (arg[0] == '-')
        {
            std::fprintf(stderr, "tavu-demo-kit: unknown option %s\n", arg.c_str());
            return usage(stderr, 2);
        }
        else
            paths.push_back(arg);
    }
    // The first path is the kit's parent folder, the second the groove file. The large and eight
    // presets exclude each other because each is a full set of options, and the tiny kit has its
    // own writer that takes none of these switches. A tiny value of 0 can only mean that the
    // option was not given, since the loop rejects it as a value.
    if (paths.empty() || paths.size() > 2 || (large && eight) || (tiny > 0 && (large || eight || analysis || raw)))
        return usage(stderr, 2);
    try
    {
        // The tiny kit still takes a groove, with the same bars and tempo options as the other
        // kits.
        if (tiny > 0)
        {
            const auto kit = halvek::fixtures::writeTinyPiecesKit(paths[0], tiny);
            std::printf("%s: %d pieces, %d microphone each, %d sample files\n", kit.description.c_str(), kit.pieces,
                        kit.microphones, kit.files);
            if (paths.size() > 1)
                std::printf("%s: %zu notes\n", paths[1].c_str(),
                            halvek::fixtures::writeDemoGroove(paths[1], groove.bars, groove.bpm).size());
            return 0;
        }
        auto options = large   ? halvek::fixtures::largeKitOptions()
                       : eight ? halvek::fixtures::eightMicKitOptions()
                               : halvek::fixtures::DemoKitOptions{};
        // Set after the preset is chosen, so --raw works with the default, large and eight kits
        // alike.
        options.packed = ! raw;
        const auto kit = halvek::fixtures::writeDemoKit(paths[0], options);
        std::printf("%s: %d pieces, %d microphones each, %d sample files\n", kit.description.c_str(), kit.pieces,
                    kit.microphones, kit.files);
        // The analysis runs while the arguments of printf are evaluated, so the line is printed
        // only once the blob and the changed description are written.
        if (analysis)
            std::printf("%s.hnat: %zu pieces analysed\n", options.name.c_str(), writeAnalysis(kit, options));
        // The groove comes last. If it cannot be written the tool returns 1, but the finished kit
        // stays in its folder.
        if (paths.size() > 1)
        {
            const auto notes = halvek::fixtures::writeDemoGroove(paths[1], groove.bars, groove.bpm);
            std::printf("%s: %zu notes\n", paths[1].c_str(), notes.size());
        }
    }
    catch (const std::exception& e)
    {
        // The writers report failure by throwing, so this one handler turns their messages into
        // exit status 1.
        std::fprintf(stderr, "tavu-demo-kit: %s\n", e.what());
        return 1;
    }
    return 0;
}
