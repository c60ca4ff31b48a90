#pragma once

#include "ui/ControlAttachments.h"
#include "ui/DialogLayer.h"
#include "ui/DrumHeader.h"
#include "ui/FooterBar.h"
#include "ui/HeldWindowEvents.h"
#include "ui/KitPage.h"
#include "ui/LookAndFeel.h"
#include "ui/MenuAutoDismiss.h"
#include "ui/MenuPresentation.h"
#include "ui/ParameterMappedEditor.h"
#include "ui/WindowKeys.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace halvek::drums
{
class DrumProcessor;
class KitSurface;

// The editor every deliverable opens on the drum processor: it owns the header, the footer, the kit page of the
// current kit (or a placeholder of the product's design size), a dialog layer over everything and a 60 Hz timer
// whose tick drives the header, the footer texts, the kit page and the product, and logs its timing to the
// processor's diagnostics. It lays itself out as the scaled kit view or the fixed-size generic view. The product
// editor derives from it, hands it its header and footer, fills the virtual hooks, calls finishOpening at the end of
// its constructor and closeDown first in its destructor. Message thread only; the processor outlives it.
class DrumEditor : public ParameterMappedEditor, public MenuPresentation, public juce::Timer
{
public:
    // The area of the display a window may use, in logical screen pixels: the display holding the given screen
    // bounds, or the main display when none are given; none when there is no display.
    using DisplayArea = std::function<std::optional<juce::Rectangle<int>>(std::optional<juce::Rectangle<int>>)>;

    // Either pointer may be null: the editor then builds the generic header bar or a plain footer.
    DrumEditor(DrumProcessor& processor, std::unique_ptr<DrumHeader> header, std::unique_ptr<FooterBar> footer);
    ~DrumEditor() override;

    // The end of opening, after the product added its children and layers: binds the master volume, sizes the
    // editor, checks the kit, logs the opening and starts the 60 Hz timer.
    void finishOpening();
    // Logs the closing (only while the timer runs), stops the timer, drops the attachments and the look. May run
    // twice.
    void closeDown();

    // Binds the header's master fader to the host parameter "output" and gives it its tooltip.
    void attachMasterVolume();
    // Decides what is visible and sizes the editor.
    void applyLayout();
    // Stores the user's scale and lays the editor out again.
    void setSkinScale(float scale);
    // A component of the product that covers the canvas; the product adds it as a child itself.
    void addProductLayer(juce::Component& component);
    // Gives every product layer the canvas's place.
    void layoutProductLayers();
    // Brings the dialog layer to the front without taking the keyboard focus.
    void raiseDialogLayer();
    // Replaces the kit page (null: none) built for the kit of that name, and lays the editor out again.
    void replaceKitPage(std::unique_ptr<KitPage> page, const juce::String& name);
    // What the kit view scales: the kit page, else the placeholder at the product's design size, else null.
    juce::Component* canvas();
    // A kit page or placeholder is shown as the kit view.
    bool showingSkin();
    // What loads the kit pages (the product editor's page host); none: no skin ever counts as loading. It outlives
    // the editor's ticks.
    void setPageLoader(KitPageLoader* loader) { pageLoader = loader; }
    // The skin of the kit shown is still being read and decoded.
    bool isSkinLoading() { return pageLoader != nullptr && pageLoader->isSkinLoading(); }
    // The start of every tick and of the opening: the kit's controls are bound again when the kit changed.
    void checkKit();

    // The timer: times the tick and reports slow or stalled ticks through the processor's tick probe.
    void timerCallback() override;
    // The work of one tick at `nowMs`.
    void tick(double nowMs);
    // Logs page requests of the kit page, and a page that does not come up within a second.
    void watchPages(double nowMs);
    // "Loading <name>: <MB> of ~<estimated MB> MB", or "Loading <name>..." while nothing is counted.
    static juce::String loadingText(const juce::String& name, int done, int total, double megabytes);
    // The share of a load done: done / total, or 0 while the total is unknown (below 1).
    static float loadingProgress(int done, int total);

    // juce::Component, juce::AudioProcessorEditor --------------------------------------------------------------
    void paint(juce::Graphics&) override;
    void resized() override;
    void parentHierarchyChanged() override;
    int getControlParameterIndex(juce::Component& component) override;

    // MenuPresentation: menus open as windows of their own, dialogs on the dialog layer.
    int hostMode() override { return 0; }
    juce::Component* menuParent() override { return nullptr; }
    juce::Component* hostComponent() override { return &dialogLayer; }
    juce::LookAndFeel* menuLookAndFeel() override;

    // Parts the product editor uses ----------------------------------------------------------------------------
    DrumProcessor& drumProcessor() { return processorRef; }
    DrumHeader& headerBar() { return *header; }
    FooterBar& footerBar() { return *footer; }
    LookAndFeel& editorLook() { return look; }
    DialogLayer& dialogs() { return dialogLayer; }
    ControlAttachments& controlAttachments() { return attachments; }
    KitPage* kitPage() { return skinView.get(); }
    juce::Component& placeholderCanvas() { return placeholder; }
    // The scale of the last kit-view layout (1 in the generic view).
    float uiScale() const { return lastScale; }
    bool isKitView() const { return kitView; }
    void setKitView(bool on);
    MenuAutoDismiss& menuDismisser() { return menuDismiss; }
    juce::KeyListener& windowKeyListener();

    // Where the layout finds the display's user area; the screen's displays unless replaced.
    DisplayArea displayArea;
    // The component under the main mouse pointer, for the footer's hover hint; the desktop's unless replaced.
    std::function<juce::Component*()> componentUnderMouse;

    // Hooks of the product, with neutral defaults ----------------------------------------------------------------
    // The product's own panel, shown in the generic view.
    virtual juce::Component* productPanel() { return nullptr; }
    // The design size of the kit view while no kit page exists.
    virtual void defaultSize(int& width, int& height)
    {
        width = 0;
        height = 0;
    }
    virtual int keysHeight() { return 0; }
    virtual void placeKeys(juce::Rectangle<int>, float) {}
    virtual void tickKeys(double) {}
    virtual void layoutProductPanel(juce::Rectangle<int>) {}
    virtual void beforeKitCheck() {}
    virtual void attachmentsReset() {}
    virtual void productTick(double) {}
    // The product's download status with its progress (-1 for none); empty for none.
    virtual juce::String downloadStatus(float* progress)
    {
        *progress = -1.0f;
        return {};
    }
    virtual void applyKeysVisible() {}
    // Every new kit page, before it is added.
    virtual void productSkin(KitPage&) {}

private:
    // Logs presses that come long after the last tick and ends typing in a text field when the user clicks
    // elsewhere.
    class PressWatch : public juce::MouseListener
    {
    public:
        explicit PressWatch(DrumEditor& e) : editor(e) {}
        void mouseDown(const juce::MouseEvent&) override;

    private:
        DrumEditor& editor;
    };

    // The page-watch record: what the kit page was asked for and showed, when, and whether a late page was logged.
    struct PageWatch
    {
        std::string asked, shown;
        double requestedAt = 0.0;
        bool reported = false;
    };

    // The standalone window's keys: a key that reaches the window itself, while nothing in it holds the keyboard (or
    // the window does), goes to the editor, as it does in a host's window; the space bar starts and stops the groove
    // player.
    bool windowKeyPressed(const juce::KeyPress& key, juce::Component* window);
    bool isCollapsed();
    bool isStandalone() const;
    std::optional<juce::Rectangle<int>> userArea();
    void setOwnSize(int width, int height);
    void tickHoverHint();
    void tickLoadingStatus();
    void tickStateLine();
    void tickDropoutAlert();

    LookAndFeel look;
    DrumProcessor& processorRef;
    KitSurface& kitSurface;
    ControlAttachments attachments;
    bool ownHeader; // the editor built its header itself
    std::unique_ptr<DrumHeader> header;
    std::unique_ptr<FooterBar> footer;
    PageWatch pageWatch;
    DialogLayer dialogLayer;
    juce::Component placeholder;
    std::vector<juce::Component::SafePointer<juce::Component>> productLayers;
    PressWatch pressWatch{*this};
    std::unique_ptr<KitPage> skinView;
    KitPageLoader* pageLoader = nullptr;
    juce::String kitName; // the kit the kit page was built for
    bool kitView = true;
    float lastScale = 1.0f;
    bool inLayout = false;
    bool laidOut = false;
    bool relayoutWhenCollapsed = false;
    // The thread the host built the editor on, the one thread a host takes window changes on. A VST3 host on Linux
    // drives the plug-in's timers itself only a moment after it attached the editor (before that, and once its
    // last editor is gone, they run on the plug-in's own message thread): a size change asked for meanwhile waits
    // for a tick on this thread, as a resize from another thread races with the host's own window code.
    const std::thread::id builtOn = std::this_thread::get_id();
    bool sizeWaits = false;
    int kitSerial = -1;
    juce::String masterTooltip;
    MenuAutoDismiss menuDismiss{*this};
    // In a host, whose run loop reads the plug-in's connection to the window system only when its socket has data,
    // the keys and clicks that a query of the window system (the dismisser's among them) read in passing are handled
    // at once. The standalone program keeps its own for as long as it runs.
    std::unique_ptr<juce::HeldWindowEvents> heldEvents;
    WindowKeys windowKeys{[this](const juce::KeyPress& key, juce::Component* window)
                          { return windowKeyPressed(key, window); }};
};
} // namespace halvek::drums
