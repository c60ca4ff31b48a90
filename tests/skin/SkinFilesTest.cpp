// A downloaded skin must not reach the user's other files: every path it names stays inside the folder of its
// description (or, inside a kit file, among that folder's members) or the kit folders, and loading opens no
// picture at all.
#include "SkinFixture.h"

#include "tools/KitFileWriter.h"
#include "tools/StoreWriter.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <set>

namespace halvek::test
{
namespace
{
using drums::skin::loadSkin;

std::string pathOf(const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

// The names of the files opened in the watched folders while it lives.
class OpenedFiles
{
public:
    // An inotify watch covers only the entries directly in its folder, not those in subfolders, so
    // callers must list each folder that matters. Non-blocking mode is what lets names() stop once
    // the queue is empty. If the descriptor could not be made, adding a watch fails too and the
    // expectation reports it.
    explicit OpenedFiles(const std::vector<juce::File>& folders) : fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        for (const auto& folder : folders)
            EXPECT_GE(::inotify_add_watch(fd, folder.getFullPathName().toRawUTF8(), IN_OPEN), 0) << pathOf(folder);
    }
    ~OpenedFiles() { ::close(fd); }

    std::set<std::string> names()
    {
        // The events are read in place through a cast pointer, so the buffer needs their
        // alignment.
        alignas(inotify_event) char buffer[65536];
        for (;;)
        {
            // Each read returns as many whole events as fit. With nothing left it returns -1,
            // which ends the loop along with other errors.
            const auto n = ::read(fd, buffer, sizeof(buffer));
            if (n <= 0)
                break;
            // Records vary in length: a fixed header, then len bytes of name padded with zeros. A
            // 16-byte header with a len of 16 moves on by 32 bytes, and the insert stops at the
            // first zero.
            for (ssize_t at = 0; at < n;)
            {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // A len of zero means the event is about the watched folder itself, and the mask
                // drops subfolders being opened, so only files are recorded.
                if (event->len > 0 && (event->mask & IN_ISDIR) == 0)
                    opened.insert(event->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return opened;
    }

private:
    int fd;
    // Names pile up over calls and carry no folder, so files of the same name in two watched
    // folders become one entry.
    std::set<std::string> opened;
};

TEST(SkinFiles, WithoutKitFoldersPathsThatLeaveTheSkinFolderAreRefusedAndNeverOpened)
{
    SkinFolder folder;
    const auto library = folder.folder.getParentDirectory();
    const auto elsewhere = library.getChildFile("elsewhere");
    elsewhere.createDirectory();
    const auto decoy = library.getChildFile("x.png");
    decoy.replaceWithText("decoy");
    const auto absolute = elsewhere.getChildFile("abs.png");
    absolute.replaceWithText("decoy");
    // A decoy for the include "../skin.json": had it been read, an image called "stolen" would
    // show up in the result.
    library.getChildFile("skin.json").replaceWithText(R"({"images":{"stolen":{"file":"x.png"}}})");
    folder.write("ok.png");
    // Paths here start at sub/, but the limit is still the main skin's folder. "../ok.png" lands
    // beside skin.json and is accepted, while "../../x.png" lands one level above it and is
    // refused.
    folder.write("sub/inc.json", R"({"images":{"fromInclude":{"file":"../ok.png"},"escape":{"file":"../../x.png"}}})");
    folder.write("skin.json", R"({"format":"halvek-skin","canvas":[8,6],"pages":[{"id":"a"}],
        "include":["../skin.json","sub/inc.json"],
        "images":{"up":{"file":"../x.png"},"abs":{"file":")" +
                                  pathOf(absolute) + R"("},"win":{"file":"..\\x.png"},
                  "drive":{"file":"C:\\x.png"},"deep":{"file":"sub/../../x.png"},"inside":{"file":"sub/../ok.png"},
                  "dot":{"file":"./ok.png"},"home":{"file":"~/x.png"}},
        "style":{"font":"../x.png"}})");

    // Watching starts after the decoys are written, as those writes would be recorded too. The
    // skin's own folder is left out because its skin.json has to be opened.
    OpenedFiles watch({library, elsewhere});
    const auto skin = loadSkin(folder.file("skin.json"));

    const auto outside = "file outside the kit folders " + pathOf(library.getChildFile("x.png"));
    // The comparison includes order: includes first, then images as written, then the style. The
    // decoys exist on disk, so they are refused for where they are and not for being missing.
    // Backslashes act as separators in "..\x.png", yet the drive path is reported unchanged.
    EXPECT_EQ(skin.errors, (std::vector<std::string>{
                               "include[0]: file outside the kit folders " + pathOf(library.getChildFile("skin.json")),
                               "include[1].images.escape: " + outside,
                               "images.up: " + outside,
                               "images.abs: file outside the kit folders " + pathOf(absolute),
                               "images.win: " + outside,
                               "images.drive: file outside the kit folders C:\\x.png",
                               "images.deep: " + outside,
                               // A leading "~" is a folder name here, not the home folder.
                               "images.home: missing file " + pathOf(folder.folder) + "/~/x.png",
                               "style.font: " + outside,
                           }));
    // Only "fromInclude", "inside" and "dot" remain; a refused or missing picture leaves no entry.
    EXPECT_EQ(skin.images.size(), 3u);
    EXPECT_EQ(skin.images.at("fromInclude").file, folder.file("ok.png"));
    EXPECT_EQ(skin.images.at("inside").file, folder.file("ok.png"));
    EXPECT_EQ(skin.images.at("dot").file, folder.file("ok.png"));
    EXPECT_EQ(skin.font, juce::File());
    EXPECT_TRUE(watch.names().empty());
}

TEST(SkinFiles, ASkinInsideAKitFileStaysAmongItsMembers)
{
    SkinFolder folder;
    const auto library = folder.folder.getParentDirectory();
    library.getChildFile("x.png").replaceWithText("decoy");
    library.getChildFile("abs.png").replaceWithText("decoy");
    library.getChildFile("skin.json").replaceWithText(R"({"images":{"stolen":{"file":"x.png"}}})");
    const auto absolute = pathOf(library.getChildFile("abs.png"));

    // The member "x.png" sits in the kit but outside skin/, so "../x.png" names something that
    // exists and must still be refused.
    fixtures::TrailerKitImage image;
    image.directory.members = {
        {"kit", R"({"format":"halvek-kit"})", {}, {}, {}},
        {"skin/skin.json",
         R"({"format":"halvek-skin","canvas":[8,6],"include":["parts/inc.json","../../skin.json"],
             "images":{"ok":{"file":"ok.png","frames":4},"up":{"file":"../x.png"},"abs":{"file":")" +
             absolute + R"("}},
             "pages":[{"id":"kit","background":{"image":"ok"}}]})",
         {},
         {},
         {}},
        {"skin/ok.png", "not decoded", {}, {}, {}},
        {"skin/parts/inc.json", R"({"images":{"part":{"file":"../ok.png"}}})", {}, {}, {}},
        {"x.png", "a member outside the skin folder", {}, {}, {}},
    };
    const auto kit = library.getChildFile("Rock.hkit");
    ASSERT_TRUE(fixtures::writeFile(pathOf(kit), fixtures::buildTrailerKit(image)));

    OpenedFiles watch({library});
    // The path runs on through the kit file as if it were a folder, and the paths of images and
    // errors below have the same form.
    const auto skin = loadSkin(kit.getChildFile("skin/skin.json"));

    EXPECT_EQ(skin.errors, (std::vector<std::string>{
                               "include[1]: file outside the kit folders " + pathOf(library.getChildFile("skin.json")),
                               "images.up: file outside the kit folders " + pathOf(kit.getChildFile("x.png")),
                               "images.abs: file outside the kit folders " + absolute,
                           }));
    ASSERT_EQ(skin.images.size(), 2u);
    EXPECT_EQ(skin.images.at("ok").file, kit.getChildFile("skin/ok.png"));
    EXPECT_EQ(skin.images.at("ok").frames, 4);
    // "../ok.png" is taken from skin/parts, the include's folder, so it reaches the same member as
    // "ok".
    EXPECT_EQ(skin.images.at("part").file, kit.getChildFile("skin/ok.png"));
    ASSERT_EQ(skin.pages.size(), 1u);
    EXPECT_EQ(skin.pages[0].backgrounds.size(), 1u);
    // Members have no files of their own on disk, so the kit is the one file opened. The decoys
    // next to it would be listed here if they had been touched.
    EXPECT_EQ(watch.names(), std::set<std::string>{"Rock.hkit"});
}

// Kits in the kit folders share art through "../"; what the file system makes of a path (links followed, ".."
// taken) decides whether it stays inside them.
TEST(SkinFiles, KitsInTheKitFoldersShareArtAndNothingLeavesThem)
{
    TempDir dir;
    const juce::File root(juce::String(dir.path().string()));
    const auto kits = root.getChildFile("Kits"), more = root.getChildFile("More Kits"),
               elsewhere = root.getChildFile("Elsewhere");
    const auto skin = kits.getChildFile("Rock/skin");
    for (const auto& folder : {skin, kits.getChildFile("Shared"), more, elsewhere})
        ASSERT_TRUE(folder.createDirectory());
    for (const auto& file :
         {kits.getChildFile("Shared/knob.png"), more.getChildFile("fader.png"), elsewhere.getChildFile("secret.png"),
          root.getChildFile("near.png"), skin.getChildFile("own.png")})
        ASSERT_TRUE(file.replaceWithText("not decoded"));
    // A link inside the skin to a folder outside, and one from the second kit folder into the first.
    ASSERT_TRUE(elsewhere.createSymbolicLink(skin.getChildFile("out"), true));
    // Both ends of this link lie in kit folders, so a path through it is allowed, unlike one
    // through "out", which ends in Elsewhere.
    ASSERT_TRUE(kits.getChildFile("Shared").createSymbolicLink(more.getChildFile("toShared"), true));
    kits.getChildFile("Shared/inc.json").replaceWithText(R"({"images":{"viaInclude":{"file":"knob.png"}}})");

    const auto at = [](const juce::File& file) { return "\"" + pathOf(file) + "\""; };
    // The two link cases differ in how ".." is taken. "out/../own.png" shortens as text to own.png
    // in the skin folder; following the link first would give own.png in the root, which does not
    // exist. "out/secret.png" looks inside as text but resolves to Elsewhere. "../../../near.png"
    // climbs from skin past Rock and Kits to the root.
    skin.getChildFile("skin.json")
        .replaceWithText(R"({"format":"halvek-skin","canvas":[8,6],"pages":[{"id":"a"}],
            "include":["../../Shared/inc.json"],
            "images":{
              "shared":{"file":"../../Shared/knob.png"},
              "sharedBackslashes":{"file":"..\\..\\Shared\\knob.png"},
              "absoluteInside":{"file":)" +
                         at(more.getChildFile("fader.png")) + R"(},
              "throughLink":{"file":)" +
                         at(more.getChildFile("toShared/knob.png")) + R"(},
              "own":{"file":"./own.png"},
              "linkUpAgain":{"file":"out/../own.png"},
              "gone":{"file":"../../Shared/gone.png"},
              "climbOut":{"file":"../../../near.png"},
              "absoluteOutside":{"file":)" +
                         at(elsewhere.getChildFile("secret.png")) + R"(},
              "linkOut":{"file":"out/secret.png"}},
            "style":{"font":"../../../Elsewhere/secret.png"}})");

