/*
 * Drives the background file writer with real files in temporary folders. A test queues text for a
 * path, waits for that path, and then reads the file and the shared Result, which carries the
 * error text and the modification time of the write. Without the wait, the file and the Result
 * could still be in their earlier state. Other tests watch a path for outside changes, or give the
 * writer an interval of an hour so that nothing they expect can come from that interval running
 * out.
 */
#include "platform/FileWriter.h"

#include "platform/FileTimes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <thread>

namespace halvek::detail
{
namespace
{
juce::File fileIn(const test::TempDir& dir, const std::string& name)
{
    return juce::File(juce::String(dir.file(name)));
}

// Polls a condition that the writer's thread makes true; bounded, so a broken
// writer fails the test instead of hanging it.
template <typename Condition> bool eventually(Condition condition)
{
    // The deadline is ten seconds away. The condition is tested before the clock, so one that
    // already holds returns true at once.
    const auto until = juce::Time::getMillisecondCounter() + 10000;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > until)
            return false;
        std::this_thread::yield();
    }
    return true;
}
} // namespace

TEST(FileWriterConcurrency, NewestTextReachesTheFileThroughAMissingFolder)
{
    test::TempDir dir;
    // Neither a nor b exists yet, so the writer has to create both folders before it can write.
    const auto target = fileIn(dir, "a/b/config.xml");
    auto result = std::make_shared<FileWriter::Result>();
    FileWriter writer;
    // All ten texts go to one path, and only the newest has to reach the file; earlier ones may be
    // replaced while they wait.
    for (int i = 1; i <= 10; ++i)
        writer.queue(target.getFullPathName(), "text " + juce::String(i), result);
    writer.waitFor(target.getFullPathName());

    EXPECT_EQ(target.loadFileAsString(), "text 10");
    EXPECT_TRUE(result->takeError().isEmpty());
    EXPECT_EQ(result->time.load(), platform::modificationTimeMs(target.getFullPathName().toStdString()));
    // The writer's own write is what it has observed.
    EXPECT_EQ(writer.watch(target.getFullPathName()), result->time.load());
    // No temporary file is left beside the target.
    EXPECT_EQ(target.getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
}

TEST(FileWriterConcurrency, FailedWritesReportTheirPathAndKeepTheOldFile)
{
    test::TempDir dir;
    const auto blocker = fileIn(dir, "blocker");
    // A regular file stands where the first case needs a folder, so no config.xml can be created
    // beneath it.
    ASSERT_TRUE(blocker.replaceWithText("not a folder"));
    const auto folderTarget = fileIn(dir, "taken");
    // Creates "taken" along with its child, which leaves a non-empty folder at the very path the
    // second case wants to write as a file.
    ASSERT_TRUE(folderTarget.getChildFile("inside").createDirectory());

    // The text gives the system's reason; "no write access?" only where access was refused.
    struct Case
    {
        const char* what;
        juce::File target;
        const char* why;
    };
    const Case cases[] = {
        {"folder cannot be created", blocker.getChildFile("config.xml"), "Not a directory"},
        {"target cannot be replaced", folderTarget, "Is a directory"},
    };
    FileWriter writer;
    for (const auto& c : cases)
    {
        auto result = std::make_shared<FileWriter::Result>();
        writer.queue(c.target.getFullPathName(), "<APPCONFIG/>", result);
        writer.waitFor(c.target.getFullPathName());
        EXPECT_EQ(result->takeError(), "Couldn't write " + c.target.getFullPathName() + " (" + c.why + ")") << c.what;
        // Taking the error clears it, so a second call gives an empty string and a failure is not
        // reported twice.
        EXPECT_TRUE(result->takeError().isEmpty()) << c.what;
    }
    EXPECT_EQ(blocker.loadFileAsString(), "not a folder");
    EXPECT_TRUE(folderTarget.getChildFile("inside").isDirectory());
}

TEST(FileWriterConcurrency, WatchedFileChangedElsewhereIsSeen)
{
    test::TempDir dir;
    const auto target = fileIn(dir, "config.xml");
    const auto path = target.getFullPathName();
    FileWriter writer(std::chrono::milliseconds(5));
    // A path without a file is watched too and has the time 0.
    EXPECT_EQ(writer.watch(path), 0);

    ASSERT_TRUE(target.replaceWithText("<APPCONFIG a=\"1\"/>"));
    // The writer may look between the two calls and see the time of the first. Polling for the
    // exact final value passes over that. Months count from 0 in juce::Time, so this is 1 June.
    ASSERT_TRUE(target.setLastModificationTime(juce::Time(2024, 5, 1, 12, 0)));
    // Read back from the file, so the comparison uses the time as the file system stored it.
    const auto written = target.getLastModificationTime().toMilliseconds();
    EXPECT_TRUE(eventually([&] { return writer.watch(path) == written; }));

    ASSERT_TRUE(target.deleteFile());
    EXPECT_TRUE(eventually([&] { return writer.watch(path) == 0; }));
}

TEST(FileWriterConcurrency, EveryWriteGetsANewModificationTime)
{
    test::TempDir dir;
    const auto path = fileIn(dir, "config.xml").getFullPathName();
    auto result = std::make_shared<FileWriter::Result>();
    FileWriter writer;
    juce::int64 previous = 0;
    for (int i = 0; i < 20; ++i)
    {
        writer.queue(path, "text " + juce::String(i), result);
        writer.waitFor(path);
        const auto time = result->time.load();
        // Strictly greater, even when two writes fall within the same millisecond: a watcher that
        // compares times would otherwise miss the second one.
        EXPECT_GT(time, previous) << "write " << i;
        EXPECT_EQ(time, platform::modificationTimeMs(path.toStdString()));
        previous = time;
    }
}

TEST(FileWriterConcurrency, WaitingForAnUnknownPathReturnsAtOnce)
{
    FileWriter writer(std::chrono::hours(1));
    // Nothing was ever queued for this path, so there is no write to wait for; waiting for the
    // interval instead would hold the test up for an hour.
    writer.waitFor("/nowhere/config.xml");
    SUCCEED();
}

TEST(FileWriterConcurrency, DestructionWritesWhatIsStillPending)
{
    test::TempDir dir;
    juce::StringArray paths;
    {
        FileWriter writer(std::chrono::hours(1));
        for (int i = 0; i < 20; ++i)
        {
            paths.add(fileIn(dir, "f" + std::to_string(i) + ".xml").getFullPathName());
            // A null Result is allowed for callers that don't need the outcome.
            writer.queue(paths[i], "content " + juce::String(i), nullptr);
        }
    }
    // The writer is gone by now, so its destructor must have finished all 20 files before it
    // returned.
    for (int i = 0; i < paths.size(); ++i)
        EXPECT_EQ(juce::File(paths[i]).loadFileAsString(), "content " + juce::String(i));
}

// Settling (what the process does at exit while instances still use the writer) writes what is pending at once and
// leaves the writer working: a later text and a watch still go through it.
TEST(FileWriterConcurrency, SettlingWritesWhatIsPendingAndTheWriterWorksOn)
{
    test::TempDir dir;
    FileWriter writer(std::chrono::hours(1));
    const auto first = fileIn(dir, "first.xml"), second = fileIn(dir, "second.xml");
    writer.queue(first.getFullPathName(), "one", nullptr);
    writer.queue(second.getFullPathName(), "two", nullptr);
    writer.settle();
    EXPECT_EQ(first.loadFileAsString(), "one");
    EXPECT_EQ(second.loadFileAsString(), "two");
    // With nothing left to write, settling again must simply return.
    writer.settle();
    auto result = std::make_shared<FileWriter::Result>();
    writer.queue(first.getFullPathName(), "three", result);
    writer.waitFor(first.getFullPathName());
    EXPECT_EQ(first.loadFileAsString(), "three");
    EXPECT_EQ(writer.watch(first.getFullPathName()), result->time.load());
}

TEST(FileWriterConcurrency, WritersOnManyThreadsEndWithTheLastTextOfEach)
{
    test::TempDir dir;
    FileWriter writer;
    std::vector<std::thread> threads;
    // The lambda takes t by value, because the loop goes on changing t while the threads run; the
    // rest outlives the join and is taken by reference.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&, t]
            {
                const auto path = fileIn(dir, "t" + std::to_string(t) + ".xml").getFullPathName();
                auto result = std::make_shared<FileWriter::Result>();
                for (int i = 0; i < 25; ++i)
                {
                    // Waiting before each queue lets the previous text reach the file, so the four
                    // threads keep the writer busy with separate writes instead of replacing their
                    // own pending text. The first wait is for a path not yet queued.
                    writer.waitFor(path);
                    writer.queue(path, juce::String(i), result);
                }
                writer.waitFor(path);
            });
    for (auto& t : threads)
        t.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(fileIn(dir, "t" + std::to_string(t) + ".xml").loadFileAsString(), "24");
}

TEST(FileWriterConcurrency, ProcessWriterIsOne)
{
    // Both calls must give the same object, hence the comparison of addresses.
    EXPECT_EQ(&FileWriter::instance(), &FileWriter::instance());
}
} // namespace halvek::detail
