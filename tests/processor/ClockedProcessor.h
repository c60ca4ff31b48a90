#pragma once

#include "processor/DrumProcessor.h"
#include "product/TavuProcessor.h"

#include <utility>

namespace halvek::test
{
// A drum processor on a hand-driven clock (milliseconds).
class ClockedProcessor : public drums::DrumProcessor
{
public:
    explicit ClockedProcessor(drums::DrumProduct product = drums::tavuProduct()) : DrumProcessor(std::move(product)) {}
    double clock = 1000.0;

protected:
    double nowMs() const override { return clock; }
};
} // namespace halvek::test
