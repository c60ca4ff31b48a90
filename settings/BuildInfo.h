#pragma once

#include <juce_core/juce_core.h>

namespace halvek
{
// What this build of the program is: its name and version, the kind of build, the revision and time it was
// built from, its sequence number and the maker's web address. The build supplies the facts.
// Thread contract: current() is made on first use and is safe from any thread; the record never changes.
struct BuildInfo
{
    juce::String productName;
    juce::String version;
    juce::String buildType;
    juce::String commit;    // short source revision; "unknown" when the build had none
    juce::String buildDate; // "YYYY-MM-DD hh:mm:ss" (UTC)
    juce::String website;
    juce::String buildNumber; // decimal; empty when the build had none
    bool modified = false;    // built from a tree that differed from commit

    static const BuildInfo& current();

    // version, followed by " (" + buildNumber + ")" when there is a build number.
    juce::String versionText() const;
};

// text alone, or text + " (" + detail + ")" when detail is not empty.
juce::String withDetail(const juce::String& text, const juce::String& detail);
} // namespace halvek
