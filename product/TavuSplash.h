#pragma once

#include "content/SplashState.h"
#include "ui/FrameMovie.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tavu
{
// The installed welcome movie: "HALVEK_WELCOME_MOVIE" when set, else "welcome.hmovie" in the product's shared
// data folder.
juce::File welcomeMovieFile();

// The welcome splash laid over the whole product editor: a veil with a rounded card that plays the welcome movie
// (mapped read-only from its file), a close cross, and, once the kit is ready, a "CONTINUE" button and a "Don't
// show next time" box; under the card a thin progress bar and the loading status. Dismissed by its buttons or
// Escape, it fades out and then calls onClose. The card's soft shadow is blurred on a worker thread per layout.
// Thread contract: message thread, except the shadow worker, which touches only its own copies and the result
// slot under the splash's lock; it is joined before the splash goes.
class TavuSplash : public juce::Component, private juce::AsyncUpdater
{
public:
    enum Mode
    {
        firstLoad = 1 // while the first kit loads
    };

    class ContinueButton : public juce::Button
    {
    public:
        ContinueButton();
        void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
    };

    class DontShowBox : public juce::Button
    {
    public:
        DontShowBox();
        void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
    };

    class CloseButton : public juce::Button
    {
    public:
        CloseButton();
        void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
    };

    TavuSplash(Mode mode, const juce::File& movieFile);
    // Joins the shadow worker, then drops a pending shadow result.
    ~TavuSplash() override;

    TavuSplash(const TavuSplash&) = delete;
    TavuSplash& operator=(const TavuSplash&) = delete;

    // Set by the editor.
    std::function<void()> onClose;
    std::function<void(bool)> onDontShow;
    std::function<void(juce::Graphics&)> paintOver;

    // The movie has frames and a size.
    bool hasMovie() const;
    // Stops the movie on its frame and lets clicks through to the editor while the splash fades out.
    void dismiss();
    // One tick of the editor: fades, readiness and the loading status (progress negative for none).
    void step(const juce::String& status, float progress);
    void setReady() { fades.ready = true; }
    void markShown() { fades.shown = true; }
    bool isDismissed() const { return fades.dismissed; }
    bool isReady() const { return fades.ready; }
    const SplashState& state() const { return fades; }
    Mode splashMode() const { return mode; }

    void paint(juce::Graphics& g) override;
    void resized() override;
    bool keyPressed(const juce::KeyPress& key) override;

    halvek::FrameMovie& movie() { return *film; }
    ContinueButton& continueButton() { return continueBtn; }
    DontShowBox& dontShowBox() { return dontShow; }
    CloseButton& closeButton() { return closeBtn; }
    juce::Rectangle<int> card() const { return cardArea; }
    const juce::Image& shadow() const { return shadowImage; }
    // The number of the latest shadow request.
    int shadowRequests() const { return shadowGeneration; }

private:
    void handleAsyncUpdate() override;
    void startShadow();
    void applyChildren();
    float scale() const { return static_cast<float>(getWidth()) / 1000.0f; }

    const Mode mode;
    std::unique_ptr<juce::MemoryMappedFile> mapping;
    std::unique_ptr<halvek::FrameMovie> film;
    juce::Component messageLayer;
    ContinueButton continueBtn;
    DontShowBox dontShow;
    CloseButton closeBtn;
    SplashState fades;

    juce::Rectangle<int> cardArea;
    float cornerRadius = 0.0f;
    juce::Image shadowImage;
    int shadowGeneration = 0;
    std::mutex shadowLock;
    int resultGeneration = -1;
    juce::Image resultImage;
    std::thread shadowThread;
};
} // namespace tavu
