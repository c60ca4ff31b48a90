#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <functional>

namespace tavu
{
// The welcome splash between two ticks: its fades, its readiness and its smoothed loading status, and the step
// the product editor runs on every tick. The splash owns one, draws from it and copies the children's visibility
// and alpha to its components after each step.
// Thread contract: message thread only.
class SplashState
{
public:
    enum Child
    {
        movie,
        messageLayer,
        continueButton,
        dontShowBox,
        closeButton,
        childCount
    };

    struct ChildState
    {
        bool visible = true;
        float alpha = 1.0f;
    };

    // The children as the splash adds them: the movie and the close button showing, the rest hidden.
    std::array<ChildState, childCount> children{
        {{true, 1.0f}, {false, 0.0f}, {false, 0.0f}, {false, 0.0f}, {true, 1.0f}}};
    bool dismissed = false;
    bool ready = false;
    bool shown = false; // set by the editor when it adds the splash
    int ticks = 0;
    float fade = 1.0f;
    juce::String lastStatus;
    float statusVisibility = 0.0f;
    float progress = -1.0f;

    // Set by the splash.
    std::function<void()> repaint;
    std::function<void(juce::Rectangle<int>)> repaintArea;
    std::function<void()> onClose;

    // One tick: fades out after a dismissal (then closes), else counts the tick, fades Continue and the tick box
    // in once ready, and smooths the status text's visibility and the progress (negative: none). splashWidth and
    // cardBottom (pixels) place the status row.
    void step(const juce::String& status, float newProgress, int splashWidth, int cardBottom);

    // The strip under the card where the status row is drawn.
    static juce::Rectangle<int> statusArea(int splashWidth, int cardBottom);
};

// The product editor's tests around the splash.
// A kit loads, or the editor's current kit page is not ready yet: the update notice waits and the splash's ready
// count starts again.
inline bool contentBusy(bool kitLoading, bool pageLoading)
{
    return kitLoading || pageLoading;
}

// Whether the load under way is slow enough for the welcome splash: none without a load; with one, while the
// drum processor reports a kit state, or while the focus kit's load-analysis cache is missing (loadCached asks
// it for a kit name), or when there is no focus kit.
bool splashWanted(bool kitLoading, int kitLoadState, const juce::String& focusKit,
                  const std::function<bool(const juce::String& kit)>& loadCached);
} // namespace tavu
