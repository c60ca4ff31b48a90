#pragma once

#include "fx/Module.h"

#include <memory>

// One factory per module type. Each is defined next to its module and named in
// that module's catalogue entry; a type whose module is not built yet has no
// definition and its entry keeps a null factory.
namespace halvek::fx
{
std::unique_ptr<Module> makeFetComp();
std::unique_ptr<Module> makeBusComp();
std::unique_ptr<Module> makeDistComp();
std::unique_ptr<Module> makeTubeOpto();
std::unique_ptr<Module> makeSolidOpto();
std::unique_ptr<Module> makeVca160();
std::unique_ptr<Module> makeBroadcastComp();
std::unique_ptr<Module> makeDyna430();
std::unique_ptr<Module> makeThrustComp();
std::unique_ptr<Module> makeVariMu();
std::unique_ptr<Module> makeDiode609();
std::unique_ptr<Module> makePhotoComp();
std::unique_ptr<Module> makeChannelEq();
std::unique_ptr<Module> makeTransient();
std::unique_ptr<Module> makeSaturation();
std::unique_ptr<Module> makeMagneto();
std::unique_ptr<Module> makeTubeDrive();
std::unique_ptr<Module> makeValveEq();
std::unique_ptr<Module> makeFetOutput();
std::unique_ptr<Module> makeLineAmp();
std::unique_ptr<Module> makeMasterEq();
std::unique_ptr<Module> makeTape();
std::unique_ptr<Module> makeReverb();
std::unique_ptr<Module> makeIrReverb();
std::unique_ptr<Module> makeEmptySlot();
} // namespace halvek::fx
