#pragma once

#include "settings/RoleButton.h"
#include "ui/Card.h"
#include "ui/LookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace halvek
{
// A footer action of a settings card.
struct SettingsAction
{
    juce::String label;
    std::function<void()> action;
    // Help-text key shown while the mouse is over the action (empty: none).
    juce::String key;
    // Footer button only: run with the card open; otherwise the card closes first and the action runs later.
    bool keepOpen = false;
};

// One row of a settings card. Which functions are set decides the row's kind: a choice row when choose and
// selected are set and choices is not empty, else a toggle when setOn is set, else a value row.
struct SettingsSwitch
{
    juce::String label;
    std::function<bool()> isOn;
    std::function<void(bool)> setOn;
    juce::String key;
    std::function<juce::String()> valueText;
    std::function<bool()> isDefault;
    std::function<void()> makeDefault;
    juce::StringArray choices;
    std::function<int()> selected;
    std::function<void(int)> choose;
    // Asked on every refresh when set; a changed list replaces choices.
    std::function<juce::StringArray()> liveChoices;
    juce::String linkText;
    std::function<void()> linkAction;
    bool longLabel = false;
    std::function<std::unique_ptr<juce::Component>()> control;
    float controlWidth = 0.0f;
};

struct SettingsSection
{
    juce::String title;
    std::vector<SettingsSwitch> switches;
    // Continue the column of the section before (ignored for the first section).
    bool sameColumn = false;
    std::function<std::unique_ptr<juce::Component>()> body{};
    float bodyHeight = 0.0f;
    // Smallest width of the section's column in stacked cards.
    float columnWidth = 0.0f;
};

// What a settings card shows: the card reads and writes every value through these functions.
struct SettingsSpec
{
    juce::String title;
    std::vector<SettingsSection> sections;
    std::optional<SettingsAction> button;
    bool closeOnOutsideClick = true;
    std::optional<SettingsAction> textAction;
    std::function<juce::String(const juce::String&)> describe;
    juce::String defaultsKey;
};

// The geometry of a settings card; lengths in pixels before the look's scale.
struct SettingsCardMetrics
{
    float minColumnWidth = 500.0f;
    float columnGap = 30.0f;
    float labelGap = 14.0f;
    float sideMargin = 26.0f;
    float topMargin = 16.0f;
    float bottomMargin = 16.0f;
    float titleHeight = 30.0f;
    float titleGap = 10.0f;
    float headingHeight = 18.0f;
    float headingGap = 2.0f;
    float headingKerning = 0.1f;
    float rowHeight = 36.0f;
    float linkRowHeight = 40.0f;
    float toggleWidth = 32.0f;
    float toggleHeight = 17.0f;
    float knobInset = 2.0f;
    float chevronWidth = 9.0f;
    float footerGap = 14.0f;
    float lineSpacing = 1.4f;
    int tipLines = 2;
    float buttonMargin = 22.0f;
    float footerSpacing = 16.0f;
    float buttonGap = 4.0f;
    float sectionGap = 12.0f;
    float footerSlotWidth = 0.0f;
    float labelMaxWidth = 360.0f;
    float valueMaxWidth = 0.0f;
    bool stacked = false;
    bool oneColumn = false; // every section below the one before it, in one column
    int frameStyle = 1;
    float scrollbarThickness = 6.0f;
    float scrollbarGap = 8.0f;
    float frameInset = 12.0f;
    float frameCorner = 8.0f;
};

// The one component behind every settings screen: builds a row per described setting, lays the sections out
// in columns, scrolls when taller than its room, shows the help text of what the mouse is over, and refreshes
// its rows five times a second. Message thread only.
class SettingsCard : public juce::Component, private juce::Timer
{
public:
    class Row;
    class TextAction;

    SettingsCard(SettingsSpec spec, SettingsCardMetrics metrics);
    ~SettingsCard() override;

    // Brings every row up to date.
    void refresh();
    // Recomputes columns and height, sizes and lays the card out, and centres it in its parent.
    void updateSize();
    // Shows the text after 200 ms unless another call comes first; an empty text hides the tip at once.
    void hoverTip(const juce::String& text);
    void showTip(const juce::String& text);
    // Shows the text at once; a tip still waiting for its delay is dropped.
    void showTipNow(const juce::String& text);
    // Replaces the sections and builds every row and section body again.
    void replaceSections(std::vector<SettingsSection> newSections);

    const juce::String& tipText() const { return tip; }
    bool isScrolling() const { return scrolling; }
    float rowHeight() const;
    const std::vector<float>& columns() const { return columnWidths; }
    juce::Rectangle<int> footerSlot() const { return slotArea; }
    const std::vector<std::unique_ptr<Row>>& allRows() const { return rows; }
    juce::Button* footerButton() const { return button.get(); }
    juce::Button* textActionButton() const;
    const SettingsSpec& description() const { return spec; }
    const SettingsCardMetrics& measures() const { return metrics; }

    // The font of every part of the card: the look's regular or heading font at size times its scale when the
    // component wears the program's look, else the shared typefaces at size.
    static juce::Font cardFont(const juce::Component& component, float size, bool heading);
    float lookScale() const;
    juce::LookAndFeel& menuLook(const juce::Font& valueFont);
    juce::Colour textColour() const;

    // Text helpers shared by the card and its rows; glyph outlines replace the font's own where mapped.
    static void drawLabel(juce::Graphics& g, const juce::Font& font, const juce::String& text, float x,
                          float baselineY);
    static float labelWidth(const juce::Font& font, const juce::String& text);
    static void drawValue(juce::Graphics& g, const juce::Font& font, const juce::String& text,
                          juce::Rectangle<float> area, juce::Justification justification);
    // The text shortened in the middle to the widest value when it is wider.
    juce::String fitValue(const juce::String& text) const;
    static juce::StringArray wrapTip(const juce::String& text, const juce::Font& font, float width, int maxLines);
    // Lower-case letters and digits, other runs as one "-", none leading or trailing.
    static juce::String slug(const juce::String& text);

    // Runs when the card asks to close (close button, Escape, footer buttons); set by whoever presents it.
    std::function<void()> onClose;

    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void parentHierarchyChanged() override;
    void lookAndFeelChanged() override;
    void paint(juce::Graphics&) override;
    bool keyPressed(const juce::KeyPress&) override;
    void resized() override;

private:
    class Sections;

    void timerCallback() override;
    void buildRows();
    void arrange();
    float footerHeight() const;
    float tipLineHeight() const;
    void restyle();
    void close();

    SettingsSpec spec;
    SettingsCardMetrics metrics;
    GlyphCloseButton closeButton;
    std::unique_ptr<Sections> sections;
    juce::Viewport viewport;
    float contentHeight = 0.0f;
    bool scrolling = false;
    juce::Rectangle<float> contentFrame;
    std::vector<std::unique_ptr<Row>> rows;
    std::vector<std::pair<int, std::unique_ptr<juce::Component>>> bodies;
    std::unique_ptr<LookAndFeel> menuLookHolder;
    std::unique_ptr<RoleButton> button;
    std::unique_ptr<TextAction> textAction;
    std::vector<float> columnWidths;
    std::vector<int> sectionColumn;
    std::vector<float> sectionOffset;
    juce::Rectangle<float> titleArea, tipArea;
    juce::Rectangle<int> slotArea;
    juce::String tip;
    int tipGeneration = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SettingsCard)
};

