// The second process of the download tests, sharing the named locks and the
// download folder with the test that starts it.
//
//   tavu-downloads-peer hold-lock <key> <release file>
//       takes the named lock, prints "locked" (or "busy" and ends), and holds
//       it until the release file exists (at most 60 s).
//   tavu-downloads-peer queue <manifest address> <folder> <kit> <status|cancel|pause>
//       runs a download queue on the folder, prints what it sees of the kit
//       ("state=<n> busy=<0|1> active=<0|1>"), then acts and prints "done".
//   tavu-downloads-peer download <manifest address> <folder> <kit>
//       runs a download queue on the folder, asks for the kit (prints "requested" or the refusal) and polls until
//       it is installed (at most 60 s); then prints "state=<n> paused=<0|1> ran=<0|1>": whether the kit was ever
//       shown paused here, and whether this process ever ran its download.
#include "content/KitDownloads.h"
#include "platform/NamedLock.h"

#include <juce_core/juce_core.h>

#include <cstdio>
#include <iostream>

namespace
{
int holdLock(const juce::String& key, const juce::File& release)
{
    halvek::platform::NamedLock lock(key.toStdString());
    if (! lock.tryEnter())
    {
        std::cout << "busy" << std::endl;
        return 0;
    }
    std::cout << "locked" << std::endl;
    for (int waited = 0; waited < 60000 && ! release.existsAsFile(); waited += 10)
        juce::Thread::sleep(10);
    return 0;
}

int runQueue(const juce::String& address, const juce::File& folder, const juce::String& kit, const juce::String& action)
{
    tavu::KitDownloads queue(juce::URL(address), folder, 24);
    for (int waited = 0; waited < 20000 && queue.state() == 1; waited += 10)
        juce::Thread::sleep(10);
    queue.poll();
    const auto progress = queue.progressOf(kit);
    std::cout << "state=" << static_cast<int>(progress.state) << " busy=" << (queue.isBusy(kit) ? 1 : 0)
              << " active=" << (queue.isActive(kit) ? 1 : 0) << std::endl;
    if (action == "cancel")
        queue.cancel(kit);
    else if (action == "pause")
        queue.pause(kit);
    std::cout << "done" << std::endl;
    return 0;
}

int runDownload(const juce::String& address, const juce::File& folder, const juce::String& kit)
{
    using State = tavu::KitDownloads::Download::State;
    tavu::KitDownloads queue(juce::URL(address), folder, 24);
    for (int waited = 0; waited < 20000 && queue.state() == 1; waited += 10)
        juce::Thread::sleep(10);
    queue.poll();
    const auto refusal = queue.request(kit);
    std::cout << (refusal.isEmpty() ? juce::String("requested") : refusal) << std::endl;
    bool paused = false, ran = false;
    auto state = State::Idle;
    for (int waited = 0; waited < 60000; waited += 10)
    {
        queue.poll();
        state = queue.progressOf(kit).state;
        paused = paused || state == State::Stopped || (queue.isBusy(kit) && state == State::Idle);
        ran = ran || queue.isActive(kit);
        if (state == State::Installed)
            break;
        juce::Thread::sleep(10);
    }
    std::cout << "state=" << static_cast<int>(state) << " paused=" << (paused ? 1 : 0) << " ran=" << (ran ? 1 : 0)
              << std::endl;
    return 0;
}

int usage(std::ostream& to, int status)
{
    to << "usage: tavu-downloads-peer hold-lock <key> <release file>\n"
          "       tavu-downloads-peer queue <manifest address> <folder> <kit> <status|cancel|pause>\n"
          "       tavu-downloads-peer download <manifest address> <folder> <kit>"
       << std::endl;
    return status;
}
} // namespace

int main(int argc, char** argv)
{
    const juce::StringArray args(argv + 1, argc - 1);
    if (args.contains("--help") || args.contains("-h"))
        return usage(std::cout, 0);
    if (args.size() == 3 && args[0] == "hold-lock")
        return holdLock(args[1], juce::File(args[2]));
    if (args.size() == 5 && args[0] == "queue" && juce::StringArray{"status", "cancel", "pause"}.contains(args[4]))
        return runQueue(args[1], juce::File(args[2]), args[3], args[4]);
    if (args.size() == 4 && args[0] == "download")
        return runDownload(args[1], juce::File(args[2]), args[3]);
    return usage(std::cerr, 2);
}
