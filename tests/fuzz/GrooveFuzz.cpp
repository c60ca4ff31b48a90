// A groove file's bytes turned into a loop of hits under the user's map, as the groove strip builds it.
#include "FuzzInput.h"
#include "FuzzKit.h"
#include "library/GrooveLoading.h"

using namespace halvek;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto kit = fuzz::fuzzKit();
    // The user's map moves the snare to 39.
    static const std::vector<drums::NoteEntry> current{{0, {36}}, {1, {39}}, {2, {42, 44}}};
    std::string error;
    const auto groove =
        drums::buildGrooveFromBytes(fuzz::text(data, size), "/grooves/Rock/Beat 1.mid", *kit, current, &error, "GM");
    fuzz::report(groove ? "read" : error);
    return 0;
}
