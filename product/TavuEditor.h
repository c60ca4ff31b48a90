#pragma once

#include "content/TavuContentPanel.h"
#include "product/Notices.h"
#include "product/TavuFooter.h"
#include "product/TavuHeader.h"
#include "product/WelcomeSteps.h"
#include "skin/KitPageHost.h"
#include "ui/DrumEditor.h"
#include "ui/HeaderMenuLook.h"
#include "ui/KeysStrip.h"
#include "ui/ValueHints.h"

#include <memory>

class TavuProcessor;

// The window contents of Tavu Drums: the drum editor with the product's header and footer, the kit page of the
// current kit, the kit manager screen, the keys strip, the value hints, the product's look and menu looks, and
// the developer commands. Its tick keeps the kit manager and the hints in front, greets the user with the welcome
// splash and the update notice, shows notices once no splash shows, keeps the other factory kit ready and makes the
// footer's download status clickable.
// Thread contract: message thread only; the processor outlives it.
class TavuEditor : public halvek::drums::DrumEditor, public tavu::WelcomeHost
{
public:
    explicit TavuEditor(TavuProcessor& processor);
    ~TavuEditor() override;

    // The names of the developer commands every editor registers (and removes when it goes).
    static const juce::StringArray& commandNames();

    // Shows or hides the kit manager and keeps it above the other layers.
    void syncContentPanel();
    // A kit loads, or none plays while a factory kit is ready: the splash and the kit manager wait for it.
    bool kitPending();
    // Whether a link of the download status or an update goes to the web browser: https with a host only.
    static bool isBrowserLink(const juce::String& link);
    // The visible layers from back to front, as the "layers" command answers.
    juce::String layerList();
    // The standalone program has no audio device open: nothing it plays can be heard. The footer's status line
    // says so, and a click on it opens the audio settings.
    static bool audioDeviceMissing();
    static constexpr const char* noAudioDeviceText = "No audio device: click to choose one";

    // The parts, for the product and for tests.
    tavu::TavuHeader& productHeader();
    tavu::TavuFooter& productFooter();
    halvek::drums::KeysStrip& keys() { return keysStrip; }
    tavu::TavuContentPanel& kitManager() override { return contentPanel; }
    halvek::ValueHints& hints() { return valueHints; }
    juce::Component& hintsLayer() { return hintLayer; }
    halvek::drums::skin::KitPageHost& kitPages() { return pages; }
    tavu::Notices* noticePresenter() { return notices.get(); }
    // The welcome splash and the update notice; the constructor and every product tick run their steps.
    tavu::WelcomeSteps& welcome() { return greeting; }

    // Escape for the kit manager (over the page, or its kit prompt) when the keyboard sits elsewhere in the editor,
    // as after a menu closed and the window gave the keyboard back to the component that had it before.
    bool keyPressed(const juce::KeyPress& key) override;

    // The drum editor's hooks.
    void resized() override;
    void defaultSize(int& width, int& height) override;
    int keysHeight() override;
    void placeKeys(juce::Rectangle<int> area, float scale) override;
    void tickKeys(double nowMs) override;
    void productTick(double nowMs) override;
    juce::String downloadStatus(float* progress) override;
    void applyKeysVisible() override;
    void productSkin(halvek::drums::KitPage& page) override;
    void beforeKitCheck() override { pages.checkKit(); }

    // tavu::WelcomeHost.
    juce::Component& splashParent() override { return *this; }
    tavu::ContentHost& content() override;
    bool insideWrapper() override;
    bool contentBusy() override;
    bool splashWanted() override;
    juce::String loadingStatus(float& progress) override;
    juce::Component* dialogHost() override { return hostComponent(); }
    void paintOverSplash(juce::Graphics& g) override;
    void openKitManager() override;

private:
    void applyShowValues(bool on);
    void installHeaderHooks();
    void addMenuExtras(juce::PopupMenu& menu);
    juce::LookAndFeel* headerLook();
    juce::LookAndFeel* skinLook();
    void keepFactoryKitsReady();
    void statusClicked();
    void registerCommands();
    void expand();

    bool grooveFoldersTried = false; // each editor prepares the groove folders on its first tick
    std::unique_ptr<tavu::Notices> notices;
    bool noticesMuted = false;
    bool statusShown = false;
    int keyboardMode = 0; // the kit manager's mode when it last took the keyboard; 0 while it needs none
    TavuProcessor& tavuProcessor;
    std::unique_ptr<halvek::HeaderMenuLook::Look> headerMenuLook;
    std::unique_ptr<halvek::LookAndFeel> skinMenuLook;
    tavu::TavuContentPanel contentPanel;
    halvek::drums::KeysStrip keysStrip;
    juce::Component hintLayer;
    halvek::ValueHints valueHints;
    halvek::drums::skin::KitPageHost pages;
    // Last, so the splash goes before the parts it paints over.
    tavu::WelcomeSteps greeting{*this};
};
