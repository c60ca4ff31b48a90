/*
 * Turns the TAVU_BUILD_ macros into one record, made on the first call of current() and returned
 * by reference, and formats its version: "1.2" with build number "7" reads "1.2 (7)".
 */
#include "settings/BuildInfo.h"

#include "BuildFacts.h"

namespace halvek
{
const BuildInfo& BuildInfo::current()
{
    static const BuildInfo info{TAVU_BUILD_PRODUCT, TAVU_BUILD_VERSION, TAVU_BUILD_KIND,   TAVU_BUILD_COMMIT,
                                TAVU_BUILD_DATE,    TAVU_BUILD_WEBSITE, TAVU_BUILD_NUMBER, TAVU_BUILD_MODIFIED != 0};
    return info;
}

juce::String withDetail(const juce::String& text, const juce::String& detail)
{
    return detail.isEmpty() ? text : text + " (" + detail + ")";
}

juce::String BuildInfo::versionText() const
{
    return withDetail(version, buildNumber);
}
} // namespace halvek
