#pragma once

#include <juce_graphics/juce_graphics.h>

#include <map>
#include <string>
#include <vector>

namespace halvek::drums::skin
{
// One light rule of an element: which pieces and articulations light it, and how.
struct Light
{
    std::vector<std::string> pieces;
    std::vector<std::string> articulations;
    int frame = 1;
    double holdMs = 100;
    bool byVelocity = true;
};

// Low and high end of a meter's scale; not ordered by construction, so a falling pair can be refused.
struct ValueRange
{
    float low = -60.0f;
    float high = 0.0f;
};

// One element of a skin description as the reader stored it: a plain value that owns everything it holds.
// Texts are UTF-8. How each field is used is the kit page's business; the reader only fills and checks it.
struct Element
{
    std::string type;
    std::string id;
    std::string image; // an image name of the skin; the bitmap font of a "text" element
    std::string tip;
    std::string shape;
    juce::Point<int> at;
    juce::Rectangle<int> rect;
    int frame = 0;
    int layer = 0;
    std::string bind;
    std::string set;
    std::string toggle;
    std::string action;
    std::string meter;
    std::string visibleWhen;
    std::string drag = "vertical";
    std::string mode = "peak";
    float dragSpeed = 0;
    ValueRange range;
    double smoothMs = 0;
    std::vector<Light> lights;
    std::string style = "strip";
    juce::Point<int> size; // x is the width, y the height
    juce::Colour colour{0xffffa500};
    juce::Colour dimColour{0xffffa500};
    bool hasColour = false;
    float fontSize = 0;
    juce::Colour ladder{0x00000000};
    double peakHoldMs = 0;
    int channel = -1; // -2 for "stereo"
    std::string imageByValue;
    std::map<std::string, std::string> imageByImages; // value text to image name
    std::vector<std::string> link;
    double taperPower = 0;
    double taperUnity = 1;
    double taperFloor = 0;
    double taperSkew = 0;
    std::string popupImage;
    juce::Point<int> popupAt;
    double popupHoldMs = 1000;
    std::string hintKind;
    std::vector<std::string> hintSides;
    bool showValue = false;
    bool routeAll = false;
    std::vector<std::string> alsoBind;
    std::vector<std::string> move;
    std::string moveWhen;
    bool moveInvert = false;
    bool moveSame = false;
    std::string slot;
    std::vector<std::string> types;
    std::map<std::string, std::map<std::string, double>> params; // group, then name
    float value = 0;
    bool hasValue = false;
    bool invert = false;
    float altValue = 0;
    bool hasAltValue = false;
    std::string orientation = "vertical";
    std::string from = "bottom";
    std::string list;
    std::vector<int> x;                                // repeaters: offsets of the first items
    juce::Point<int> pitch;                            // repeaters: step between the items after them
    std::map<std::string, juce::Point<int>> overrides; // repeaters: item id to its exact offset
    std::vector<Element> children;                     // repeaters: the template, placeholders kept
    std::string piece;
    std::string loadedImage;
    juce::Colour cursorColour{0xffffffff};
    juce::Point<int> labelAt;
    std::vector<int> columns;
    int rowHeight = 18;
    std::string source;
    std::string placeholder;
    std::string text;
    std::string textOn;
    int height = 0;
    juce::Point<int> textOffset;
};
} // namespace halvek::drums::skin
