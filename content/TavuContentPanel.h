#pragma once

#include "content/KitManagerModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace tavu
{
// A thin progress bar: the track, and from the left the filled part (at least 6 pixels once progress is above 0).
void drawProgressBar(juce::Graphics& g, juce::Rectangle<float> area, float progress, juce::Colour fill);
// The image scaled to cover the area, centred and cropped, clipped with the top corners rounded; an invalid
// image draws nothing.
void drawTopRoundedPicture(juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area, float radius,
                           float opacity);

// The kit manager screen of the product editor: a tile per factory kit, the "Download to" row with its
// "Change..." link, the main pill and the close glyph (full screen or over the editor), or the card of the kit
// prompt with its pills. Its model decides what it shows on every update; the screen lays it out and paints it.
// Thread contract: message thread only.
class TavuContentPanel : public juce::Component
{
public:
    // The close glyph (a cross) and a tile's options glyph (three dots).
    class Glyph : public juce::Button
    {
    public:
        enum Kind
        {
            cross = 0,
            options = 1
        };
        Glyph(const juce::String& label, int kind);
        void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
        const int kind;
    };

    // A button drawn as its text only, in one colour or another under the pointer.
    class Link : public juce::Button
    {
    public:
        Link(const juce::String& label, juce::Colour normal, juce::Colour hover);
        void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
        // The text's width in its font, rounded, plus 4.
        int preferredWidth() const;
        juce::Colour normal, hover;
        bool bold = false;
    };

    // A pill button with an optional icon before its text.
    class Pill : public juce::Button
    {
    public:
        enum Icon
        {
            noIcon = 0,
            downloadIcon = 1,
            pauseIcon = 2,
            playIcon = 3
        };
        Pill(const juce::String& label, float fontSize);
        void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
        bool primary = true;
        bool outlineStyle = false;
        int icon = noIcon;
        float fontSize;
    };

    // A transparent area with a tooltip: the full download folder over its shortened text.
    class PathTip : public juce::Component, public juce::SettableTooltipClient
    {
    };

    // One factory kit: its picture, tick mark, title, status line and options glyph.
    class TileView : public juce::Component
    {
    public:
        TileView(TavuContentPanel& screen, const juce::String& kit);

        // Where the parts of a tile of this size lie, in its own coordinates.
        struct Geometry
        {
            juce::Rectangle<float> picture, mark, title, status;
            juce::Rectangle<int> optionsGlyph, volatileArea;
        };
        static Geometry geometry(juce::Rectangle<int> bounds);

        void paint(juce::Graphics& g) override;
        void resized() override;
        void mouseUp(const juce::MouseEvent& e) override;
        void paintMark(juce::Graphics& g, juce::Rectangle<float> box) const;
        void paintStatusLine(juce::Graphics& g, juce::Rectangle<float> area) const;

        // Repaints when it changed.
        void setState(const KitTileState& next);
        const KitTileState& tileState() const { return state; }
        const juce::String kitName;
        Glyph optionsGlyph{"Kit options", Glyph::options};

    private:
        TavuContentPanel& screen;
        KitTileState state;
    };

    explicit TavuContentPanel(ContentHost& host);
    TavuContentPanel(ContentHost& host, KitManagerModel::Services services);
    ~TavuContentPanel() override;

    TavuContentPanel(const TavuContentPanel&) = delete;
    TavuContentPanel& operator=(const TavuContentPanel&) = delete;

    // Refreshes the model and shows what it decided; true when the screen has something to show.
    bool update();
    // Opens the kit manager, and the user picks a kit elsewhere in the editor.
    void open();
    void selectKit(const juce::String& kit);
    juce::String presentedKit();

    // While the welcome splash shows, the heading greets the user; repaints when it changes.
    void setWelcome(bool welcome);
    bool isWelcome() const { return welcome; }

    void paint(juce::Graphics& g) override;
    void resized() override;
    bool keyPressed(const juce::KeyPress& key) override;
    // Places the children for the current mode.
    void layout();
    // The content card of modes 1 and 2.
    juce::Rectangle<int> contentArea() const;
    // The heading alone, where the screen draws it, while it is visible in mode 1 or 2.
    void paintWelcome(juce::Graphics& g);

    KitManagerModel& model() { return kitManager; }
    int mode() const { return kitManager.mode(); }

    Glyph& closeGlyph() { return close; }
    TileView& tile(int index) { return *tiles.at(static_cast<std::size_t>(index)); }
    int tileCount() const { return static_cast<int>(tiles.size()); }
    Link& changeLink() { return change; }
    PathTip& pathTip() { return tip; }
    Pill& mainPill() { return pill; }
    const std::vector<std::unique_ptr<Pill>>& promptPills() const { return prompt; }

private:
    void showScreen();
    void makePromptPills();
    void layoutCard();
    void layoutPrompt();
    void paintHeading(juce::Graphics& g, juce::Rectangle<int> area);
    void paintFolderRow(juce::Graphics& g, juce::Rectangle<int> area);
    void paintPrompt(juce::Graphics& g);
    int promptCardHeight() const;

    ContentHost& host;
    KitManagerModel kitManager;
    bool welcome = false;

    Glyph close{"Close", Glyph::cross};
    std::vector<std::unique_ptr<TileView>> tiles;
    Link change;
    PathTip tip;
    Pill pill{"Download selected", 17.5f};
    std::vector<std::unique_ptr<Pill>> prompt;
    std::vector<std::unique_ptr<Pill>> spentPills; // replaced pills, deleted once their click has returned
};
} // namespace tavu
