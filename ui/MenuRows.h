#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// Custom popup-menu rows. Each is reference-counted by the popup menu that holds it. Message thread only.
namespace halvek::detail
{
// A standard-looking row that can end with the external-link glyph. A row tagged with a "test-id" publishes
// that id as the highlighted menu row while the mouse is over it.
class TipMenuItem : public juce::PopupMenu::CustomComponent
{
public:
    TipMenuItem(juce::String text, bool ticked, bool active, bool linkGlyph);
    ~TipMenuItem() override;

    void paint(juce::Graphics&) override;
    void getIdealSize(int& idealWidth, int& idealHeight) override;

    const juce::String text;
    const bool ticked, active, linkGlyph;

private:
    void publishHighlight(bool highlighted);
};

// A folder row drawn as a heading: upper-case text in the look's heading font, with the submenu arrow.
class HeadedFolderItem : public juce::PopupMenu::CustomComponent
{
public:
    HeadedFolderItem(juce::String text, bool ticked, std::shared_ptr<const juce::Drawable> icon);

    void paint(juce::Graphics&) override;
    void getIdealSize(int& idealWidth, int& idealHeight) override;

    const juce::String text;
    const bool ticked;

private:
    // Shared with the menu description, which may go before the open menu does; may be null.
    const std::shared_ptr<const juce::Drawable> icon;
};

// A standard row of a Menu<T>, drawn through the look's flagged item drawing so that a row the menu marks as its
// current item (the row of the value in force) shows the look's soft highlight. Under any look but ours it draws
// as a standard row.
class FlaggedMenuRow : public juce::PopupMenu::CustomComponent
{
public:
    // item: the row as a standard row would be (its own custom component and submenu are not used).
    FlaggedMenuRow(const juce::PopupMenu::Item& item, bool current, const juce::PopupMenu::Options& options);

    void paint(juce::Graphics&) override;
    void getIdealSize(int& idealWidth, int& idealHeight) override;

    const juce::PopupMenu::Item shown; // the row as it is drawn
    const bool current;

private:
    const juce::PopupMenu::Options options;
};

// A section heading of a Menu<T>, measured by the look's section-header size (which scales it by the look's
// headerHeightFactor) and drawn as the look draws section headers.
class MenuHeadingRow : public juce::PopupMenu::CustomComponent
{
public:
    MenuHeadingRow(juce::String text, const juce::PopupMenu::Options& options);

    void paint(juce::Graphics&) override;
    void getIdealSize(int& idealWidth, int& idealHeight) override;

    const juce::String text;

private:
    const juce::PopupMenu::Options options;
};

// The area a row paints on: the whole width of the menu, in the row's coordinates.
juce::Rectangle<int> fullWidthRowArea(const juce::Component& row);
// The extra width a row ending with the external-link glyph needs under the look; 0 under any look but ours,
// which draws no such glyph.
int linkGlyphWidth(juce::LookAndFeel& look);
} // namespace halvek::detail

namespace halvek::drums
{
// The default-preset row: a standard row followed by the small factory glyph in the accent colour.
class DefaultPresetItem : public juce::PopupMenu::CustomComponent
{
public:
    DefaultPresetItem(juce::String text, bool ticked, bool active);

    void paint(juce::Graphics&) override;
    void getIdealSize(int& idealWidth, int& idealHeight) override;

    const juce::String text;
    const bool ticked, active;
};
} // namespace halvek::drums
