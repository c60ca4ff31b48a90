// tavu-render: renders a Standard MIDI File with a kit through the product's
// processor offline and writes a WAV file, 32-bit float unless asked for integer samples.
//   tavu-render <kit description> <groove.mid> <out.wav> [--rate 48000] [--block 512] [--all-outputs]
//               [--format float|24|16]
#include "tools/OfflineRender.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf(stderr, "usage: tavu-render <kit> <groove.mid> <out.wav> [--rate R] [--block N] [--all-outputs] "
                             "[--format float|24|16]\n");
        return 2;
    }
    halvek::tools::RenderSettings settings;
    settings.kitPath = argv[1];
    settings.midiPath = argv[2];
    settings.wavPath = argv[3];
    for (int i = 4; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (option == "--rate" && i + 1 < argc)
            settings.sampleRate = std::stod(argv[++i]);
        else if (option == "--block" && i + 1 < argc)
            settings.blockSize = std::stoi(argv[++i]);
        else if (option == "--all-outputs")
            settings.allOutputs = true;
        else if (option == "--format" && i + 1 < argc)
        {
            settings.bitsPerSample = halvek::tools::bitsOfFormat(argv[++i]);
            if (settings.bitsPerSample == 0)
            {
                std::fprintf(stderr, "tavu-render: --format takes float, 24 or 16, not %s\n", argv[i]);
                return 2;
            }
        }
        else
        {
            std::fprintf(stderr, "tavu-render: unknown option %s\n", option.c_str());
            return 2;
        }
    }

    const juce::ScopedJuceInitialiser_GUI framework;
    const auto result = halvek::tools::renderOffline(settings);
    if (! result.ok)
    {
        std::fprintf(stderr, "tavu-render: %s\n", result.error.c_str());
        return 1;
    }
    std::printf("%s\n", halvek::tools::renderReport(settings, result).c_str());
    return 0;
}
