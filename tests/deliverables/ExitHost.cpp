// A host that exits with the plug-in still loaded, as some hosts do: the instance plays the demo kit on an audio
// thread and the host calls exit() on its message thread (this program's main thread) while the audio goes on;
// the host's own exit handler, registered before the plug-in was loaded, runs after the plug-in's statics are gone
// and keeps the process alive for a while. With "editor" the instance's editor is open (its ticks run on the host's
// thread, which is busy exiting); with "headless" it has none, so its ticks run on the plug-in's own message thread
// and go on while the process exits. Run by the timeline suite with the folders it set up (the first argument) and,
// as a third argument, the milliseconds from the editor's opening (or the kit's load) to exit() (1500 when none is
// given: with the factory kits installed the editor prepares them a few seconds after it opens); exit code 0 when
// all went well.
#include "PluginHost.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace
{
void lingerAtExit()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
}
} // namespace

int main(int argc, char** argv)
{
    using namespace halvek::test;
    if (argc < 3)
        return 2;
    usePluginFolders(juce::File(juce::String::fromUTF8(argv[1])));
    const bool withEditor = std::strcmp(argv[2], "editor") == 0;
    std::atexit(lingerAtExit);
    // A host that never winds the framework down: it calls exit() with everything alive.
    new juce::ScopedJuceInitialiser_GUI();

    auto* host = new PluginHost();
    auto created = host->create(48000.0, 256);
    if (created == nullptr || ! loadDemoKit(*created, 48000.0, 256))
    {
        std::fprintf(stderr, "the plug-in with the demo kit could not be set up\n");
        return 2;
    }
    auto* plugin = created.release();
    if (withEditor && openEditor(*plugin).release() == nullptr)
    {
        std::fprintf(stderr, "the plug-in gave no editor\n");
        return 3;
    }

    std::thread(
        [plugin]
        {
            for (int block = 0;; ++block)
            {
                render(*plugin, 256, 256,
                       block % 50 == 0 ? std::vector<Note>{{0, kickNote, 100}} : std::vector<Note>{});
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        })
        .detach();

    const int delayMs = argc > 3 ? std::atoi(argv[3]) : 1500;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
    while (std::chrono::steady_clock::now() < until)
    {
        pumpHostMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::fprintf(stderr, "exiting with the instance alive after %d ms\n", delayMs);
    std::exit(0);
}
