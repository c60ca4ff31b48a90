#pragma once

#include "kits/KitModel.h"
#include "kits/KitReader.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace halvek::drums
{
// A custom kit ("halvek-custom-kit") holds no samples of its own: it borrows pieces, variants,
// triggers, maps, rules, returns and chains from installed kits and assembles one kit model from them.
// Its takes keep pointing into the source kits' sample stores. Safe on any thread.

// The description path of an installed kit by its name (the path hint may be ignored); "" when unknown.
using KitResolver = std::function<std::string(const std::string& kitName, const std::string& path)>;

// Reads the custom kit at path. Throws the read and parse errors of loadJsonFile,
// "not a halvek-custom-kit version 1", "no piece of the kit was found", or the JSON library's errors.
// Pieces that cannot be borrowed are listed in missingSources instead.
KitModel readCustomKit(const std::string& path, const KitResolver& resolve = {}, const LocateSamples& locate = {});

// The source kits one custom kit read has opened, by resolved description path. Lives for one read.
class SourceKits
{
public:
    SourceKits(KitResolver resolve, std::string customKitFolder, LocateSamples locate);

    // The kit named kitName (or found at path, relative to the custom kit's folder); null when it cannot
    // be found or read. A kit read before is returned again; a failed read is tried again next time.
    const KitModel* open(const std::string& kitName, const std::string& path);

    // Every kit read so far, in byte order of their paths.
    const std::map<std::string, std::unique_ptr<KitModel>>& kits() const { return cache; }

private:
    KitResolver resolve;
    std::string folder;
    LocateSamples locate;
    std::map<std::string, std::unique_ptr<KitModel>> cache;
};
} // namespace halvek::drums
