// The drum editor's layout: the scaled kit view, the fixed-size generic view, the collapsed bar, and the places of
// the product's layers and of the dialog layer.
#include "ui/DrumEditor.h"

#include "processor/DrumProcessor.h"

#include <algorithm>
#include <cmath>

namespace halvek::drums
{
namespace
{
// The generic view is 1100 wide at all times and 640 high between its bars, whatever scale is
// stored. Collapsing it drops the 640 and leaves the bars and the keys.
constexpr int genericWidth = 1100;
constexpr int genericCanvasHeight = 640;
// Both the scale applyLayout picks and the smallest size the user can drag to come from this
// value: a canvas 1000 wide stops at 750.
constexpr float smallestScale = 0.75f;
// Dialogs keep their size once the canvas is wider than this many design units.
constexpr int dialogDesignWidth = 972;
} // namespace

bool DrumEditor::isCollapsed()
{
    return processorRef.pluginState().collapsed.get();
}

// The screen bounds are passed on only while the editor is showing, as they say nothing about a
// display before that. With no result, applyLayout keeps its ceiling of 2.0.
std::optional<juce::Rectangle<int>> DrumEditor::userArea()
{
    if (! displayArea)
        return std::nullopt;
    return displayArea(isShowing() ? std::optional<juce::Rectangle<int>>(getScreenBounds()) : std::nullopt);
}

// Null means the generic view, even while kitView is set. The placeholder takes the product's
// design size again on each call, so a changed defaultSize takes effect without a separate notice.
juce::Component* DrumEditor::canvas()
{
    if (skinView != nullptr)
        return skinView.get();
    int width = 0, height = 0;
    defaultSize(width, height);
    if (width <= 0 || height <= 0)
        return nullptr;
    if (placeholder.getWidth() != width || placeholder.getHeight() != height)
        placeholder.setSize(width, height);
    return &placeholder;
}

void DrumEditor::applyLayout()
{
    auto* c = canvas();
    const bool kitMode = c != nullptr && kitView;
    const bool collapsed = isCollapsed();

    applyKeysVisible();
    if (auto* panel = productPanel())
        panel->setVisible(! kitMode && ! collapsed);
    if (skinView != nullptr)
        skinView->setVisible(kitMode && ! collapsed);
    placeholder.setVisible(kitMode && ! collapsed && skinView == nullptr);
    // The header learns of the collapse before barHeight() is read below, so a height that depends
    // on it is already the new one.
    header->setCollapsed(collapsed);

    // Sizes set here are the editor's own, not a resize by the user.
    const juce::ScopedValueSetter<bool> layingOut(inLayout, true);
    const int bars = header->barHeight() + footer->barHeight();

    if (! kitMode)
    {
        setResizable(false, false);
        lastScale = 1.0f;
        const int height = bars + keysHeight() + (collapsed ? 0 : genericCanvasHeight);
        if (getWidth() != genericWidth || getHeight() != height)
            setOwnSize(genericWidth, height);
        // setSize does not call resized() when the size stays the same, and setOwnSize may put the
        // change off, so the children are placed here in either case.
        resized();
        return;
    }

    auto& state = processorRef.pluginState();
    const float stored = state.skinScale.get();
    // A stored scale of 0 or less counts as no choice by the user, and the default scale steps in.
    const float wanted = stored > 0.0f ? stored : state.defaultSkinScale.get();
    const float canvasWidth = (float)c->getWidth();
    const float canvasHeight = (float)c->getHeight();

    float largest = 2.0f;
    if (const auto area = userArea())
    {
        const float usableWidth = (float)area->getWidth() * 0.92f;
        const float usableHeight = (float)area->getHeight() * 0.92f;
        // On a 1920 x 1040 area, a canvas of 1000 x 600 with 60 of bars and no keys gets min(1.77,
        // 1.45) = 1.45. The full canvas height counts even when collapsed, so expanding again
        // still fits. A small display never pushes the ceiling below 1.
        largest = std::max(1.0f, std::min(usableWidth / canvasWidth,
                                          usableHeight / (canvasHeight + (float)bars + (float)keysHeight())));
    }
    // Only the scale in use is limited. The stored one stays as it is, so a larger display can
    // bring it back.
    const float scale = wanted < smallestScale ? smallestScale : std::min(largest, wanted);
    lastScale = scale;
    const float total = (float)(bars + keysHeight()) + (collapsed ? 0.0f : canvasHeight);

    setResizable(! collapsed, ! collapsed);
    if (auto* limits = getConstrainer())
    {
        limits->setFixedAspectRatio(canvasWidth / total);
        limits->setSizeLimits(juce::roundToInt(canvasWidth * smallestScale), juce::roundToInt(total * smallestScale),
                              juce::roundToInt(canvasWidth * largest), juce::roundToInt(total * largest));
    }

    int width = juce::roundToInt(canvasWidth * scale);
    // A width one pixel off is kept, or rounding could shift the window a little with each layout.
    // The height then follows from the width really used: 800 wide with a design of 1000 x 660
    // gives 528.
    if (std::abs(getWidth() - width) <= 1)
        width = getWidth();
    const int height = juce::roundToInt((float)width * total / canvasWidth);
    if (getWidth() != width || getHeight() != height)
        setOwnSize(width, height);
    resized();
    laidOut = true;
}

// A size asked for on another thread is not kept, only flagged. tick() later runs applyLayout on
// the right thread, which works the size out afresh.
void DrumEditor::setOwnSize(int width, int height)
{
    sizeWaits = std::this_thread::get_id() != builtOn;
    if (! sizeWaits)
        setSize(width, height);
}

void DrumEditor::resized()
{
    const int headerH = header->barHeight();
    const int footerH = footer->barHeight();
    const int keysH = keysHeight();
    auto* c = canvas();

    if (c != nullptr && kitView)
    {
        // Header, canvas and footer form one column of design size, scaled as a whole.
        const bool collapsed = isCollapsed();
        const int canvasH = collapsed ? 0 : c->getHeight();
        const float total = (float)(canvasH + keysH + footerH + headerH);
        const float sx = (float)getWidth() / (float)c->getWidth();
        const float sy = (float)getHeight() / total;
        // The width sets the scale unless the column would then overrun the height by more than a
        // pixel. With a design of 1000 x 660, a 900 x 594 window gets 0.9, but 900 x 500 gets 500
        // / 660 = 0.76.
        const float scale = sx * total - 1.0f > sy * total ? sy : sx;
        const auto transform = juce::AffineTransform::scale(scale);

        // Positions are in design units: the transform also scales the offset from the editor's
        // corner, so the parts stay joined at any scale.
        c->setTopLeftPosition(0, headerH);
        c->setTransform(transform);
        header->setTransform(transform);
        header->setBounds(0, 0, c->getWidth(), headerH);
        footer->setTransform(transform);
        footer->setBounds(0, canvasH + headerH, c->getWidth(), footerH);

        // The keys get no transform, so their place is in window pixels. They take what is left
        // down to the bottom edge, which absorbs the rounding.
        const int keysTop = juce::roundToInt((float)(canvasH + footerH + headerH) * scale);
        placeKeys({0, keysTop, getWidth(), getHeight() - keysTop}, scale);
        dialogLayer.setUiScale((float)getWidth() / (float)std::min(dialogDesignWidth, c->getWidth()), getWidth(),
                               getHeight());

        // A resize by the user (or the host) becomes the remembered scale.
        if (laidOut && ! inLayout)
        {
            // Differences up to 0.001 are rounding and must not overwrite the user's scale. A
            // collapsed bar never stores one.
            if (! collapsed && std::abs(scale - lastScale) > 0.001f)
            {
                lastScale = scale;
                processorRef.pluginState().skinScale.set(scale);
            }
            // The bar's height no longer matches its width. The correction waits for the next
            // tick, because setting a size from inside resized() would re-enter it.
            if (collapsed && std::abs(sy * total - sx * total) > 2.0f)
                relayoutWhenCollapsed = true;
        }
    }
    else
    {
        placeKeys({0, getHeight() - keysH, getWidth(), keysH}, 1.0f);
        if (auto* panel = productPanel())
            panel->setBounds(0, headerH, getWidth(), std::max(0, std::max(0, getHeight() - headerH) - keysH - footerH));
        // An empty transform removes the scale that an earlier kit view may have left on the bar.
        header->setTransform({});
        header->setBounds(0, 0, getWidth(), headerH);
        footer->setTransform({});
        footer->setBounds(0, getHeight() - keysH - footerH, getWidth(), footerH);
        dialogLayer.setUiScale(1.0f, getWidth(), getHeight());
    }

    if (auto* panel = productPanel())
        layoutProductPanel(panel->getLocalBounds());
    layoutProductLayers();
}

// The value is stored unlimited; applyLayout limits what it uses, and 0 or less returns to the
// default scale.
void DrumEditor::setSkinScale(float scale)
{
    processorRef.pluginState().skinScale.set(scale);
    applyLayout();
}

void DrumEditor::addProductLayer(juce::Component& component)
{
    // The list holds safe pointers and owns nothing: a layer the product deletes turns null and is
    // skipped from then on.
    productLayers.emplace_back(&component);
    layoutProductLayers();
}

void DrumEditor::layoutProductLayers()
{
    juce::Rectangle<int> area;
    juce::AffineTransform transform;
    auto* c = canvas();
    if (c != nullptr && kitView && ! isCollapsed())
    {
        area = c->getBounds();
        transform = c->getTransform();
    }
    else
    {
        // In the collapsed kit view the footer starts where the header ends, so the layers shrink
        // to no height.
        area = {0, header->getBottom(), getWidth(), footer->getY() - header->getBottom()};
    }
    for (auto& layer : productLayers)
    {
        auto* component = layer.getComponent();
        if (component == nullptr)
            continue;
        // This runs on every tick, so transform and bounds are set only when they differ.
        if (component->getTransform() != transform)
            component->setTransform(transform);
        if (component->getBounds() != area)
            component->setBounds(area);
    }
}

void DrumEditor::raiseDialogLayer()
{
    dialogLayer.toFront(false);
}
} // namespace halvek::drums
