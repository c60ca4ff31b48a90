// What the product reads about installed kits: a kit file's "content.json", and the records of kit files and
// their content that the configuration keeps as text.
#include "FuzzInput.h"
#include "content/InstalledKits.h"
#include "product/InstalledContent.h"
#include "tools/KitFileWriter.h"

using namespace halvek;

// Takes one input down two paths: as the content member of a kit image that is built, written to
// the scratch folder and read back, then, only if it is valid UTF-8, as record text that is
// parsed, written out and parsed again. No results are compared, so a mismatch after the second
// parse goes unnoticed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto bytes = fuzz::text(data, size);
    fixtures::TrailerKitImage kit;
    // This member stays fixed, so only the content member varies with the input.
    kit.directory.members.push_back({"kit", R"({"format": "halvek-kit", "name": "Fuzz"})", {}, {}, {}});
    kit.directory.members.push_back({"content.json", bytes, {}, {}, {}});
    tavu::ContentInfo info;
    const bool read = tavu::readContentDescription(
        juce::String(fuzz::scratchFile("Fuzz.hkit", fixtures::buildTrailerKit(kit))), info);
    fuzz::report(read ? "read " + info.versionText.toStdString() : "no content description");

    if (const auto text = fuzz::checkedText(bytes))
    {
        const auto files = tavu::parseKitFiles(*text);
        tavu::parseKitFiles(tavu::kitFilesText(files));
        const juce::File folder(juce::String(fuzz::scratchFolder().string()));
        for (const auto& [name, path] : files)
        {
            tavu::kitFileIn(folder, name);
            // The callback answers false whatever it is asked, so its answer is the same on each
            // machine.
            tavu::driveMissing(path, [](const juce::String&) { return false; });
        }
        tavu::parseContentCache(tavu::contentCacheText(tavu::parseContentCache(*text)));
    }
    return 0;
}
