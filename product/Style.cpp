/*
 * Supplies the fonts, icon and theme an editor wears, and fills the shared look that dialogs are
 * built from. installDialogLook stores callbacks in that look, so the fonts, DialogButton and the
 * card painter come into play later, when a dialog asks for them. The icon path serves both the
 * theme and the button's glyph, and the font function serves dialog texts as well as button
 * labels. The look's makeButton entry doubles as the sign that it has been filled.
 */
#include "product/Style.h"

#include "ui/Dialog.h"
#include "ui/Typefaces.h"

#include <algorithm>

namespace tavu::style
{
namespace
{
constexpr juce::uint32 accent = 0xffc9a04a;
constexpr juce::uint32 accentHover = 0xffd2ac5c;
constexpr juce::uint32 destructiveOutline = 0xffd0574e;
constexpr juce::uint32 plainOutline = 0xff5d6066;
constexpr juce::uint32 buttonText = 0xfff2f2f2;
constexpr juce::uint32 cardFill = 0xff1c1c1e;
constexpr juce::uint32 cardOutline = 0xff3a3d43;
constexpr juce::uint32 messageColour = 0xffb4b9c1;

void paintDialogCard(juce::Graphics& g, const juce::Component& dialog)
{
    const auto b = dialog.getLocalBounds().toFloat();
    // A stroke is centred on its path, so a 1 px outline needs half a pixel of room: a 400 px wide
    // dialog gets a card from 0.5 to 399.5. The clamp keeps an empty component from giving a
    // negative size.
    const juce::Rectangle<float> card(b.getX() + 0.5f, b.getY() + 0.5f, std::max(b.getWidth() - 1.0f, 0.0f),
                                      std::max(b.getHeight() - 1.0f, 0.0f));
    g.setColour(juce::Colour(cardFill));
    g.fillRoundedRectangle(card, 14.0f);
    g.setColour(juce::Colour(cardOutline));
    g.drawRoundedRectangle(card, 14.0f, 1.0f);
}
} // namespace

juce::Font font(float height, bool bold)
{
    return juce::Font(bold ? halvek::mediumTypeface() : halvek::regularTypeface()).withHeight(height);
}

juce::Path iconPath()
{
    juce::Path p;
    p.addRoundedRectangle(0.27f, 0.038f, 0.69f, 0.69f, 0.08f);
    // The rear square is left open where the front one covers it: it starts on the front's left
    // edge (0.27) and ends on its bottom edge (0.038 + 0.69 = 0.728).
    p.startNewSubPath(0.27f, 0.27f);
    p.lineTo(0.119f, 0.27f);
    p.quadraticTo(0.039f, 0.27f, 0.039f, 0.35f);
    p.lineTo(0.039f, 0.88f);
    p.quadraticTo(0.039f, 0.96f, 0.119f, 0.96f);
    p.lineTo(0.65f, 0.96f);
    p.quadraticTo(0.73f, 0.96f, 0.73f, 0.88f);
    p.lineTo(0.73f, 0.728f);
    p.startNewSubPath(0.49f, 0.51f);
    p.lineTo(0.808f, 0.193f);
    p.startNewSubPath(0.577f, 0.193f);
    p.lineTo(0.808f, 0.193f);
    p.lineTo(0.808f, 0.424f);
    return p;
}

halvek::Theme editorTheme()
{
    auto theme = halvek::themeFromPalette(halvek::embeddedPaletteText());
    theme.linkIcon = iconPath();
    return theme;
}

void installDialogLook()
{
    auto& look = halvek::defaultDialogMetrics();
    // A look that already has a button factory is left whole, metrics and fonts included.
    if (look.makeButton)
        return;

    auto& m = look.metrics;
    m.padding = 30;
    m.gap = 16;
    m.titleHeight = 22;
    m.buttonHeight = 42;
    m.buttonGap = 12;
    m.minWidth = 380;
    m.maxWidth = 480;
    m.minButtonWidth = 116;
    m.titleGap = 9;
    m.layout = 1;

    look.accentDefaultButton = true;
    look.uppercaseTitle = true;
    // Extra kerning is a share of the font height, so 0.16 adds about 3.1 px after each letter.
    look.titleFont = [] { return font(19.163763f, true).withExtraKerningFactor(0.16f); };
    look.messageFont = [] { return font(15.679442f, false); };
    look.messageColour = juce::Colour(messageColour);
    // The callbacks capture nothing, so they stay valid after the editor that installed them is
    // gone.
    look.makeButton = [](const juce::String& label, bool isDefault, bool isDestructive)
    {
        auto button = std::make_unique<DialogButton>(label);
        button->primary = isDefault;
        button->destructive = isDestructive;
        button->linkGlyph = false;
        return std::unique_ptr<juce::Button>(std::move(button));
    };
    look.paintBackground = paintDialogCard;
}

DialogButton::DialogButton(const juce::String& label) : juce::Button(label)
{
    setButtonText(label);
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

void DialogButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const auto b = getLocalBounds().toFloat();
    // Inset by half of the 1.5 px outline, for the same reason as the dialog card.
    const juce::Rectangle<float> r(b.getX() + 0.75f, b.getY() + 0.75f, std::max(b.getWidth() - 1.5f, 0.0f),
                                   std::max(b.getHeight() - 1.5f, 0.0f));

    if (highlighted || down)
        g.setColour(juce::Colour(0xff1f2023).brighter(down ? 0.04f : 0.08f));
    else
        g.setColour(juce::Colour(0xff111113));
    g.fillRoundedRectangle(r, 8.0f);

    juce::Colour outline;
    // Destructive wins over primary, so a destructive default button is outlined in red. Its
    // outline does not change on hover; the fill still does.
    if (destructive)
        outline = juce::Colour(destructiveOutline);
    else if (primary)
        outline = juce::Colour(highlighted ? accentHover : accent);
    else
        outline = highlighted ? juce::Colour(plainOutline).brighter(0.3f) : juce::Colour(plainOutline);
    g.setColour(outline);
    g.drawRoundedRectangle(r, 8.0f, 1.5f);

    const auto textFont = font(14.808362f, false);
    const auto textColour = juce::Colour(buttonText);
    g.setFont(textFont);
    g.setColour(textColour);
    const auto label = getButtonText();
    if (! linkGlyph)
    {
        g.drawText(label, getLocalBounds(), juce::Justification::centred, false);
        return;
    }

    // Centres label, gap and icon as one group. With h = 10, a label of 50 and a width of 120, x
    // is (120 - 50 - 6 - 10) / 2 = 27; the icon then spans 83 to 93 and leaves 27 on the right.
    const float h = 0.8f * textFont.getHeight();
    const float l = textFont.getStringWidthFloat(label);
    const float x = ((float)getWidth() - l - 0.6f * h - h) / 2.0f;
    g.drawText(label, juce::Rectangle<float>(x, 0.0f, l + 2.0f, (float)getHeight()), juce::Justification::centredLeft,
               false);
    // Scaling comes first, turning the unit square into h pixels, and then the move. The transform
    // applies to the path's points and not to the pen, so the stroke stays 1.3 wide at any h.
    const auto place = juce::AffineTransform::scale(h).translated(x + l + 0.6f * h, ((float)getHeight() - h) / 2.0f);
    g.setColour(textColour.withAlpha(0.7f));
    g.strokePath(iconPath(), juce::PathStrokeType(1.3f), place);
}
} // namespace tavu::style
