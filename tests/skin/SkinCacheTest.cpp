/*
 * Checks the cache that loads skins in the background and prepares the pictures of their pages,
 * using small skins written to temporary folders. A request returns a shared entry at once, and
 * the entry's result blocks until the load has delivered. Whether a request reuses an entry
 * depends on the stamp of the skin's folder, so several tests change files and compare stamps or
 * entries. The cache counts its running work, and the tests wait for it to be idle before the
 * cache and the folder go. The loader and the launcher can be replaced, which lets tests force
 * failures or hold a load back.
 */
#include "skin/SkinCache.h"

#include "platform/FileFacts.h"

#include "skin/SkinFixture.h"
#include "skin/SpriteFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace halvek::drums::skin
{
namespace
{
using test::SkinFolder;

// A skin with pages "main" (background "bg", knob "knob"), "mixer" (fader "fader") and "extra" (image "big").
struct ThreePageSkin
{
    ThreePageSkin()
    {
        // Each picture is 8 x 16, two stacked frames. With skin.json the folder holds five files,
        // the number the stamp tests count from.
        for (const auto* name : {"bg", "knob", "fader", "big"})
            test::writePng(folder.file(std::string(name) + ".png"), test::spriteSheet(8, 8, 2, false));
        // No image is used by two pages, so a ready image tells which page had its art prepared.
        // "main" comes first in the list and therefore is the first page.
        folder.write("skin.json", R"({"format":"halvek-skin","canvas":[100,50],
            "images":{"bg":{"file":"bg.png"},"knob":{"file":"knob.png","frames":2},"fader":{"file":"fader.png"},
                      "big":{"file":"big.png"}},
            "pages":[{"id":"main","background":{"image":"bg"},"elements":[{"type":"image","image":"knob","at":[0,0]}]},
                     {"id":"mixer","elements":[{"type":"image","image":"fader","at":[0,0]}]},
                     {"id":"extra","elements":[{"type":"image","image":"big","at":[0,0]}]}]})");
    }

    std::string path() const { return folder.file("skin.json").getFullPathName().toStdString(); }

    SkinFolder folder;
};

// An image name the skin lacks makes at() throw, so a misspelt name fails the test and cannot pass
// as art that is not ready.
bool ready(const LoadResult& result, const std::string& image)
{
    return artReady(*result.skin.images.at(image).art);
}

TEST(SkinCacheTest, ALoadPreparesTheFirstAndTheWantedPageOnly)
{
    ThreePageSkin skin;
    SkinCache cache;
    // "mixer" is the wanted page and "main" the first one: bg, knob and fader must be ready, while
    // big belongs to "extra" alone and must not be.
    const auto entry = cache.request(skin.path(), "mixer");
    const auto& result = entry->result.get();
    ASSERT_TRUE(result.usable());
    EXPECT_TRUE(result.errors.empty());
    EXPECT_TRUE(ready(result, "bg"));
    EXPECT_TRUE(ready(result, "knob"));
    EXPECT_TRUE(ready(result, "fader"));
    EXPECT_FALSE(ready(result, "big"));
    EXPECT_EQ(result.skin.images.at("knob").art->image.getHeight(), 16); // two stacked frames of 8 x 8
    // The result can arrive before the work behind it is counted out, so the test waits for idle
    // before the cache and then the folder are destroyed.
    EXPECT_TRUE(cache.waitIdle(2000));
}

TEST(SkinCacheTest, EditorsOnOneSkinShareOneEntryAndOneLoad)
{
    ThreePageSkin skin;
    SkinCache cache;
    const auto first = cache.request(skin.path(), "");
    // The wanted page is no part of what identifies an entry: another page of an unchanged skin
    // gives the same entry, even if the first load is still under way.
    const auto second = cache.request(skin.path(), "mixer");
    EXPECT_EQ(first, second);
    EXPECT_EQ(cache.loadsStarted(), 1);
    first->result.wait();
    EXPECT_TRUE(cache.waitIdle(2000));
}

TEST(SkinCacheTest, AChangedFileBesideTheSkinGivesANewStampAndANewLoad)
{
    ThreePageSkin skin;
    SkinCache cache;
    const auto before = cache.request(skin.path(), "");
    before->result.wait();

    struct Change
    {
        const char* what;
        std::function<void()> make;
    };
    // The first change leaves sizes and file count alone and sets a time in 2033, so the
    // modification time by itself must alter the stamp. The others change the count, one of them
    // in a subfolder.
    const Change changes[] = {
        {"an image edited",
         [&] { skin.folder.file("knob.png").setLastModificationTime(juce::Time(2'000'000'000'000)); }},
        {"a file added below", [&] { skin.folder.write("more/notes.txt", "x"); }},
        {"a file removed", [&] { skin.folder.file("big.png").deleteFile(); }},
    };
    auto previous = before;
    // The changes add up in the folder, so each stamp is compared with the one taken just before
    // it and each entry with the one of the round before.
    for (const auto& change : changes)
    {
        SCOPED_TRACE(change.what);
        const auto stamp = folderStamp(skin.path());
        change.make();
        EXPECT_NE(folderStamp(skin.path()), stamp);
        const auto next = cache.request(skin.path(), "");
        EXPECT_NE(next, previous);
        next->result.wait();
        previous = next;
    }
    // One load for the untouched folder and one for each of the three changes.
    EXPECT_EQ(cache.loadsStarted(), 4);
    // The entry held here lives on; a dropped one is forgotten.
    EXPECT_TRUE(before->result.get().usable());
    EXPECT_TRUE(cache.waitIdle(2000));
}

TEST(SkinCacheTest, StampsOfMissingPathsAndLinkCycles)
{
    ThreePageSkin skin;
    // A link cycle below the folder: the listing ends and counts each file once.
    std::filesystem::create_directory_symlink(skin.folder.folder.getFullPathName().toStdString(),
                                              skin.folder.file("loop").getFullPathName().toStdString());
    const auto stamp = folderStamp(skin.path());
    EXPECT_FALSE(stamp.empty());
    // The file count stands between slashes: skin.json and four pictures make 5. Following the
    // link would count the same files again.
    EXPECT_NE(stamp.find("/5/"), std::string::npos) << stamp;

    // A member inside a kit file is stamped by the kit file.
    const auto kit = skin.folder.write("Kit.hkit", "0123456789");
    // This path goes on below a regular file, so nothing exists there on disk. The stamp has to
    // climb to the kit file that contains it.
    const auto member = kit.getChildFile("skin").getChildFile("skin.json").getFullPathName().toStdString();
    // A kit file's stamp is its size and its modification time; the ten characters written above
    // give the 10.
    EXPECT_EQ(folderStamp(member), "10/" + std::to_string(FileFacts::query(kit.getFullPathName()).modified));
}

// A link to /usr in a skin folder once walked 168,000 files at every kit page open; names that are not text once
// looped for ever in the framework's path clean-up.
TEST(SkinCacheTest, StampsCountOnlyWhatLiesInsideTheSkinFolder)
{
    ThreePageSkin skin;
    SkinFolder elsewhere;
    const auto inside = [&](const char* name) { return skin.folder.file(name).getFullPathName().toStdString(); };
    // Reads the third field of the stamp. In "a/b/5/c" the second slash is at 3, so the field
    // starts at 4 and ends before the slash at 5, which gives "5".
    const auto count = [&]
    {
        const auto stamp = folderStamp(skin.path());
        const auto from = stamp.find('/', stamp.find('/') + 1) + 1;
        return std::stoi(stamp.substr(from, stamp.find('/', from) - from));
    };
    ASSERT_EQ(count(), 5);
    // The links and files made by earlier cases stay in the folder, so files is a running total
    // and the order of the cases matters.
    struct Case
    {
        const char* what;
        std::function<void()> make;
        int files;
    };
    // The first three links lead out of the folder and leave the count at 5. The link to knob.png
    // stays inside and counts as a file of its own, and the copied file makes 7; the new directory
    // "more" is not counted.
    const Case cases[] = {
        {"a link to /usr", [&] { std::filesystem::create_directory_symlink("/usr", inside("usr")); }, 5},
        {"a link to a file outside",
         [&]
         {
             const auto outside = elsewhere.write("outside.png", "x");
             std::filesystem::create_symlink(outside.getFullPathName().toStdString(), inside("outside.png"));
         },
         5},
        {"a link up and out", [&] { std::filesystem::create_directory_symlink("..", inside("up")); }, 5},
        {"a link to a file inside", [&] { std::filesystem::create_symlink(inside("knob.png"), inside("again.png")); },
         6},
        {"a name that is not text",
         [&]
         {
             // The directory has to exist first, because copy_file does not create missing
             // parents.
             juce::File(skin.folder.folder).getChildFile("more").createDirectory();
             // The bytes FF and AF are not valid UTF-8. The literal is split after \xFF because a,
             // b and c are hex digits and would otherwise be read as part of the escape.
             std::filesystem::copy_file(inside("knob.png"), inside("more") + "/\xFF"
                                                                             "abc\xAF.png");
         },
         7},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.make();
        EXPECT_EQ(count(), c.files);
    }

    // A skin path that is no name is stamped and refused without a walk.
    const auto unnamed = skin.folder.folder.getFullPathName().toStdString() + "/\xFF"
                                                                              "abc\xAF/skin.json";
    EXPECT_EQ(folderStamp(unnamed), "unnamed");
    SkinCache cache;
    // Even a refused path gives an entry with a finished result, so a caller handles it like any
    // other failed load.
    const auto entry = cache.request(unnamed, "");
    EXPECT_EQ(entry->result.get().errors,
              std::vector<std::string>{"skin: its path is not a name this system can read"});
    EXPECT_TRUE(cache.waitIdle(2000));
}

TEST(SkinCacheTest, FailedLoadsGiveOneProblem)
{
    ThreePageSkin skin;
    struct Case
    {
        const char* what;
        std::function<void(SkinCache&)> arrange;
    };
    // The first case fails inside the load, the second before any thread exists. Callers must see
    // the same single problem for both.
    const Case cases[] = {
        {"a throwing loader",
         [](SkinCache& c)
         {
             c.loader = [](const std::string&, const std::vector<juce::File>&) -> LoadResult
             { throw std::runtime_error("boom"); };
         }},
        {"a thread that cannot start",
         [](SkinCache& c)
         {
             c.launch = [](std::function<void()>)
             { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); };
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        SkinCache cache;
        c.arrange(cache);
        // The exception must not leave request(); it reaches the caller only as an error in the
        // entry's result.
        const auto entry = cache.request(skin.path(), "");
        ASSERT_NE(entry, nullptr);
        const auto& result = entry->result.get();
        EXPECT_EQ(result.errors, std::vector<std::string>{"skin: could not be read"});
        EXPECT_FALSE(result.usable());
        EXPECT_TRUE(cache.waitIdle(2000));
        // Where no thread ever started, the count taken for it must still be given back, or the
        // cache would go on looking busy.
        EXPECT_EQ(cache.running(), 0);
    }
}

TEST(SkinCacheTest, ArtBatchesMarkTheirFlagAndFallBackToTheCallingThread)
{
    ThreePageSkin skin;
    const auto loaded = parseSkin(skin.folder.file("skin.json").loadFileAsString(), skin.folder.folder);
    for (const bool refuse : {false, true})
    {
        SCOPED_TRACE(refuse);
        // The first round leaves big and fader ready. Dropping them keeps the second round from
        // passing on art it did not prepare.
        loaded.releaseArt({});
        SkinCache cache;
        if (refuse)
            cache.launch = [](std::function<void()>)
            { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); };
        // The caller raises the flag and the batch lowers it when done. It is shared, so it stays
        // valid for a batch that outlasts the caller's scope.
        auto busy = std::make_shared<std::atomic<bool>>(true);
        // Only big and fader are asked for, so knob must still be without art at the end. In the
        // refusing round no thread can start and the same jobs must be done anyway.
        startArtBatch(cache, artJobsFor(loaded, {"big", "fader"}), busy);
        EXPECT_TRUE(cache.waitIdle(2000));
        EXPECT_FALSE(busy->load());
        EXPECT_TRUE(artReady(*loaded.images.at("big").art));
        EXPECT_TRUE(artReady(*loaded.images.at("fader").art));
        EXPECT_FALSE(artReady(*loaded.images.at("knob").art));
    }
}

TEST(SkinArtTest, FramesAreStackedIntoAVerticalStrip)
{
    struct Case
    {
        int w, h, frames;
        bool horizontal;
        int stripW, stripH;
    };
    // 400 x 100 with four frames side by side gives frames of 100 x 100 and a strip of 100 x 400.
    // A height of 23 gives 23 / 4 = 5 rows a frame, so 20 rows are kept and 3 dropped. A width of
    // 3 cannot hold four frames and gives no strip.
    for (const auto c : {Case{400, 100, 4, true, 100, 400}, Case{10, 23, 4, false, 10, 20}, Case{3, 10, 4, true, 0, 0},
                         Case{10, 40, 4, false, 10, 40}})
    {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const auto source = test::spriteSheet(c.horizontal ? c.w / c.frames : c.w,
                                              c.horizontal ? c.h : std::max(1, c.h / c.frames), c.frames, c.horizontal);
        // The sheet is drawn onto a canvas of exactly w x h, so the 10 x 23 case really has three
        // rows left over below its frames.
        juce::Image picture(juce::Image::ARGB, c.w, c.h, true, juce::SoftwareImageType());
        {
            juce::Graphics g(picture);
            g.drawImageAt(source, 0, 0);
        }
        const auto strip = frameStrip(picture, c.frames, c.horizontal);
        if (c.stripW == 0)
        {
            EXPECT_FALSE(strip.isValid());
            continue;
        }
        ASSERT_EQ(strip.getWidth(), c.stripW);
        ASSERT_EQ(strip.getHeight(), c.stripH);
        // Each frame is sampled at its centre: with 5 rows a frame, frame 1 is read at row 1 * 5 +
        // 2 = 7.
        const int fh = c.stripH / c.frames;
        for (int i = 0; i < c.frames; ++i)
            EXPECT_EQ(strip.getPixelAt(c.stripW / 2, i * fh + fh / 2), test::frameColour(i));
    }
}

// Editors of several instances ask for skins from many threads at once while art batches run.
TEST(SkinCacheConcurrency, RequestsFromManyThreadsShareEntriesAndEveryThreadIsCounted)
{
    ThreePageSkin a, b;
    SkinCache cache;
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes only its own element and the vector
    // never reallocates under them.
    std::vector<std::shared_ptr<SkinCache::Entry>> got(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back(
            [&, t]
            {
                got[static_cast<std::size_t>(t)] = cache.request((t % 2 == 0 ? a : b).path(), "extra");
                const auto& result = got[static_cast<std::size_t>(t)]->result.get();
                auto busy = std::make_shared<std::atomic<bool>>(true);
                // The batches of the four threads on one skin name the same images, so they
                // overlap on the same art, part of which the load has already prepared.
                startArtBatch(cache, artJobsFor(result.skin, {"big", "fader", "knob"}), busy);
            });
    for (auto& thread : threads)
        thread.join();
    // The joins cover only the requesting threads; the work the cache launched is waited for here.
    EXPECT_TRUE(cache.waitIdle(5000));
    // Even threads used skin a and odd ones b, so got[0] and got[1] stand for the two skins.
    for (int t = 2; t < 8; ++t)
        EXPECT_EQ(got[static_cast<std::size_t>(t)], got[static_cast<std::size_t>(t % 2)]);
    EXPECT_EQ(cache.loadsStarted(), 2);
    EXPECT_TRUE(artReady(*got[0]->result.get().skin.images.at("big").art));
}

// A load that outlives the cache's exit wait ends on the shared core, never on the freed cache.
TEST(SkinCacheConcurrency, ALoadEndingAfterTheExitWaitTouchesNoFreedMemory)
{
    ThreePageSkin skin;
    std::mutex gate;
    // The test holds the gate from here on, which keeps the loader blocked until the cache has
    // been destroyed.
    std::unique_lock closed(gate);
    std::shared_ptr<SkinCache::Core> core;
    std::shared_ptr<SkinCache::Entry> entry;
    {
        SkinCache cache;
        cache.exitWait = std::chrono::milliseconds(20);
        cache.loader = [&gate](const std::string& path, const std::vector<juce::File>&)
        {
            const std::lock_guard wait(gate);
            LoadResult result;
            result.skin = loadSkin(juce::File(juce::String::fromUTF8(path.c_str())));
            return result;
        };
        // The core and the entry are kept outside the block, since they are the only way to watch
        // the load once the cache is gone.
        core = cache.core();
        entry = cache.request(skin.path(), "mixer");
    }
    EXPECT_TRUE(core->stopping.load());
    closed.unlock();
    const auto& result = entry->result.get();
    EXPECT_TRUE(result.usable());
    EXPECT_FALSE(artReady(*result.skin.images.at("bg").art)); // stopped before its art
    // The cache's own waitIdle is gone with it, so the test waits on the core. This also keeps the
    // gate, which the loader uses by reference, alive until the thread has finished.
    std::unique_lock lock(core->mutex);
    EXPECT_TRUE(core->idle.wait_for(lock, std::chrono::seconds(5), [&] { return core->running == 0; }));
}
} // namespace
} // namespace halvek::drums::skin
