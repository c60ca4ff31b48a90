#pragma once

#include <juce_core/juce_core.h>

// The number forms of the kit page's value texts. Roundings take halves away from zero. Pure functions.
namespace halvek::drums
{
// "+1.5", "-3", and "0" or "0.0" (never "-0") when the rounded value is 0.
juce::String signedText(double x, int decimals);
// x times 100 as a whole number followed by "%".
juce::String percentText(double x);
// Milliseconds as "0 ms", "2.3 ms", "12 ms", or from 1000 ms on in seconds, "1.2 s".
juce::String timeText(double ms);
// "-" and the infinity sign at or below floor, else signedText.
juce::String decibelText(double x, int decimals, double floor);
// The infinity sign alone.
juce::String infinityText();
} // namespace halvek::drums
