#pragma once

#include "skin/DecodedArt.h"
#include "skin/Element.h"

#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace halvek::drums::skin
{
// One named image of a skin. The reader only locates the file; the picture is decoded later into `art`.
struct SkinImage
{
    juce::File file;
    juce::Image image; // null from the reader; a picture placed here is used in place of the file
    int frames = 1;
    bool horizontal = false; // frames run left to right, else top to bottom
    std::shared_ptr<DecodedArt> art = std::make_shared<DecodedArt>();
};

// One background layer of a page.
struct Background
{
    std::string image;
    juce::Point<int> offset;
    std::string visibleWhen;
};

struct Page
{
    std::string id;
    std::vector<Background> backgrounds;
    std::vector<Element> elements;
};

// The look of the value texts that pop up beside knobs and faders.
struct ValuePopup
{
    bool enabled = false;
    juce::File font;
    juce::Colour fill{0xd9141416};
    juce::Colour border{0xd94e4e52};
    juce::Colour text{0xffebebeb};
    juce::Colour shadow{0x78000000};
    float radius = 3;
    float borderWidth = 0.5f;
    float knobTextSize = 11;
    float faderTextSize = 10;
    float knobPadding = 5;
    float faderPadding = 4;
    float minWidth = 16;
    float arrowWidth = 6;
    float arrowHeight = 3;
    float gap = 2.5f;
    float shadowOffset = 1.5f;
    float shadowBlur = 2;
};

// The skin's "style": the menu colours and fonts and the value-popup settings of its pages.
struct SkinStyle
{
    juce::File font;
    juce::Colour menuBackground{0xff1c1c1e};
    juce::Colour menuText{0xffd2dce1};
    juce::Colour menuHighlight{0xffdf9f60};
    juce::Colour menuHighlightText{0xff141414};
    juce::Colour valueText{0xffd2dce1};
    float menuFontSize = 13;
    float valueFontSize = 11;
    std::string popupImage;
    double popupHoldMs = 1000;
    ValuePopup valuePopup;
};

// A kit's page description as read from its "skin.json", with every problem found on the way.
// Thread contract: built on one thread and then only read; copies share the DecodedArt of their images, so
// art decoded through one copy serves all of them.
struct Skin : SkinStyle
{
    int canvasWidth = 0;
    int canvasHeight = 0;
    int scale = 1;
    std::map<std::string, SkinImage> images;
    std::vector<Page> pages;
    std::vector<Element> overlay; // shown with every page
    std::map<std::string, std::string> vars;
    std::vector<std::string> errors; // each the problem's place, ": " and the message

    // Decodes, on the calling thread and helpers below normal priority, the art the given pages show at once
    // (their first unconditional background, their and the overlay's unconditional elements, the popup image).
    void preparePages(const std::vector<std::string>& pageIds, const std::atomic<bool>* stop = nullptr) const;
    // Decodes the named images that are not ready yet; returns when they are.
    void prepareArt(const std::set<std::string>& names) const;
    // Drops the decoded art of every image not kept; art being decoded elsewhere is left alone.
    void releaseArt(const std::set<std::string>& kept) const;
};
} // namespace halvek::drums::skin
