#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace halvek
{
// The side of its control a hint popup is placed on.
enum class HintSide : int
{
    below = 0,
    above = 1,
    right = 2,
    left = 3,
    over = 4,
    at = 5
};

// How a hint popup looks.
struct HintLook
{
    // The content size for a set of texts; empty: measured as tooltips.
    std::function<juce::Point<int>(const juce::StringArray&)> measure;
    // Draws the content (unscaled units); empty: drawn as a tooltip.
    std::function<void(juce::Graphics&, juce::Component&, juce::Rectangle<float>, const juce::String&, HintSide)> paint;
    // Distance between the control's anchor rectangle and the content.
    float gap = 2.0f;
    // Margin added around the content to make the popup's bounds.
    float pad = 0.0f;
};

// When a hint shows and how long it stays, in milliseconds.
struct HintTiming
{
    // How long a hover must last before the hint shows; negative: hovering never shows it.
    int showDelay = 400;
    // How long the hint stays after an interaction or a value change.
    int hold = 0;
    // A value change by itself shows the hint.
    bool showOnChange = false;
    // How long the hint stays after the pointer left the control.
    int linger = 0;
};

// One control's value hint, built by the control's owner and kept in the control's properties.
struct ValueHint
{
    // 0 a popup anchored to the control; 1 a popup at the pointer; 2 and 4 no popup, the text goes to onShow and
    // onHide; 3 no popup, the text goes to the status line; 5 never shown.
    int type = 0;
    std::vector<HintSide> sides{HintSide::below, HintSide::above};
    // The rectangle to place against, in the control's coordinates; empty: the control's bounds.
    std::function<juce::Rectangle<float>()> anchor;
    // The current text; empty: a slider's value as text, else nothing.
    std::function<juce::String()> text;
    // Texts the popup must be wide and tall enough for; empty: a slider's maximum and minimum texts.
    juce::StringArray samples;
    // Types 2 and 4: called on every poll while shown, and when it stops being shown.
    std::function<void(const juce::String&)> onShow;
    std::function<void()> onHide;
    HintTiming timing;
    bool hasTiming = false;
    // Used when its paint is set; otherwise the look of the ValueHints.
    HintLook look;
};

namespace detail
{
// The holder of a control's hint under the component property "halvek.valueHint".
class ValueHintHolder : public juce::ReferenceCountedObject
{
public:
    explicit ValueHintHolder(ValueHint h) : hint(std::move(h)) {}
    ValueHint hint;

    // The component's hint; null when it carries none.
    static ValueHint* find(juce::Component& component);
    // Gives the component a hint, replacing any it had.
    static void attach(juce::Component& component, ValueHint hint);
};
} // namespace detail

// Where a popup of a size goes against an anchor: the first side whose place lies wholly inside the bounds;
// when none does, the first side's place moved and, if needed, shrunk into the bounds.
std::pair<juce::Rectangle<float>, HintSide> placeHint(juce::Point<float> size, juce::Rectangle<float> anchor,
                                                      const std::vector<HintSide>& sides, juce::Rectangle<float> bounds,
                                                      float gap);

// Shows the value of a control next to it while the user hovers, drags, scrolls or types on it. Controls carry a
// ValueHint in their properties; this object polls them every 30 ms, tracks every mouse pointer on its own, picks
// the hint each pointer should see, and shows it as a popup placed on a preferred side of the control, or hands
// the text to a callback or the status line. Message thread only.
class ValueHints : private juce::Timer, public juce::MouseListener
{
public:
    // One mouse pointer as the pointer source reports it.
    struct Pointer
    {
        int index = 0;
        juce::Point<int> position; // screen position
        bool dragging = false;
        bool touch = false;
        juce::Component* under = nullptr;
    };

    // One popup, per pointer: takes no clicks, always on top.
    class Popup : public juce::Component
    {
    public:
        Popup();
        void paint(juce::Graphics&) override;

        HintLook look;
        juce::String text;
        // Where the content lies inside the popup, in its unscaled units.
        juce::Rectangle<float> content;
        float scale = 1.0f;
        HintSide side = HintSide::below;
    };

    // Watches the tree below root (the editor) from now on.
    explicit ValueHints(juce::Component& root);
    ~ValueHints() override;

    ValueHints(const ValueHints&) = delete;
    ValueHints& operator=(const ValueHints&) = delete;

    // The clock in milliseconds; the system's millisecond counter unless replaced.
    std::function<unsigned()> now;
    // The pointers; the desktop's mouse sources (touches only while dragging) unless replaced.
    std::function<std::vector<Pointer>()> pointers;
    // The status line of type 3 hints.
    std::function<void(const juce::String&)> statusText;
    // The default look.
    HintLook look;

    // Popups go into this component from now on (none or gone: into root); existing popups are dropped.
    void setPopupParent(juce::Component* parent);
    // A timing for every hint of a type that brings none of its own.
    void setTiming(int type, HintTiming timing);
    // While disabled no hint shows; the owner runs refresh once after disabling to take shown ones down.
    void setEnabled(bool on);
    bool isEnabled() const { return enabled; }

    // One poll (the timer runs it every 30 ms).
    void refresh();
    // Finds the hinted components again (every 16th poll does).
    void rescan();

    HintTiming timingFor(const ValueHint& hint) const;
    juce::Point<int> measure(const ValueHint& hint, juce::Component& control, const juce::String& text) const;
    // The popup of a pointer; null before its first use.
    Popup* popupOf(int pointer) const;

    void mouseDown(const juce::MouseEvent&) override;
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

private:
    struct Entry
    {
        juce::Component::SafePointer<juce::Component> component;
        juce::String lastText;
        unsigned lastInteraction = 0, changedAt = 0, hoverStart = 0, leftAt = 0; // 0: none
        bool dragged = false;
        int pointer = 0;
        juce::Point<int> position; // in root coordinates, where the popup appeared
    };

    void timerCallback() override { refresh(); }
    void collect(juce::Component& component, std::vector<Entry>& list);
    void show(Entry& entry, int pointer, bool isNew);
    Popup& popupFor(int pointer);
    juce::Component& popupHost() const;
    // Takes a pointer's hint down: its popup hides, a callback or the status line hears of it.
    void takeDown(int pointer, juce::Component* component);
    void interaction(const juce::MouseEvent& e);

    juce::Component& root;
    std::vector<Entry> entries;
    std::map<int, int> shown; // pointer index -> entry index
    std::map<int, std::unique_ptr<Popup>> popups;
    std::map<int, HintTiming> timings;
    juce::Component::SafePointer<juce::Component> popupParent;
    bool enabled = true;
    int ticks = 16;
};
} // namespace halvek
