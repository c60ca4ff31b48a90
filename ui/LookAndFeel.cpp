/*
 * Turns the theme held by a look into what JUCE reads while painting: its colour table and the
 * default sans-serif typeface. Each route into a new theme ends in applyPalette, which reads the
 * theme member, so the theme has to be stored before it runs. Fonts are made on request from the
 * theme's typefaces, with the shared regular and medium faces as fallback. A second look for
 * another text size can be kept in a caller's holder and takes over the theme of the component it
 * is made for. The default typeface is also set on JUCE's default look, which reaches beyond this
 * object.
 */
#include "ui/LookAndFeel.h"

#include "ui/ColourMath.h"
#include "ui/Typefaces.h"

#include <cmath>

namespace halvek
{
LookAndFeel::LookAndFeel(float uiScale) : scale(std::max(uiScale, 0.01f))
{
    // Applied here as well, so a look that never gets a theme still has its colours and typeface
    // from a default-constructed Theme.
    applyPalette();
}

LookAndFeel::~LookAndFeel() = default;

void LookAndFeel::setTheme(const Theme& newTheme)
{
    theme = newTheme;
    applyPalette();
}

void LookAndFeel::applyPalette()
{
    const auto face = typeface();
    setDefaultSansSerifTypeface(face);
    auto& desktopLook = juce::LookAndFeel::getDefaultLookAndFeel();
    // This object may itself be JUCE's default look; its typeface is then already set by the line
    // before.
    if (&desktopLook != this)
        desktopLook.setDefaultSansSerifTypeface(face);

    const auto& p = theme.selected();
    using R = Theme::Role;
    const auto P = [&p](R role) { return p[(std::size_t)role]; };

    // This comes before the setColour calls because JUCE resets its own colour ids from the
    // scheme, which would overwrite them. The nine colours are positional: window, widget, menu,
    // outline, text, fill, highlighted text, highlighted fill, menu text.
    setColourScheme({P(R::windowBackground), P(R::surface), P(R::surface), P(R::border), P(R::text), P(R::accent),
                     P(R::windowBackground), P(R::accent), P(R::text)});

    const auto& base = theme.basePalette;
    const bool ownHover = base && base->hover;
    // Without a hover colour in the base palette, the accent is mixed into the surface at 43 %: a
    // channel of 0 under an accent channel of 200 gives about 86.
    const auto hover = ownHover ? *base->hover : P(R::surface).overlaidWith(P(R::accent).withAlpha(0.43f));
    const auto border = base ? base->border : P(R::border);
    const auto link = base && base->link ? *base->link : P(R::accent);
    const auto selection =
        detail::selectionColours(detail::Rgb::of(P(R::surface)), detail::Rgb::of(P(R::accent)),
                                 detail::Rgb::of(P(R::text)), detail::Rgb::of(P(R::windowBackground)));

    setColour(juce::ResizableWindow::backgroundColourId, P(R::windowBackground));
    setColour(juce::PopupMenu::backgroundColourId, P(R::surface).withAlpha(0.99f));
    setColour(juce::PopupMenu::textColourId, P(R::text));
    setColour(juce::PopupMenu::highlightedBackgroundColourId, hover);
    // A theme's own hover colour is paired with the normal text colour, the accent mixture with
    // the text colour meant for accents; either is then matched against the hover colour that was
    // actually chosen.
    setColour(juce::PopupMenu::highlightedTextColourId,
              detail::readableColour(ownHover ? P(R::text) : P(R::textOnAccent), hover));

    setColour(borderColourId, border);
    setColour(separatorColourId, P(R::text).withAlpha(0.2f));
    setColour(accentFillColourId, P(R::accent));
    setColour(faintTextColourId, P(R::secondaryText).withAlpha(0.4f));
    setColour(shadeColourId, P(R::windowBackground).withAlpha(0.25f));
    setColour(softHighlightColourId, P(R::text).withAlpha(0.16f));
    setColour(cardColourId, P(R::surface));

    setColour(juce::Slider::rotarySliderFillColourId, P(R::accent));
    setColour(juce::Slider::rotarySliderOutlineColourId, P(R::border));
    setColour(juce::Slider::thumbColourId, P(R::textOnAccent));
    setColour(juce::Slider::trackColourId, P(R::accent));
    setColour(juce::Slider::backgroundColourId, P(R::border));
    setColour(juce::Slider::textBoxTextColourId, P(R::text));
    setColour(juce::Slider::textBoxBackgroundColourId, P(R::surface));
    setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour(juce::Label::textWhenEditingColourId, P(R::text));
    setColour(juce::Label::backgroundWhenEditingColourId, P(R::surface));
    setColour(juce::TextEditor::textColourId, P(R::text));
    setColour(juce::TextEditor::backgroundColourId, P(R::surface));
    setColour(juce::TextEditor::highlightColourId, selection.first.colour());
    setColour(juce::TextEditor::highlightedTextColourId, selection.second.colour());
    setColour(juce::CaretComponent::caretColourId, P(R::text));
    setColour(juce::Label::textColourId, P(R::text));
    setColour(juce::HyperlinkButton::textColourId, link);
    setColour(juce::TextButton::buttonColourId, P(R::surface));
    setColour(juce::TextButton::buttonOnColourId, P(R::accent));
    setColour(juce::TextButton::textColourOffId, P(R::text));
    setColour(juce::TextButton::textColourOnId, P(R::windowBackground));
    setColour(juce::ToggleButton::textColourId, P(R::text));
    setColour(juce::ToggleButton::tickColourId, P(R::accent));
    setColour(juce::ToggleButton::tickDisabledColourId, P(R::border));
    setColour(juce::ComboBox::backgroundColourId, P(R::surface));
    setColour(juce::ComboBox::textColourId, P(R::text));
    setColour(juce::ComboBox::outlineColourId, P(R::border));
    setColour(juce::ComboBox::arrowColourId, P(R::secondaryText));
    setColour(juce::TooltipWindow::backgroundColourId, P(R::surface));
    setColour(juce::TooltipWindow::textColourId, P(R::text));
    setColour(juce::TooltipWindow::outlineColourId, border);
    setColour(juce::BubbleComponent::backgroundColourId, P(R::surface));
    setColour(juce::BubbleComponent::outlineColourId, P(R::border));

    setColour(accentColourId, P(R::accent));
    setColour(activateColourId, P(R::activate));
    setColour(deactivateColourId, P(R::deactivate));
    setColour(meterColourId, P(R::meterLevel));
    setColour(reductionColourId, P(R::accent));
    setColour(deepBackgroundColourId, P(R::windowBackground).darker(0.35f));
    setColour(meterWarnColourId, P(R::meterWarning));
    setColour(meterClipColourId, P(R::meterClip));
    setColour(zoneWarnColourId, P(R::zoneWarning));
    setColour(zoneHotColourId, P(R::zoneHot));
    // These three are fixed and stay the same in every palette.
    setColour(limeColourId, juce::Colour(0xff32cd32));
    setColour(blackColourId, juce::Colour(0xff000000));
    setColour(gridColourId, juce::Colour(0xff5a5a5a));
}

LookAndFeel* LookAndFeel::forScale(std::unique_ptr<LookAndFeel>& holder, juce::Component& source,
                                   const juce::Font& reference)
{
    // A 26 px reference font gives a scale of 1.3.
    const float wanted = reference.getHeight() / 20.0f;
    // The null test has to come first, as the second test reads the held look. A replacement
    // destroys the old look, so a pointer returned by an earlier call must not be used after this
    // one.
    if (holder == nullptr || std::abs(holder->scale - wanted) > 0.001f)
        holder = std::make_unique<LookAndFeel>(wanted);
    // A source with a look of another class leaves the held theme as it is. When the source
    // already uses the held look there is nothing to copy.
    if (auto* sourceLook = dynamic_cast<LookAndFeel*>(&source.getLookAndFeel()))
        if (sourceLook != holder.get())
            holder->setTheme(sourceLook->theme);
    return holder.get();
}

juce::Typeface::Ptr LookAndFeel::typeface() const
{
    return theme.typeface != nullptr ? theme.typeface : regularTypeface();
}

juce::Typeface::Ptr LookAndFeel::headingTypeface() const
{
    if (theme.headingTypeface != nullptr)
        return theme.headingTypeface;
    // Faces are compared by pointer, so a theme that names the shared regular face explicitly also
    // gets medium headings.
    const auto face = typeface();
    return face == regularTypeface() ? mediumTypeface() : face;
}

juce::Font LookAndFeel::font(float height) const
{
    // The height is used as given; callers that want it to follow the UI scale multiply it first.
    return juce::Font(typeface()).withHeight(height);
}

juce::Font LookAndFeel::headingFont(float height) const
{
    return juce::Font(headingTypeface()).withHeight(height);
}
} // namespace halvek
