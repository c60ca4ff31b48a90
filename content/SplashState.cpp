/*
 * Advances the splash by one editor tick and judges whether a load deserves one. Once dismissed, a
 * step does nothing but fade out and close; before that it fades the buttons in and eases status
 * and progress towards their targets. The drawing side reads the fields after each step.
 */
#include "content/SplashState.h"

#include <algorithm>
#include <cmath>

namespace tavu
{
namespace
{
constexpr float fadeOutStep = 1.0f / 15.0f;
constexpr float fadeInStep = 1.0f / 30.0f;
constexpr float statusEase = 0.12f;
constexpr float statusSnap = 0.01f;
constexpr float progressEase = 0.15f;
} // namespace

juce::Rectangle<int> SplashState::statusArea(int splashWidth, int cardBottom)
{
    const auto width = static_cast<float>(splashWidth);
    return {0, cardBottom + juce::roundToInt(width * 0.018f), splashWidth, juce::roundToInt(width * 0.03f)};
}

void SplashState::step(const juce::String& status, float newProgress, int splashWidth, int cardBottom)
{
    if (dismissed)
    {
        fade -= fadeOutStep;
        // Fifteen steps of 1/15 end at zero, not at a rounding error above it.
        if (fade < fadeOutStep * 0.01f)
            fade = 0.0f;
        // Taking the minimum keeps hidden or half-faded children from brightening as the splash
        // fades.
        for (auto& child : children)
            child.alpha = std::min(child.alpha, fade);
        if (repaint)
            repaint();
        if (fade <= 0.0f && onClose)
            onClose();
        return;
    }

    if (shown)
        ++ticks;
    if (ready)
        for (const auto c : {continueButton, dontShowBox})
        {
            children[c].visible = true;
            children[c].alpha = std::min(1.0f, children[c].alpha + fadeInStep);
        }

    const bool hasStatus = status.isNotEmpty();
    if (hasStatus)
        lastStatus = status;
    const float target = hasStatus ? 1.0f : 0.0f;
    // Covers 12% of the remaining distance per tick: 0, 0.12, 0.2256. Easing alone would only
    // approach the target, so the last hundredth is snapped.
    statusVisibility += (target - statusVisibility) * statusEase;
    if (std::abs(target - statusVisibility) < statusSnap)
        statusVisibility = target;

    // Only a rise is eased: 0.2 towards 0.6 gives 0.26. A fall, or the first value after none, is
    // taken at once.
    if (newProgress < 0.0f)
        progress = -1.0f;
    else if (progress >= 0.0f && newProgress >= progress)
        progress += (newProgress - progress) * progressEase;
    else
        progress = newProgress;

    if ((statusVisibility > 0.0f || hasStatus) && repaintArea)
        repaintArea(statusArea(splashWidth, cardBottom));
}

bool splashWanted(bool kitLoading, int kitLoadState, const juce::String& focusKit,
                  const std::function<bool(const juce::String& kit)>& loadCached)
{
    if (! kitLoading)
        return false;
    if (kitLoadState != 0)
        return true;
    if (focusKit.isNotEmpty())
        return ! loadCached(focusKit);
    return true;
}
} // namespace tavu
