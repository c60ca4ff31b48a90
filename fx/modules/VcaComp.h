#pragma once

#include "fx/linked/LinkedComp.h"

namespace halvek::fx
{
// "VCA 160": an RMS-sensing compressor with a continuous ratio, an "OverEasy"
// soft knee and an attack that quickens as the reduction deepens. Nothing
// after the framework's gain chain. Threads as the linked framework.
class VcaComp final : public LinkedComp<5>
{
public:
    VcaComp() : LinkedComp<5>("vca_160") {}

    void configure(Settings& settings) const override;
};
} // namespace halvek::fx
