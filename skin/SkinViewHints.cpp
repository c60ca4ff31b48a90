/*
 * Builds the value hints of sliders, meaning their text, look, anchor rectangle and preferred
 * sides. valueHint draws on a popup sheet image, while pillHint uses the skin's valuePopup
 * settings and anchors to the opaque part of the slider's own artwork. Both first decide whether
 * the hint is off, and in that case return before look, anchor and sides are filled in. The text
 * is a callback into hintText that holds raw pointers to the page and the item, so a hint must not
 * be used after either is gone. visibleBounds measures the artwork and caches the result per image
 * and frame.
 */
#include "skin/SkinView.h"

#include "kithost/KitSurface.h"
#include "skin/HintLooks.h"
#include "skin/SheetSlider.h"

#include <algorithm>
#include <cmath>

namespace halvek::drums::skin
{
namespace
{
bool startsWith(const std::string& text, std::string_view head)
{
    // A text shorter than the head compares unequal, so no length check is needed first.
    return text.compare(0, head.size(), head) == 0;
}

bool isLinear(const juce::Slider& slider)
{
    const auto style = slider.getSliderStyle();
    return style == juce::Slider::LinearHorizontal || style == juce::Slider::LinearVertical;
}

HintSide sideNamed(const std::string& name)
{
    if (name == "above")
        return HintSide::above;
    if (name == "right")
        return HintSide::right;
    if (name == "left")
        return HintSide::left;
    if (name == "over")
        return HintSide::over;
    // Any other name ends up here, so an unknown or misspelt side in a skin means below rather
    // than an error.
    return HintSide::below;
}

std::vector<HintSide> sidesNamed(const std::vector<std::string>& names)
{
    std::vector<HintSide> sides;
    for (const auto& name : names)
        sides.push_back(sideNamed(name));
    return sides;
}

// Values for ValueHint::type. When neither is assigned, the hint keeps its default type.
constexpr int offHint = 5;
constexpr int pointerHint = 1;
} // namespace

juce::String SkinView::hintText(const Item& item)
{
    const auto& bind = item.element.bind;
    // During a drag the text is read from the key stored in the item, so a state change that
    // alters what the binding expands to does not switch the text to another control halfway.
    // Otherwise the binding is expanded afresh on each call. Bindings that are not kit controls
    // fall back to the parameter's text, or to nothing without a parameter.
    if (kitSurface.isControl(bind))
        return kitSurface.valueText(item.dragging ? item.resolvedKey : expandState(bind));
    return item.parameter != nullptr ? item.parameter->getCurrentValueAsText() : juce::String();
}

ValueHint SkinView::valueHint(const Element& element, Item& item, juce::Slider& slider)
{
    ValueHint hint;
    auto* placed = &item;
    hint.text = [this, placed] { return hintText(*placed); };

    const bool kitControl = kitSurface.isControl(element.bind);
    bool choices = false;
    if (kitControl)
    {
        const auto description = kitSurface.parameterInfo(expandState(element.bind));
        // A control with named choices gets no value hint. Kit controls report them through
        // parameterInfo, other items through the value strings of their parameter.
        choices = description && ! description->choices.empty();
    }
    else if (item.parameter != nullptr)
        choices = ! item.parameter->getAllValueStrings().isEmpty();
    // The element's own popup image wins over the skin's. A "setting:" binding gets a hint only
    // from its own image, so the skin-wide default does not switch hints on for settings.
    const auto popupImage = element.popupImage.empty() ? skin.popupImage : element.popupImage;
    if (element.hintKind == "none" || choices || popupImage.empty() ||
        (startsWith(element.bind, "setting:") && element.popupImage.empty()))
    {
        hint.type = offHint;
        return hint;
    }
    if (element.hintKind == "pointer")
        hint.type = pointerHint;

    const auto size = sheetGeometry(popupImage, {}).getBottomRight();
    hint.look = sheetHintLook(sheet(popupImage), size, look.font(skin.valueFontSize), skin.valueText);

    // "at" counts only as the sole entry. In a longer list it goes through sideNamed like an
    // unknown name and becomes below.
    if (element.hintSides.size() == 1 && element.hintSides.front() == "at")
    {
        // popupAt and the slider's position share one coordinate space, and subtracting makes the
        // anchor relative to the slider. With popupAt (120, 40) and the slider at (100, 50) the
        // hint sits at (20, -10).
        const auto corner = (element.popupAt - slider.getPosition()).toFloat();
        const juce::Rectangle<float> fixed(corner.x, corner.y, static_cast<float>(size.x), static_cast<float>(size.y));
        hint.anchor = [fixed] { return fixed; };
        hint.sides = {HintSide::over};
        return hint;
    }
    if (isLinear(slider))
    {
        auto* control = &slider;
        const bool vertical = slider.getSliderStyle() == juce::Slider::LinearVertical;
        hint.anchor = [control, vertical]
        {
            // The anchor is a 16 unit band centred on the value's position and worked out on every
            // call, so it follows the thumb. A position of 40 gives a band from 32 to 48.
            const float p = std::round(static_cast<float>(control->getPositionOfValue(control->getValue()))) - 8.0f;
            return vertical ? juce::Rectangle<float>(0.0f, p, static_cast<float>(control->getWidth()), 16.0f)
                            : juce::Rectangle<float>(p, 0.0f, 16.0f, static_cast<float>(control->getHeight()));
        };
        hint.sides = vertical ? std::vector<HintSide>{HintSide::left, HintSide::right}
                              : std::vector<HintSide>{HintSide::above, HintSide::below};
    }
    // Sides named by the element replace the defaults chosen above, so this has to come after
    // them.
    if (! element.hintSides.empty())
        hint.sides = sidesNamed(element.hintSides);
    return hint;
}

// Unlike valueHint, this neither needs a popup image nor turns itself off for controls with
// choices.
ValueHint SkinView::pillHint(const Element& element, Item& item, SheetSlider& slider)
{
    ValueHint hint;
    auto* placed = &item;
    hint.text = [this, placed] { return hintText(*placed); };
    if (element.hintKind == "none" || (startsWith(element.bind, "setting:") && element.popupImage.empty()))
    {
        hint.type = offHint;
        return hint;
    }
    if (element.hintKind == "pointer")
        hint.type = pointerHint;

    const bool fader = isLinear(slider);
    if (skin.valuePopup.enabled)
    {
        auto typeface = look.valuePopupTypeface != nullptr ? look.valuePopupTypeface : look.typeface;
        hint.look = pillHintLook(skin.valuePopup, typeface, fader);
    }
    else
    {
        // With the skin's value popup disabled the hint is still built, on a default look with a
        // small gap.
        hint.look = HintLook{};
        hint.look.gap = 2.0f;
    }
    hint.sides = slider.getSliderStyle() == juce::Slider::LinearHorizontal
                     ? std::vector<HintSide>{HintSide::below, HintSide::above}
                     : std::vector<HintSide>{HintSide::above};

    const auto imageName = item.image;
    if (fader)
    {
        // The slider may be deleted while the hint still holds this callback, in which case the
        // anchor becomes an empty rectangle. The frame is read on each call, so the anchor moves
        // with the fader's drawn cap.
        juce::Component::SafePointer<SheetSlider> control(&slider);
        hint.anchor = [this, control, imageName]
        {
            if (control == nullptr)
                return juce::Rectangle<float>();
            return visibleBounds(imageName, control->frameIndex());
        };
    }
    else
    {
        const int frames = frameCount(imageName);
        // Joins the bounds of the first, middle and last frames, for example 0, 15 and 30 of 31,
        // into one fixed rectangle. The hint therefore stays put while the control turns.
        const auto fixed = visibleBounds(imageName, 0)
                               .getUnion(visibleBounds(imageName, (frames - 1) / 2))
                               .getUnion(visibleBounds(imageName, frames - 1));
        hint.anchor = [fixed] { return fixed; };
    }
    if (! element.hintSides.empty())
        hint.sides = sidesNamed(element.hintSides);
    return hint;
}

// Returns the area of a frame that is visibly drawn, relative to that frame's top left corner and
// divided by the skin's scale. The clamp and the division by the frame count need at least one
// frame.
juce::Rectangle<float> SkinView::visibleBounds(const std::string& imageName, int frame)
{
    const int frames = frameCount(imageName);
    auto& cached = visibleBoundsCache[imageName];
    // Only a changed frame count resets the entries here. They hold bounds already divided by
    // skin.scale, so a new scale alone does not refresh them.
    if (static_cast<int>(cached.size()) != frames)
        cached.assign(static_cast<std::size_t>(frames), {});
    frame = std::clamp(frame, 0, frames - 1);
    auto& [bounds, computed] = cached[static_cast<std::size_t>(frame)];
    if (computed)
        return bounds;
    // Marked before the image is loaded, so an invalid image is remembered as empty bounds and not
    // tried again on every call.
    computed = true;
    const float scale = static_cast<float>(std::max(1, skin.scale));
    const auto image = bitmap(imageName);
    if (! image.isValid())
        return bounds = {};
    // Frames are stacked from top to bottom. An image 620 pixels high with 31 frames has frames of
    // 20 pixels, and frame 3 starts at row 60.
    const int width = image.getWidth(), height = image.getHeight() / frames, top = frame * height;
    int left = width, right = -1, upper = height, lower = -1;
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (pixels.getPixelColour(x, top + y).getAlpha() > 64)
            {
                left = std::min(left, x);
                right = std::max(right, x);
                upper = std::min(upper, y);
                lower = std::max(lower, y);
            }
    // A frame without any opaque enough pixel counts as fully visible. Otherwise both edges are
    // inclusive, hence the + 1: columns 10 to 19 are 10 wide, or 5 at scale 2.
    const auto found = right < 0 ? juce::Rectangle<int>(0, 0, width, height)
                                 : juce::Rectangle<int>(left, upper, right - left + 1, lower - upper + 1);
    return bounds = found.toFloat() / scale;
}
} // namespace halvek::drums::skin
