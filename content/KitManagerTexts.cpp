#include "content/KitManagerTexts.h"

#include "platform/TextHelpers.h"
#include "ui/Typefaces.h"

#include <algorithm>
#include <cmath>

namespace tavu
{
namespace
{
constexpr double mib = 1024.0 * 1024.0;
constexpr double gib = mib * 1024.0;
constexpr int tooltipLimit = 90;
constexpr int tooltipKept = 87;

// Rounds to the nearest whole number, halves to the even neighbour (the default rounding mode).
juce::int64 roundEven(double value)
{
    return static_cast<juce::int64>(std::nearbyint(value));
}
} // namespace

int percentOf(std::int64_t done, std::int64_t total)
{
    if (total < 1)
        return 0;
    const double fraction = std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
    return static_cast<int>(roundEven(fraction * 100.0));
}

juce::String progressText(const KitQueue::Status& status)
{
    juce::String doneText, totalText, unit;
    if (static_cast<double>(status.total) < gib)
    {
        doneText = juce::String(roundEven(static_cast<double>(status.done) / mib));
        totalText = juce::String(roundEven(static_cast<double>(status.total) / mib));
        unit = " MB";
    }
    else
    {
        doneText = juce::String(static_cast<double>(status.done) / gib, 2);
        totalText = juce::String(static_cast<double>(status.total) / gib, 2);
        unit = " GB";
    }
    return juce::String(percentOf(status.done, status.total)) + "%, " + doneText + " of " + totalText + unit;
}

juce::String pausedText(float fraction)
{
    const double clamped = std::clamp(static_cast<double>(fraction), 0.0, 1.0);
    return "Paused at " + juce::String(roundEven(clamped * 100.0)) + "%";
}

juce::String displayPath(const juce::File& folder)
{
    const auto full = folder.getFullPathName();
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName();
    if (home.isNotEmpty() && full.startsWith(home + juce::File::getSeparatorString()))
        return "~" + full.substring(home.length());
    return full;
}

juce::String middleEllipsis(const juce::String& text, int n)
{
    return halvek::detail::shortenMiddle(text, n, "...");
}

juce::Font panelFont(float height, bool bold)
{
    return juce::Font(bold ? halvek::mediumTypeface() : halvek::regularTypeface()).withHeight(height);
}

juce::Font folderFont()
{
    return panelFont(14.5f, false);
}

juce::String fitPath(const juce::String& text, float width)
{
    const auto font = folderFont();
    if (font.getStringWidthFloat(text) <= width)
        return text;
    for (int n = text.length() - 1; n >= 3; --n)
    {
        const auto candidate = middleEllipsis(text, n);
        if (font.getStringWidthFloat(candidate) <= width)
            return candidate;
    }
    return middleEllipsis(text, 2);
}

juce::String pathTooltip(const juce::String& path)
{
    return path.length() <= tooltipLimit ? path : middleEllipsis(path, tooltipKept);
}
} // namespace tavu
