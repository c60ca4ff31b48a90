#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace halvek
{
// The transparent layer over the whole editor that hosts the overlays of dialogs, settings cards and the About
// panel. It is visible only while it holds an overlay, lets clicks through itself (not through its children),
// and is scaled so that dialogs stay readable at any editor scale. Message thread only.
class DialogLayer : public juce::Component, private juce::ComponentListener
{
public:
    DialogLayer();
    ~DialogLayer() override;

    // Takes the editor's UI scale and size: the layer is drawn at min(2.8, scale * 1.12) (at least 0.1) and
    // covers the editor exactly.
    void setUiScale(float uiScale, int editorWidth, int editorHeight);
    float effectiveScale() const { return effective; }

    void visibilityChanged() override;
    void childrenChanged() override;

private:
    void componentMovedOrResized(juce::Component&, bool wasMoved, bool wasResized) override;
    void componentBeingDeleted(juce::Component&) override;
    void rescale();

    // The content of the front-most overlay.
    juce::Component* watched = nullptr;
    float uiScale = 1.0f;
    float effective = 1.0f;
    int editorWidth = 0;
    int editorHeight = 0;
};
} // namespace halvek
