#pragma once

#include "skin/SkinLoader.h"

#include "support/TempDir.h"

#include <juce_core/juce_core.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

namespace halvek::test
{
// Counts what a page repaints: every repaint of a visible widget reaches the page's cached image.
class RepaintCounter final : public juce::CachedComponentImage
{
public:
    void paint(juce::Graphics&) override {}
    bool invalidateAll() override { return ++count, true; }
    bool invalidate(const juce::Rectangle<int>&) override { return ++count, true; }
    void releaseResources() override {}
    int count = 0;
};

// A skin folder in a fresh temporary folder, with files written on demand.
class SkinFolder
{
public:
    SkinFolder() { folder.createDirectory(); }

    juce::File file(const std::string& name) const { return folder.getChildFile(juce::String::fromUTF8(name.c_str())); }

    juce::File write(const std::string& name, const std::string& bytes = "not decoded") const
    {
        const auto target = file(name);
        target.getParentDirectory().createDirectory();
        target.replaceWithData(bytes.data(), bytes.size());
        return target;
    }

    drums::skin::Skin parse(const std::string& json) const
    {
        return drums::skin::parseSkin(juce::String::fromUTF8(json.c_str()), folder);
    }

    TempDir dir;
    const juce::File folder{juce::String(dir.path().string()) + "/Kit_skin"};
};

// A valid skin with the image "knob" (file knob.png, which the folder must hold) and one page "main" holding
// the given elements (a JSON array's items).
inline std::string skinWithElements(const std::string& elements, const std::string& more = "")
{
    return R"({"format":"halvek-skin","canvas":[100,50],"images":{"knob":{"file":"knob.png"}},)" + more +
           R"("pages":[{"id":"main","elements":[)" + elements + "]}]}";
}
} // namespace halvek::test
