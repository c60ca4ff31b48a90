#pragma once

#include <juce_graphics/juce_graphics.h>

#include <string>
#include <vector>

// The value conversions of skin descriptions: each reads a JSON value as the description's convention says
// and falls back to the given default when the value is absent or cannot be used. Pure functions.
namespace halvek::drums::skin
{
// Keys beginning with "_" are comments wherever a description names keys.
bool isCommentKey(const juce::String& key);

// The object's member, or a void value when the value is no object or lacks it.
const juce::var& member(const juce::var& object, const char* key);
bool hasMember(const juce::var& object, const char* key);

// The value's text form as UTF-8; empty for an absent value.
std::string textOf(const juce::var& value);
// Fractions are cut off; numbers beyond the int range stop at its ends.
int intOf(const juce::var& value, int fallback);
double numberOf(const juce::var& value, double fallback);
bool flagOf(const juce::var& value, bool fallback);
// "#80ff0000" keeps its alpha, "ff0000" and shorter texts are opaque; an absent value gives the fallback.
juce::Colour parseColour(const juce::var& value, juce::Colour fallback);
// [x, y]; (0, 0) unless the value is an array of exactly two items.
juce::Point<int> pointOf(const juce::var& value);
// [x, y, width, height]; the fallback unless the value is an array of exactly four items.
juce::Rectangle<int> rectangleOf(const juce::var& value, juce::Rectangle<int> fallback);
// [a, b] as numbers; false (and nothing changed) unless the value is an array of exactly two items.
bool readPair(const juce::var& value, double& first, double& second);
std::vector<std::string> textListOf(const juce::var& value);
std::vector<int> intListOf(const juce::var& value);
// An array gives its items, an object itself, anything else nothing.
std::vector<juce::var> oneOrMany(const juce::var& value);
} // namespace halvek::drums::skin
