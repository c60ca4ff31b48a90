#pragma once

#include "skin/Skin.h"
#include "ui/ScaledSheet.h"
#include "ui/ValueHints.h"

#include <memory>

// The two looks of the kit page's value hints. Message thread only.
namespace halvek::drums::skin
{
// A sprite popup: frame 0 of the popup sheet at the given size, the text centred at its top.
HintLook sheetHintLook(std::shared_ptr<ScaledSheet> sheet, juce::Point<int> size, juce::Font font, juce::Colour colour);

// A vector pill with an arrow towards its control, measured from the text; faders use the smaller text and padding.
HintLook pillHintLook(const ValuePopup& popup, juce::ReferenceCountedObjectPtr<juce::Typeface> typeface, bool fader);

// The pill's outline for a popup rectangle on a side: a rounded rectangle with an arrow on the edge that faces the
// control (none for "over").
juce::Path pillOutline(const ValuePopup& popup, juce::Rectangle<float> area, HintSide side);
} // namespace halvek::drums::skin
