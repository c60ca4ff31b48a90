#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

namespace halvek::drums
{
// The kit page of the current kit as the drum editor sees it: a canvas of the kit's design size that the editor
// scales, ticks and asks about its controls. The skin layer's kit page implements it. Message thread only.
class KitPage : public juce::Component
{
public:
    ~KitPage() override = default;

    // The host parameter index a control of the page stands for; -1 when it stands for none.
    virtual int controlParameterIndex(juce::Component& component) = 0;
    // The hint the footer shows while the mouse is over a component of the page; empty when none.
    virtual juce::String tipFor(juce::Component& component) = 0;
    // The page's part of the editor tick, with the editor's time in milliseconds.
    virtual void tickAt(double nowMs) = 0;
    // The page the user asked for (the page's "ui.page" value) and the page it shows now.
    virtual std::string askedPage() = 0;
    virtual std::string shownPage() = 0;
};

// What loads the kit pages, as the drum editor sees it: whether the skin of the kit shown is still being read and
// its pictures decoded. The skin layer's page host implements it; the product editor hands it to the drum editor.
// Message thread only.
class KitPageLoader
{
public:
    virtual ~KitPageLoader() = default;
    virtual bool isSkinLoading() = 0;
};

// A popup-menu row with a hint of its own for the footer while the mouse is over it.
class FooterHintSource
{
public:
    virtual ~FooterHintSource() = default;
    virtual juce::String footerHint() const = 0;
};
} // namespace halvek::drums