    OpenedFiles watch({root, elsewhere, skin, kits.getChildFile("Shared"), more});
    const auto loaded = loadSkin(skin.getChildFile("skin.json"), {kits, more});

    // "gone" lies inside a kit folder, so it is reported as missing and not as outside. The
    // "linkOut" message shows the path as written in the skin, not the target of the link.
    EXPECT_EQ(
        loaded.errors,
        (std::vector<std::string>{
            "images.gone: missing file " + pathOf(kits.getChildFile("Shared/gone.png")),
            "images.climbOut: file outside the kit folders " + pathOf(root.getChildFile("near.png")),
            "images.absoluteOutside: file outside the kit folders " + pathOf(elsewhere.getChildFile("secret.png")),
            "images.linkOut: file outside the kit folders " + pathOf(skin.getChildFile("out/secret.png")),
            "style.font: file outside the kit folders " + pathOf(elsewhere.getChildFile("secret.png")),
        }));
    // Gives an empty file for an absent name, so a wrongly refused image fails its own comparison
    // and does not throw from at().
    const auto fileOf = [&loaded](const char* name)
    { return loaded.images.count(name) == 0 ? juce::File() : loaded.images.at(name).file; };
    EXPECT_EQ(fileOf("viaInclude"), kits.getChildFile("Shared/knob.png")) << "an include's paths start at its folder";
    EXPECT_EQ(fileOf("shared"), kits.getChildFile("Shared/knob.png"));
    EXPECT_EQ(fileOf("sharedBackslashes"), kits.getChildFile("Shared/knob.png"));
    EXPECT_EQ(fileOf("absoluteInside"), more.getChildFile("fader.png"));
    EXPECT_EQ(fileOf("throughLink"), more.getChildFile("toShared/knob.png"));
    EXPECT_EQ(fileOf("own"), skin.getChildFile("own.png"));
    EXPECT_EQ(fileOf("linkUpAgain"), skin.getChildFile("own.png")) << "\"..\" steps back in the path as written";
    // Six images from the skin itself plus "viaInclude" from the include.
    EXPECT_EQ(loaded.images.size(), 7u);
    // One description comes from the skin folder and one from Shared. No picture appears, although
    // seven were accepted.
    EXPECT_EQ(watch.names(), (std::set<std::string>{"skin.json", "inc.json"}));

