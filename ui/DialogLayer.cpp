/*
 * Keeps a scaled layer sized to the editor and shown just while it has children. Editor size and
 * scale enter through setUiScale, and rescale turns them into a transform and bounds. Adding or
 * removing an overlay runs childrenChanged, which also moves the component listener to the front
 * overlay's first child, so that child's moves and resizes rescale the layer too.
 */
#include "ui/DialogLayer.h"

#include <algorithm>
#include <cmath>

namespace halvek
{
DialogLayer::DialogLayer()
{
    setInterceptsMouseClicks(false, true);
    setVisible(false);
}

DialogLayer::~DialogLayer()
{
    if (watched != nullptr)
        watched->removeComponentListener(this);
}

void DialogLayer::setUiScale(float scale, int width, int height)
{
    uiScale = scale;
    editorWidth = width;
    editorHeight = height;
    rescale();
}

void DialogLayer::rescale()
{
    if (editorWidth <= 0 || editorHeight <= 0)
        return;
    // Bounds are in unscaled units, so the size is divided by the scale: uiScale 1 and width 1100
    // give 1.12 and ceil(982.14) = 983.
    effective = std::max(0.1f, std::min(2.8f, uiScale * 1.12f));
    setTransform(juce::AffineTransform::scale(effective));
    setBounds(0, 0, (int)std::ceil((float)editorWidth / effective), (int)std::ceil((float)editorHeight / effective));
}

void DialogLayer::visibilityChanged()
{
    if (isVisible() && getNumChildComponents() == 0)
        setVisible(false);
}

void DialogLayer::childrenChanged()
{
    setVisible(getNumChildComponents() > 0);
    auto* front = getNumChildComponents() > 0 ? getChildComponent(getNumChildComponents() - 1) : nullptr;
    auto* content = front != nullptr && front->getNumChildComponents() > 0 ? front->getChildComponent(0) : nullptr;
    if (content == watched)
        return;
    if (watched != nullptr)
        watched->removeComponentListener(this);
    watched = content;
    if (watched != nullptr)
        watched->addComponentListener(this);
    rescale();
}

void DialogLayer::componentMovedOrResized(juce::Component&, bool, bool)
{
    rescale();
}

void DialogLayer::componentBeingDeleted(juce::Component& component)
{
    if (&component == watched)
        watched = nullptr;
}
} // namespace halvek
