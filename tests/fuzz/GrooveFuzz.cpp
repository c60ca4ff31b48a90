// A groove file's bytes turned into a loop of hits under the user's map, as the groove strip builds it.
#include "FuzzInput.h"
#include "kits/KitModel.h"
#include "library/GrooveLoading.h"

#include "kits/FakeKitHost.h"

using namespace halvek;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using drums::PieceType;
    static const auto kit = []
    {
        auto made = test::makeKit({{"kick", PieceType::kick}, {"snare", PieceType::snare}, {"hihat", PieceType::hihat}},
                                  {{"kick", "kick"}, {"snare", "snare"}, {"hihat_closed", "hihat"}});
        test::addMapping(*made, "GM", {{"kick", {35, 36}}, {"snare", {38, 40}}, {"hihat_closed", {42}}});
        return made;
    }();
    // The user's map moves the snare to 39.
    static const std::vector<drums::NoteEntry> current{{0, {36}}, {1, {39}}, {2, {42, 44}}};
    std::string error;
    const auto groove =
        drums::buildGrooveFromBytes(fuzz::text(data, size), "/grooves/Rock/Beat 1.mid", *kit, current, &error, "GM");
    fuzz::report(groove ? "read" : error);
    return 0;
}
