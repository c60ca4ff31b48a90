#pragma once

#include "content/ContentHost.h"
#include "content/TavuContentPanel.h"
#include "product/TavuSplash.h"

#include <atomic>
#include <functional>
#include <memory>

namespace tavu
{
// What the greeting steps need of the product editor, which implements it.
class WelcomeHost
{
public:
    virtual ~WelcomeHost() = default;

    // The editor the splash covers.
    virtual juce::Component& splashParent() = 0;
    virtual ContentHost& content() = 0;
    virtual TavuContentPanel& kitManager() = 0;
    // The processor runs inside a wrapper (standalone or a plug-in format).
    virtual bool insideWrapper() = 0;
    // A kit loads or the current kit page is not ready.
    virtual bool contentBusy() = 0;
    // The coming kit load will be slow.
    virtual bool splashWanted() = 0;
    // The loading overlay's status text and progress (0 to 1, negative for none).
    virtual juce::String loadingStatus(float& progress) = 0;
    // The component that hosts the editor's dialogs; none while the editor has no dialog layer.
    virtual juce::Component* dialogHost() = 0;
    // The editor's logo and the kit manager's welcome heading, where the editor shows them.
    virtual void paintOverSplash(juce::Graphics& g) = 0;
    // Opens the kit manager and shows it.
    virtual void openKitManager() = 0;
};

// The two steps of the product editor's tick that greet the user: the welcome splash while a slow first kit load
// runs (at most one per process), and one dialog about new kit updates or a newer program once the store's
// manifest is known.
// Thread contract: message thread only; the process-wide flag is atomic all the same.
class WelcomeSteps
{
public:
    // shownInProcess tells whether a splash was shown in this process; the editor passes the process's flag.
    WelcomeSteps(WelcomeHost& host, std::atomic<bool>& shownInProcess = processSplashShown());
    ~WelcomeSteps();

    WelcomeSteps(const WelcomeSteps&) = delete;
    WelcomeSteps& operator=(const WelcomeSteps&) = delete;

    // Decides once whether to show the splash, then drives it (readiness, status, bounds) and removes it once it
    // has faded out. Run at the end of the editor's constructor and on every tick.
    void tickSplash();
    // Shows at most one update dialog per tick while nothing else is shown; stops once nothing is new.
    void tickUpdateNotice();

    TavuSplash* splash() const { return shown.get(); }
    bool splashChecked() const { return checked; }
    bool updateNoticeDone() const { return noticeDone; }
    int readyTicks() const { return ready; }

    // The movie file the splash plays; tests replace it.
    juce::File movieFile = welcomeMovieFile();

    // The flag of the whole process.
    static std::atomic<bool>& processSplashShown();

    static constexpr int readyAfterTicks = 20;

private:
    void decide();
    void showKitNotice(const juce::StringArray& kits, const juce::String& label, juce::Component* dialogHost);
    void showAppNotice(const AppUpdate& update, juce::Component* dialogHost);

    WelcomeHost& host;
    std::atomic<bool>& shownFlag;
    std::unique_ptr<TavuSplash> shown;
    bool checked = false;
    bool closeSplash = false;
    int ready = 0;
    bool noticeDone = false;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

// The address is https with a host, the only kind the update notice hands to the web browser.
bool isDownloadAddress(const juce::String& address);
} // namespace tavu
