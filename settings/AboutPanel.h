#pragma once

#include "settings/BuildInfo.h"
#include "ui/Card.h"
#include "ui/FileChooserPort.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace halvek
{
// The About card: the product's logo, name and version, the build line of test builds, the maker's web address
// and year, the trademark notice, and the button that saves the machine information for support.
// Message thread only.
class AboutPanel : public juce::Component
{
public:
    static constexpr int width = 380;
    static constexpr int height = 245;
    static constexpr int heightWithBuildLine = 260;
    static constexpr const char* trademarkNotice =
        "VST is a registered trademark of Steinberg Media Technologies GmbH.";

    // processor: the one the machine information is about; none gives the card no export button.
    AboutPanel(const BuildInfo& build, juce::AudioProcessor* processor);
    ~AboutPanel() override;

    // Called by the close button, Escape and (through the overlay) a click outside.
    std::function<void()> onClose;

    // Composes the machine information now and offers to save it, by default on the desktop; a file that could not
    // be written is reported.
    void exportInfo();
    // Where the export proposes to save: the desktop, else the documents folder, else the home folder, whichever
    // exists first; none when no folder does.
    static juce::File exportFolder();
    // The chooser the export asks (the system's own unless replaced, for example by a test).
    void useChooser(std::unique_ptr<FileChooserPort> port) { chooser = std::move(port); }

    bool showsBuildLine() const { return showBuildLine; }
    // Whether the build line is due: a build other than "Release" with a known commit.
    static bool wantsBuildLine(const BuildInfo& build);
    // The host part of a web address: between the scheme's "//" and the next "/" or ":".
    static juce::String hostOf(const juce::String& address);

    void parentHierarchyChanged() override;
    void lookAndFeelChanged() override;
    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void resized() override;

private:
    void refreshLook();

    const BuildInfo build;
    juce::AudioProcessor* const processor;
    const bool showBuildLine;
    std::unique_ptr<juce::Drawable> logo;
    juce::Label title, version, buildLine, maker;
    std::unique_ptr<juce::HyperlinkButton> website;
    GlyphCloseButton closeButton;
    std::unique_ptr<juce::TextButton> exportButton;
    std::unique_ptr<FileChooserPort> chooser;
    juce::Rectangle<int> logoArea, noticeArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AboutPanel)
};

// Shows the About card over parent's dialog host for the processor (may be none); nothing without a parent.
// The card closes with its close button, Escape or a click outside.
void showAbout(juce::Component* parent, juce::AudioProcessor* processor);
} // namespace halvek
