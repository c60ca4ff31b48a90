// The files other processes leave in a download folder: the queue file and a kit's request file.
#include "FuzzInput.h"
#include "content/KitDownloads.h"

using namespace halvek;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto bytes = fuzz::text(data, size);
    const auto names = tavu::KitDownloads::readQueueFile(juce::File(fuzz::scratchFile(".download-queue", bytes)));
    const auto command =
        tavu::KitDownloads::readRequestFile(juce::File(fuzz::scratchFile("Kit.hkit.part.request", bytes)));
    fuzz::report(std::to_string(names.size()) + " kits queued, request " + command.quoted().toStdString());
    return 0;
}
