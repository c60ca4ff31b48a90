#pragma once

#include "kits/KitModel.h"

#include "kits/FakeKitHost.h"

#include <memory>

namespace halvek::fuzz
{
// The kit the targets read kit-bound texts against: kick, snare and hi-hat with a choke, a "GM" mapping and two
// buses and a stereo one, as a loaded kit has them.
inline std::shared_ptr<drums::KitModel> fuzzKit()
{
    using drums::PieceType;
    using drums::TriggerKind;
    auto kit = test::makeKit({{"kick", PieceType::kick}, {"snare", PieceType::snare}, {"hihat", PieceType::hihat}},
                             {{"kick", "kick"},
                              {"snare", "snare"},
                              {"hihat_closed", "hihat"},
                              {"hihat_choke", "hihat", TriggerKind::choke}});
    test::addMapping(*kit, "GM", {{"kick", {35, 36}}, {"snare", {38, 40}}, {"hihat_closed", {42}}});
    kit->buses = {{"kick", "Kick", false, 0.0f}, {"snare", "Snare", false, 0.0f}, {"room", "Room", true, 0.0f}};
    return kit;
}
} // namespace halvek::fuzz