    // Without the kit folders only the skin's own folder is open to it.
    const auto alone = loadSkin(skin.getChildFile("skin.json"));
    // "own" and "linkUpAgain" are left, as both resolve to own.png beside skin.json. The include
    // and the shared art now lie outside.
    EXPECT_EQ(alone.images.size(), 2u);
}

TEST(SkinFiles, LoadingOpensNoImageFile)
{
    SkinFolder folder;
    std::string images;
    for (int i = 0; i < 1000; ++i)
    {
        const auto name = "art" + std::to_string(i);
        folder.write(name + ".png", "not decoded");
        // Builds the members of the images object, with a comma before each but the first:
        // "art0":{...},"art1":{...}.
        images += (i == 0 ? "\"" : ",\"") + name + R"(":{"file":")" + name + R"(.png","frames":2})";
    }
    // The page uses the first and last pictures, so the test also covers art that is referenced
    // and not just declared.
    folder.write("skin.json", R"({"format":"halvek-skin","canvas":[8,6],"images":{)" + images +
                                  R"(},"pages":[{"id":"kit","background":{"image":"art0"},
                                  "elements":[{"type":"image","image":"art999"}]}]})");

    OpenedFiles watch({folder.folder});
    const auto skin = loadSkin(folder.file("skin.json"));
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(skin.errors.empty()) << skin.errors.front();
    EXPECT_EQ(skin.images.size(), 1000u);
    EXPECT_EQ(watch.names(), std::set<std::string>{"skin.json"});
}
} // namespace
} // namespace halvek::test
