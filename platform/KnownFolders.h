#pragma once

#include <string>
#include <string_view>

// Where the program keeps its files. The XDG base folders stand in for the
// known folders of other systems; everything the program writes goes below
// "Halvek/<product>" inside one of them.
namespace halvek::platform
{
enum class KnownFolder
{
    applicationData, // settings and caches: $XDG_CONFIG_HOME, else ~/.config
    userData,        // downloaded content: $XDG_DATA_HOME, else ~/.local/share
    cache,           // rebuildable data: $XDG_CACHE_HOME, else ~/.cache
    documents,       // the user's documents: $XDG_DOCUMENTS_DIR, else ~/Documents
    desktop,         // the user's desktop: $XDG_DESKTOP_DIR, else ~/Desktop
    temporary        // $TMPDIR, else /tmp
};

// The base folder as an absolute path without a trailing slash. Empty when no
// usable absolute folder is known (never "/" and never a relative path), so a
// caller cannot end up writing at the filesystem root or the working folder.
std::string knownFolder(KnownFolder which);

// The folder a save dialog proposes: the desktop when it is a folder, else the
// documents folder, else the home folder (a fresh home may have neither of the
// first two). Empty when none of them is a folder.
std::string savingFolder();

// knownFolder(which) + "/Halvek/" + the product name made legal as one folder
// name; only "/Halvek" when the product name is empty. Empty when the base is.
std::string productFolder(KnownFolder which, std::string_view productName);

// The user's own folder inside the temporary folder, "halvek-" + the user id,
// created with mode 0700 when missing. An existing one is used only when it is
// a real folder (not a link) that this user owns and no one else may enter;
// it is made private again when its mode allows others in. Empty when no such
// folder can be had, so nothing lands where another user could read or swap it.
std::string privateTemporaryFolder();

// The folder at this path, created with mode 0700 when missing, on the same terms as the private temporary folder:
// empty unless it is a real folder (not a link) that this user owns and no one else may enter.
std::string privateFolder(const std::string& path);

// The product name as one safe folder name: separators and control characters
// become "_", leading dots and spaces are dropped, "." and ".." never result.
std::string legalFolderName(std::string_view name);
} // namespace halvek::platform
