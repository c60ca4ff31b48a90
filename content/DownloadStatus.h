#pragma once

#include "content/ContentHost.h"

#include <juce_core/juce_core.h>

namespace tavu
{
// The editor's one-line status of kit downloads and updates: the running download with its percentage, a
// finishing or stopped one, a paused one, unseen kit updates, or a program update. progress is set to -1 and
// receives done ÷ total only while a kit downloads; address, when given, is cleared and receives the program
// update's address only when the line announces it. Empty when there is nothing to tell. Reads the queue and the
// product's memoised answers (the caller holds the product's content scope). Message thread only.
juce::String updateStatusText(ContentHost& host, float& progress, juce::String* address = nullptr);
} // namespace tavu
