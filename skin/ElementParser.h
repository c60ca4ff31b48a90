#pragma once

#include "skin/Element.h"
#include "skin/Skin.h"

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// Reading the element objects of a skin description. Every problem lands in the skin's `errors` as the
// place it was found at, ": " and the message; a rejected element is left out and reading goes on.
namespace halvek::drums::skin
{
// The skin being filled: where problems go and which images are declared so far.
struct ParseContext
{
    Skin& skin;

    void problem(const std::string& path, const std::string& message);
    bool knownImage(const std::string& name) const;
};

// Reports every key of an object that is neither allowed here nor a comment ("_...").
void checkKeys(ParseContext& context, const juce::var& value, std::initializer_list<std::string_view> allowed,
               const std::string& path);

Light parseLight(const juce::var& value);

// The accepted elements of a JSON array, in order; items are placed at prefix[i]. Anything but an array
// gives nothing.
std::vector<Element> parseElements(ParseContext& context, const juce::var& value, const std::string& prefix,
                                   bool insideTemplate);

// Fills a default element from the object; false when the element is rejected (its problem is recorded).
bool parseElement(ParseContext& context, const juce::var& value, const std::string& path, bool insideTemplate,
                  Element& element);
} // namespace halvek::drums::skin
