#pragma once

#include "content/KitQueue.h"

#include <juce_graphics/juce_graphics.h>

// The texts of the kit manager screen that are worked out from numbers and paths. Stateless; message thread
// (fitPath measures with the editor's typeface).
namespace tavu
{
// done ÷ total as a whole percentage from 0 to 100, halves to the even neighbour; 0 when total is below 1.
int percentOf(std::int64_t done, std::int64_t total);

// "43%, 512 of 1203 MB": whole MiB below 1 GiB of total, else GiB with two decimals.
juce::String progressText(const KitQueue::Status& status);
// "Paused at 37%".
juce::String pausedText(float fraction);

// The folder's full path, starting "~" when it lies inside the user's home folder.
juce::String displayPath(const juce::File& folder);
// The first (n + 1) / 2 characters, "..." and the last n / 2 characters, with no white space next to the dots.
juce::String middleEllipsis(const juce::String& text, int n);
// The text when it fits the width in the folder row's font; else the longest middleEllipsis of it that fits.
juce::String fitPath(const juce::String& text, float width);
// The kit manager's font at a height: the editor's medium typeface when bold, else its regular one.
juce::Font panelFont(float height, bool bold);
// The folder row's font: the regular panel font at 14.5.
juce::Font folderFont();
// The width of one line in a panel font. The screen's figures are tabular (every digit as wide as the widest), so
// that a percentage or a size keeps its place as it counts.
float panelTextWidth(const juce::String& text, const juce::Font& font);
// One line in a panel font with tabular figures, placed in the area by the justification (both axes); cut with an
// ellipsis when it is too wide and shorten is set, else drawn whole.
void drawPanelText(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, const juce::Font& font,
                   juce::Colour colour, juce::Justification justification, bool shorten);
// A path as its own tooltip, shortened in the middle (44 + "..." + 43) above 90 characters.
juce::String pathTooltip(const juce::String& path);
} // namespace tavu
