#pragma once

#include "platform/Handoff.h"

namespace halvek::fx
{
// The reverbs' hand-over of convolution engines and response tables: they take what the message thread
// publishes and give the objects they replace back through the retired ring of 16 slots.
template <typename T> using Handoff = platform::Handoff<T, 16>;
} // namespace halvek::fx
