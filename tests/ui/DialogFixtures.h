#pragma once

#include "ui/Dialog.h"
#include "ui/DialogLayer.h"
#include "ui/MenuPresentation.h"
#include "ui/PopupMenus.h"
#include "ui/TestHooks.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <vector>

namespace halvek::test
{
// Keeps the process-wide dialog look and menu records as a test found them: a test may install a look, record a
// dismissal, publish entries or replace the menu clock without the next test seeing it.
class ScopedDialogState
{
public:
    ScopedDialogState() : savedLook(defaultDialogMetrics()) { clearMenuRecords(); }
    ~ScopedDialogState()
    {
        defaultDialogMetrics() = savedLook;
        detail::setMenuClock({});
        clearMenuRecords();
    }

    ScopedDialogState(const ScopedDialogState&) = delete;
    ScopedDialogState& operator=(const ScopedDialogState&) = delete;

private:
    static void clearMenuRecords()
    {
        detail::lastClosedMenu() = {};
        e2e::shownMenuEntries().clear();
        e2e::highlightedMenuRow().clear();
    }

    DialogLook savedLook;
};

// A menu clock the test moves by hand, in milliseconds.
struct ManualClock
{
    ManualClock()
    {
        detail::setMenuClock([this] { return now; });
    }
    ~ManualClock() { detail::setMenuClock({}); }
    double now = 100000.0;
};

// An editor-like container: a solid background, a dialog layer over it, and the presentation the drum editor
// gives (menus as windows of their own, dialogs on the layer).
class TestEditor : public juce::Component, public MenuPresentation
{
public:
    explicit TestEditor(int width = 1000, int height = 630, juce::Colour fill = juce::Colour(0xff808080))
        : background(fill)
    {
        setOpaque(true);
        addChildComponent(layer);
        setSize(width, height);
    }
    ~TestEditor() override { setLookAndFeel(nullptr); }

    int hostMode() override { return mode; }
    juce::Component* menuParent() override { return parentForMenus; }
    juce::Component* hostComponent() override { return &layer; }
    juce::LookAndFeel* menuLookAndFeel() override { return menuLook; }

    void paint(juce::Graphics& g) override { g.fillAll(background); }
    void resized() override { layer.setBounds(getLocalBounds()); }

    juce::Colour background;
    DialogLayer layer;
    int mode = 0;
    juce::Component* parentForMenus = nullptr;
    juce::LookAndFeel* menuLook = nullptr;
};

// The result a dialog reported, and how often.
struct ResultProbe
{
    std::function<void(Dialog::Result)> callback()
    {
        return [this](Dialog::Result r)
        {
            result = r;
            ++calls;
        };
    }
    std::optional<Dialog::Result> result;
    int calls = 0;
};
} // namespace halvek::test
