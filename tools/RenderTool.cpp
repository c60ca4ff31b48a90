// tavu-render: renders a Standard MIDI File with a kit through the product's
// processor offline and writes a WAV file.
//   tavu-render <kit description> <groove.mid> <out.wav> [--rate 48000] [--block 512] [--all-outputs]
#include "tools/OfflineRender.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf(stderr,
                     "usage: tavu-render <kit> <groove.mid> <out.wav> [--rate R] [--block N] [--all-outputs]\n");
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
    const double audioSeconds = (double)result.frames / settings.sampleRate;
    std::printf(
        "%s: %d notes, %.2f s of audio in %d channels, peak %.1f dBFS, rendered in %.2f s (%.0fx real time)%s\n",
        settings.wavPath.c_str(), result.notes, audioSeconds, result.channels,
        result.peak > 0.0f ? 20.0 * std::log10(result.peak) : -144.0, result.seconds,
        result.seconds > 0.0 ? audioSeconds / result.seconds : 0.0,
        ! result.kitReady    ? " (the kit did not become ready: silence)"
        : result.voices == 0 ? " (no voice played)"
                             : "");
    return 0;
}
