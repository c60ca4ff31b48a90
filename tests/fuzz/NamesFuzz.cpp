// File names as bytes in every folder the program lists and in a kit file's members: the kits, the user presets,
// the grooves and the routings. The input is one name a line; each becomes a file and a folder in each of those
// folders and a groove member of a kit file, and every listing must skip what is not text and list the rest.
#include "FuzzInput.h"
#include "kithost/KitList.h"
#include "library/GrooveLibrary.h"
#include "library/PresetLibrary.h"
#include "mixer/RoutingPresets.h"
#include "platform/FileNames.h"
#include "tools/KitFileWriter.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace halvek;
namespace fs = std::filesystem;

namespace
{
// The names of the input: no "/" and no zero byte (no file system holds those), at most 255 bytes, at most 32.
std::vector<std::string> namesOf(const std::string& input)
{
    std::vector<std::string> names;
    std::string name;
    for (std::size_t i = 0; i <= input.size() && names.size() < 32; ++i)
    {
        if (i == input.size() || input[i] == '\n')
        {
            if (! name.empty() && name != "." && name != ".." && name.size() <= 200)
                names.push_back(name);
            name.clear();
        }
        else if (input[i] != '/' && input[i] != '\0')
            name += input[i];
    }
    return names;
}

void touch(const fs::path& path, const std::string& bytes)
{
    if (std::FILE* file = std::fopen(path.c_str(), "wb"))
    {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto names = namesOf(fuzz::text(data, size));
    const auto root = fuzz::scratchFolder() / "names";
    std::error_code ignored;
    fs::remove_all(root, ignored);
    const auto kits = root / "Kits", grooves = root / "Grooves", routing = root / "Routing";
    PresetSpec spec;
    spec.productFolder = "Tavu Drums";
    spec.presetTag = "TAVU_DRUMS";
    spec.presetExtension = ".tdpreset";
    spec.rootOverride = juce::String(root.string());
    const fs::path presets = spec.userPresetRoot().getFullPathName().toStdString();
    for (const auto& folder : {kits, grooves, routing, presets})
        fs::create_directories(folder, ignored);

    fixtures::TrailerKitImage kitFile;
    kitFile.directory.members.push_back({"kit", R"({"format": "halvek-kit", "name": "Packed"})", {}, {}, {}});
    for (const auto& name : names)
    {
        touch(kits / (name + ".json"), R"({"format": "halvek-kit", "name": "Named"})");
        fs::create_directory(kits / name, ignored);
        touch(kits / name / "Inside.json", R"({"format": "halvek-kit"})");
        touch(presets / (name + ".tdpreset"), "<HALVEK_PRESET/>");
        fs::create_directory(presets / name, ignored);
        touch(grooves / (name + ".mid"), "MThd");
        fs::create_directory(grooves / name, ignored);
        touch(routing / (name + ".routing"), "master.output=out:2\n");
        kitFile.directory.members.push_back({"grooves/" + name + ".mid", "MThd", {}, {}, {}});
    }
    touch(kits / "Packed.hkit", fixtures::buildTrailerKit(kitFile));

    drums::kitHeaderCache().records.clear();
    drums::KitList list;
    list.setFolders({juce::File(juce::String(kits.string()))});
    std::size_t listed = list.entries().size();

    const PresetLibrary library(spec);
    spec.renameUnsafeNames(spec.userPresetRoot(), 0);
    listed += library.listUser().size();

    listed += drums::listGrooveFolder(grooves.string()).size();
    listed += drums::listGrooveFolder((kits / "Packed.hkit").string() + "/grooves").size();

    drums::RoutingPresets routings;
    routings.folder = juce::File(juce::String(routing.string()));
    listed += (std::size_t)routings.names().size();

    for (const auto& name : names)
    {
        // Every name either becomes a file the framework can work with or is refused; shown text is whole.
        if (const auto file = platform::fileOfPath((kits / name).string()))
            listed += file->getFileName().isNotEmpty() ? 1 : 0;
        listed += (std::size_t)platform::shownText(name).length();
    }
    fuzz::report("listed " + std::to_string(listed));
    fs::remove_all(root, ignored);
    return 0;
}