// One row of a settings card: a choice, a toggle or a value, with an optional link under its label.
class SettingsCard::Row : public juce::Button
{
public:
    class DefaultLink;
    class Hover;

    Row(SettingsCard& card, SettingsSwitch item, bool hasSeparator);
    ~Row() override;

    bool isChoice() const;
    bool isToggle() const;
    void showChoices();
    float preferredWidth() const;
    juce::Rectangle<float> labelArea() const;
    juce::Rectangle<int> menuArea() const { return valueArea.getBounds(); }
    const SettingsSwitch& item() const { return settings; }
    juce::Button* link() const;
    // Replaces the choices when the live list differs.
    void updateChoices();

    int section = 0;
    int indexInSection = 0;

    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    bool keyPressed(const juce::KeyPress&) override;
    void focusGained(FocusChangeType) override;
    void resized() override;
    using juce::Button::clicked;
    void clicked() override;
    void paintButton(juce::Graphics&, bool over, bool down) override;

private:
    friend class DefaultLink;
    friend class Hover;

    juce::String currentChoice() const;
    // The tip of the row's key; hidden again when the mouse has left the row and its children.
    void askForTip();
    void hideTip();
    void drawFocusRing(juce::Graphics&);

    SettingsCard& card;
    SettingsSwitch settings;
    bool separator = false;
    std::unique_ptr<DefaultLink> defaultLink;
    juce::Component valueArea;
    std::unique_ptr<Hover> hover;
    std::unique_ptr<juce::Component> control;
};

// The footer's text link.
class SettingsCard::TextAction : public juce::Button
{
public:
    TextAction(const juce::String& label, SettingsCard& card);

    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    using juce::Button::clicked;
    void clicked() override;
    void paintButton(juce::Graphics&, bool over, bool down) override;

private:
    SettingsCard& card;
};

// Presents a card over the presentation host of anchor, inside a dialog overlay that owns it; null, with
// nothing shown, when anchor has no host.
SettingsCard* showSettings(juce::Component* anchor, SettingsSpec spec, SettingsCardMetrics metrics);
// Presents a made card over host as showSettings does; null, with the card dropped, when there is no host.
SettingsCard* presentSettingsCard(juce::Component* host, std::unique_ptr<SettingsCard> card);

// Height above the baseline of the letter "H" in the font.
float capHeight(const juce::Font& font);
} // namespace halvek
