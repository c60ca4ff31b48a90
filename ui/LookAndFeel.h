#pragma once

#include "ui/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

namespace halvek
{
// How a meter bar is coloured along its length: one colour (zoned 0) or three zones starting at warnFrom and
// hotFrom (proportions 0..1 of the bar).
struct MeterZones
{
    int zoned = 0;
    float warnFrom = 0.0f;
    float hotFrom = 0.0f;
};

// The one look-and-feel of the editor: JUCE's V4 look with drawing metrics that follow the UI scale, a
// theme whose selected palette is mapped onto JUCE's colour ids and the program's own ones, and the
// program's meter drawing. Message thread only.
class LookAndFeel : public juce::LookAndFeel_V4
{
public:
    // The program's own colour ids, read with findColour beside JUCE's.
    enum ColourIds
    {
        accentColourId = 0x2000001,
        meterColourId = 0x2000002,
        meterWarnColourId = 0x2000003,
        meterClipColourId = 0x2000004,
        zoneWarnColourId = 0x2000005,
        zoneHotColourId = 0x2000006,
        limeColourId = 0x2000007,
        blackColourId = 0x2000008,
        gridColourId = 0x2000009,
        reductionColourId = 0x200000a,
        deepBackgroundColourId = 0x200000b,
        borderColourId = 0x200000c,
        separatorColourId = 0x200000d,
        accentFillColourId = 0x200000e,
        faintTextColourId = 0x200000f,
        shadeColourId = 0x2000010,
        softHighlightColourId = 0x2000011,
        activateColourId = 0x2000012,
        deactivateColourId = 0x2000013,
        // Set only by looks that mark ticked menu rows with their own text colour.
        tickedTextColourId = 0x2000014,
        // The fill of settings cards: the surface of the palette. JUCE gives this number to the white keys of its
        // keyboard, which the keys strip draws in colours of its own.
        cardColourId = 0x1005000,
    };

    // scale below 0.01 (zero and negative included) is taken as 0.01.
    explicit LookAndFeel(float scale = 1.0f);
    ~LookAndFeel() override;

    // Copies the theme (typeface pointers are shared) and applies its palette.
    void setTheme(const Theme& newTheme);
    // Installs the theme's typeface as the default sans-serif face (here and on the desktop's default look,
    // so text of any component uses it) and maps the selected palette onto the colour ids.
    void applyPalette();

    // A look for a reference font's size (scale = font height / 20), themed like the source component's
    // look. The held look is replaced only when its scale differs by more than 0.001.
    static LookAndFeel* forScale(std::unique_ptr<LookAndFeel>& holder, juce::Component& source,
                                 const juce::Font& reference);

    juce::Typeface::Ptr typeface() const;
    // The theme's heading face; else medium weight when the text face is the shared regular one; else the
    // text face itself.
    juce::Typeface::Ptr headingTypeface() const;
    juce::Font font(float height) const;
    juce::Font headingFont(float height) const;

    // --- buttons
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour, bool highlighted,
                              bool down) override;
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawToggleButton(juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;

    // --- popup menus
    void drawPopupMenuBackground(juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem(juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;
    void drawPopupMenuItemWithOptions(juce::Graphics&, const juce::Rectangle<int>& area, bool isHighlighted,
                                      const juce::PopupMenu::Item&, const juce::PopupMenu::Options&) override;
    // Item drawing for a menu window that marks one row as its current item (softly highlighted).
    virtual void drawPopupMenuItemWithFlag(juce::Graphics&, const juce::Rectangle<int>& area, bool isHighlighted,
                                           bool isCurrentItem, const juce::PopupMenu::Item&,
                                           const juce::PopupMenu::Options&);
    void drawPopupMenuSectionHeader(juce::Graphics&, const juce::Rectangle<int>& area,
                                    const juce::String& name) override;
    juce::Font getPopupMenuFont() override;
    void drawPopupMenuUpDownArrow(juce::Graphics&, int width, int height, bool isScrollUpArrow) override;
    void getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                   int& idealWidth, int& idealHeight) override;
    void getIdealPopupMenuItemSizeWithOptions(const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                              int& idealWidth, int& idealHeight,
                                              const juce::PopupMenu::Options&) override;
    // The size of a section header row: the item size with half more height and a quarter more width, then
    // the height times headerHeightFactor.
    virtual void getIdealPopupMenuSectionHeaderSizeWithOptions(const juce::String& text, int standardMenuItemHeight,
                                                               int& idealWidth, int& idealHeight,
                                                               const juce::PopupMenu::Options&);
    int getPopupMenuBorderSizeWithOptions(const juce::PopupMenu::Options&) override;
    int getPopupMenuColumnSeparatorWidthWithOptions(const juce::PopupMenu::Options&) override;

    // --- combo boxes
    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                      int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;
    void positionComboBoxText(juce::ComboBox&, juce::Label&) override;

    // --- labels
    void drawLabel(juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont(juce::Label&) override;

    // --- sliders
    void drawLinearSlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                          float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    // --- tooltips
    juce::Rectangle<int> getTooltipBounds(const juce::String& tipText, juce::Point<int> screenPos,
                                          juce::Rectangle<int> parentArea) override;
    void drawTooltip(juce::Graphics&, const juce::String& text, int width, int height) override;
    // The tooltip's text laid out in the look's font with tabular digits, at most 280 * scale wide.
    juce::TextLayout tooltipLayout(const juce::String& text);

    // --- meters
    virtual void drawMeterGround(juce::Graphics&, const juce::Rectangle<float>& area, bool clip);
    virtual void drawMeterMark(juce::Graphics&, const juce::Rectangle<float>& area, float proportion, bool vertical);
    virtual void drawMeterBar(juce::Graphics&, const juce::Rectangle<float>& area, float level, const MeterZones&,
                              bool vertical);
    virtual void drawReductionBar(juce::Graphics&, const juce::Rectangle<float>& area, float amount, const MeterZones&,
                                  bool vertical);
    virtual void drawTargetGrid(juce::Graphics&, const juce::Rectangle<float>& area);

    // The combo box's font when the menu belongs to a combo box.
    std::optional<juce::Font> comboFontFor(const juce::PopupMenu::Options&);

    // Drawing metrics: lengths in unscaled pixels (multiplied by scale where used), factors and alphas as
    // they are.
    float menuCornerRadius = 6.0f;
    float lineWidth = 1.0f;
    float rowHeightFactor = 1.45f;
    float rowPadding = 8.0f;
    float rowInsetX = 2.0f;
    float rowInsetY = 1.0f;
    float highlightRadius = 4.0f;
    float subMenuArrowDepth = 5.0f;
    float subMenuArrowHeight = 8.0f;
    float subMenuArrowInset = 12.0f;
    float separatorInset = 8.0f;
    float markColumnWidth = 10.0f;
    float headerFontFactor = 0.72f;
    float headerHeightFactor = 1.0f;
    float tickSize = 6.0f;
    float markStroke = 1.5f;
    float markAlpha = 0.7f;
    float columnGap = 4.0f;
    float scrollArrowWidth = 12.0f;
    float scrollArrowHeight = 5.0f;
    float scrollFadeLength = 28.0f;
    float linkGlyphFactor = 0.52f;
    float linkGlyphRoom = 16.0f;
    float linkGlyphAlpha = 0.5f;
    // Set only while a menu window draws the row it marks as its current item.
    bool currentItemFlag = false;
    // When set, the font of popup row text.
    std::optional<juce::Font> itemFont;
    // Set only while a menu that belongs to a combo box is measured or drawn.
    std::optional<juce::Font> comboFont;
    // The UI scale, at least 0.01.
    float scale = 1.0f;
    Theme theme;

private:
    // Applies the scale to a length metric.
    float s(float length) const { return length * scale; }
    int rounded(float length) const { return juce::roundToInt(length * scale); }
};

namespace detail
{
// The colour of a control pressed (down) or under the mouse (over): light colours darken, dark ones brighten.
juce::Colour pressShade(juce::Colour colour, bool down, bool over);
// Draws one line of text vertically centred in area, its baseline snapped to the physical pixel grid, in the
// current colour; neither clipped nor shortened.
void drawTextLine(juce::Graphics&, const juce::String& text, const juce::Rectangle<float>& area, const juce::Font&);
// The baseline drawTextLine uses for area.
float textBaseline(const juce::Graphics&, const juce::Rectangle<float>& area, const juce::Font&);
// Widens every digit of a laid-out text to the widest digit of its font, so that columns of figures line up.
void makeDigitsTabular(juce::TextLayout& layout);
// One line of text with tabular digits, placed in area by the justification (both axes), cut at its end with an
// ellipsis when it is wider than the area.
void drawTabularLine(juce::Graphics&, const juce::String& text, const juce::Rectangle<float>& area, const juce::Font&,
                     juce::Colour colour, juce::Justification justification);
// The external-link mark at the right end of a menu row.
void drawLinkGlyph(LookAndFeel&, juce::Graphics&, const juce::Rectangle<int>& area, bool active, bool highlighted);
} // namespace detail
} // namespace halvek
