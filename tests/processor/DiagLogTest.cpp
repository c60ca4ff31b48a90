/*
 * Checks the diagnostic log along the path a line takes: it is formatted into a ring of 1024
 * places, moved by drain() into a history of 4000 lines, and handed once as text for a file. Lines
 * overwritten in the ring count as lost, while lines pushed out of the history count as dropped. A
 * Writer collects text for files and puts it there on flush(), cutting a file that has grown too
 * long. The last two tests run several threads, against one shared file and against one shared
 * log.
 */
#include "processor/DiagLog.h"

#include "support/RealtimeGuard.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace halvek
{
using drums::diagPrint;

namespace
{
// The text of a history line after its "date time.ms  " stamp.
juce::String textOf(const juce::String& line)
{
    // Cuts at the first double space. The date and the time are parted by a single one, so a
    // message that has double spaces of its own stays whole.
    return line.fromFirstOccurrenceOf("  ", false, false);
}

juce::String readFile(const juce::File& f)
{
    return f.loadFileAsString();
}
} // namespace

TEST(DiagLog, LongLinesAreCutTo159Bytes)
{
    auto log = std::make_unique<DiagLog>();
    const std::string longText(300, 'x');
    // The 300 characters go through the formatter here; the next test sends plain text through
    // write() and expects the same limit of 159.
    diagPrint(*log, "%s", longText.c_str());
    log->drain();
    ASSERT_EQ(log->getHistory().size(), 1u);
    EXPECT_EQ(textOf(log->getHistory()[0]), juce::String(std::string(159, 'x')));
}

TEST(DiagLog, PlainTextLinesAreStoredAsGiven)
{
    auto log = std::make_unique<DiagLog>();
    log->write("short");
    log->write(std::string(200, 'y').c_str());
    log->drain();
    ASSERT_EQ(log->getHistory().size(), 2u);
    EXPECT_EQ(textOf(log->getHistory()[0]), "short");
    EXPECT_EQ(textOf(log->getHistory()[1]), juce::String(std::string(159, 'y')));
}

TEST(DiagLog, WritingALineNeitherAllocatesNorLocks)
{
    auto log = std::make_unique<DiagLog>();
    {
        // The log is created before the guard and drained after it, because the promise covers the
        // writing of a line alone. Draining builds strings for the history and may allocate.
        test::RealtimeGuard guard;
        diagPrint(*log, "voice %d of %d stolen after %.1f ms", 3, 64, 12.5);
        EXPECT_EQ(guard.allocations(), 0u);
        EXPECT_EQ(guard.locks(), 0u);
    }
    log->drain();
    ASSERT_EQ(log->getHistory().size(), 1u);
    EXPECT_EQ(textOf(log->getHistory()[0]), "voice 3 of 64 stolen after 12.5 ms");
}

TEST(DiagLog, OverrunBetweenDrainsKeepsTheNewestRingFull)
{
    auto log = std::make_unique<DiagLog>();
    for (int i = 0; i < 2000; ++i)
        diagPrint(*log, "line %d", i);
    log->drain();
    EXPECT_EQ(log->getHistory().size(), 1024u);
    EXPECT_EQ(log->getLost(), 976u);
    EXPECT_EQ(textOf(log->getHistory().front()), "line 976");
    EXPECT_EQ(textOf(log->getHistory().back()), "line 1999");

    // Nothing new: a second drain changes nothing.
    log->drain();
    EXPECT_EQ(log->getHistory().size(), 1024u);
    EXPECT_EQ(log->getLost(), 976u);
}

TEST(DiagLog, HistoryKeepsTheNewest4000Lines)
{
    auto log = std::make_unique<DiagLog>();
    for (int i = 0; i < 4001; ++i)
    {
        diagPrint(*log, "line %d", i);
        if (i % 1000 == 999)
            log->drain();
    }
    log->drain();
    EXPECT_EQ(log->getHistory().size(), 4000u);
    EXPECT_EQ(log->getDropped(), 1u);
    EXPECT_EQ(textOf(log->getHistory().front()), "line 1");
}

TEST(DiagLog, LineFormatUsesLocalTimeWithMilliseconds)
{
    // JUCE counts months from 0, so the 0 is January, and the last argument asks for local time.
    // The 7 milliseconds must come out padded as 007.
    const juce::Time t(2025, 0, 1, 10, 15, 2, 7, true);
    EXPECT_EQ(DiagLog::formatLine(t.toMilliseconds(), "kit loaded: Studio"),
              "2025-01-01 10:15:02.007  kit loaded: Studio");
}

TEST(DiagLog, OnlyLinesAfterTheFileWasAttachedReachIt)
{
    test::TempDir dir;
    const juce::File file(juce::String(dir.file("data/diagnostics.log")));
    {
        auto log = std::make_unique<DiagLog>();
        diagPrint(*log, "[1] instance created v1.1.1 (VST3)");
        // Asking before a file is attached gives nothing, and the line is not kept back for later
        // either: the text read at the end must lack it.
        EXPECT_TRUE(log->takeNewLines().isEmpty()); // no file yet

        log->attachFile(file);
        diagPrint(*log, "[1] editor opened: 800x600");
        diagPrint(*log, "[1] kit loaded: %s", "Studio");
        // The destructor writes what is still due, synchronously.
    }
    const auto text = readFile(file);
    EXPECT_FALSE(text.contains("instance created"));
    juce::StringArray lines;
    lines.addLines(text);
    lines.removeEmptyStrings();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(textOf(lines[0]), "[1] editor opened: 800x600");
    EXPECT_EQ(textOf(lines[1]), "[1] kit loaded: Studio");
    EXPECT_FALSE(text.contains("\r"));
}

TEST(DiagLog, NewLinesAreHandedOnlyOnce)
{
    test::TempDir dir;
    auto log = std::make_unique<DiagLog>();
    log->attachFile(juce::File(juce::String(dir.file("diagnostics.log"))));
    diagPrint(*log, "one");
    // No drain() comes before this call, so taking the new lines has to include those still
    // waiting in the ring.
    EXPECT_TRUE(log->takeNewLines().endsWith("one\n"));
    EXPECT_TRUE(log->takeNewLines().isEmpty());
    diagPrint(*log, "two");
    diagPrint(*log, "three");
    const auto text = log->takeNewLines();
    EXPECT_FALSE(text.contains("one"));
    EXPECT_TRUE(text.contains("two\n") && text.endsWith("three\n"));
}

TEST(DiagLog, FileOverItsLimitIsCutToItsTail)
{
    test::TempDir dir;
    const juce::File file(juce::String(dir.file("diagnostics.log")));
    // 600000 bytes of earlier sessions, lines of 100 bytes.
    std::string oldText;
    // Eight digits, 91 letters and a newline make 100 bytes, and 6000 such lines make the 600000
    // checked below. The explicit "\n" in the write keeps line ends from growing to two bytes.
    for (int i = 0; i < 6000; ++i)
        oldText += juce::String(i).paddedLeft('0', 8).toStdString() + std::string(91, 'a') + "\n";
    const juce::String old(oldText);
    ASSERT_TRUE(file.replaceWithText(old, false, false, "\n"));
    ASSERT_EQ(file.getSize(), 600000);

    DiagLog::Writer writer;
    writer.append(file, "appended line\n");
    writer.flush();

    // The new text is joined on before the cut, so it counts towards the kept characters. All of
    // it is ASCII, which makes characters and bytes equal at this point.
    const auto all = old + "appended line\n";
    // Cutting rewrites the file with "\r\n" line ends, so the expected tail is converted. A plain
    // append leaves "\n" as it is, which is why "next\n" follows unconverted.
    std::string expected;
    for (const char c : all.substring(all.length() - DiagLog::keptCharacters).toStdString())
        expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const auto text = readFile(file).toStdString();
    EXPECT_EQ(text.size(), expected.size());
    EXPECT_TRUE(text == expected);

    // Below the limit a flush only appends.
    writer.append(file, "next\n");
    writer.flush();
    EXPECT_TRUE(readFile(file).toStdString() == expected + "next\n");
}

TEST(DiagLog, UnwritableFileIsSkipped)
{
    test::TempDir dir;
    // A regular file stands where the log's folder would have to be, so that path cannot be
    // created. It is queued first to show that its failure does not keep the second file from
    // being written.
    const juce::File blocker(juce::String(dir.file("blocker")));
    ASSERT_TRUE(blocker.replaceWithText("x"));
    DiagLog::Writer writer;
    writer.append(blocker.getChildFile("diagnostics.log"), "lost\n");
    writer.append(juce::File(juce::String(dir.file("ok.log"))), "kept\n");
    writer.flush();
    EXPECT_EQ(readFile(juce::File(juce::String(dir.file("ok.log")))), "kept\n");
}

TEST(DiagLogConcurrency, LogsOfSeveralProcessorsShareOneFileWithoutLosingLines)
{
    test::TempDir dir;
    const juce::File file(juce::String(dir.file("diagnostics.log")));
    constexpr int writers = 3;
    constexpr int flushes = 100;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back(
            [&, w]
            {
                // Each thread has a Writer of its own, so the threads meet in the file and not in
                // a shared object. Flushing after each line gives 300 separate appends that can
                // collide.
                DiagLog::Writer writer;
                for (int i = 0; i < flushes; ++i)
                {
                    writer.append(file, "[" + juce::String(w + 1) + "] line " + juce::String(i) + "\n");
                    writer.flush();
                }
            });
    for (auto& t : threads)
        t.join();

    juce::StringArray lines;
    lines.addLines(file.loadFileAsString());
    lines.removeEmptyStrings();
    EXPECT_EQ(lines.size(), writers * flushes);
    for (int w = 0; w < writers; ++w)
        for (int i = 0; i < flushes; ++i)
            EXPECT_TRUE(lines.contains("[" + juce::String(w + 1) + "] line " + juce::String(i))) << w << " " << i;
}

TEST(DiagLogConcurrency, LinesFromManyThreadsAreNeitherTornNorDuplicated)
{
    auto log = std::make_unique<DiagLog>();
    constexpr int threads = 4;
    constexpr int perThread = 200; // below the ring size in total, so nothing may be lost
    std::vector<std::thread> writers;
    // Holds the threads back until all of them exist, so that their writes overlap instead of
    // running one after another.
    std::atomic<bool> go{false};
    for (int t = 0; t < threads; ++t)
        writers.emplace_back(
            [&, t]
            {
                while (! go.load())
                    std::this_thread::yield();
                for (int i = 0; i < perThread; ++i)
                    diagPrint(*log, "thread %d line %d %s", t, i, "payload-payload-payload-payload");
            });
    go = true;
    // Drains run while the writers write.
    for (int k = 0; k < 50; ++k)
        log->drain();
    for (auto& w : writers)
        w.join();
    // The drains above may end before the writers do; this one, after the joins, collects what is
    // left.
    log->drain();

    EXPECT_EQ(log->getLost(), 0u);
    ASSERT_EQ(log->getHistory().size(), static_cast<std::size_t>(threads * perThread));
    // Thread and line number make each text unique, so a set as large as the history rules out
    // duplicates. The fixed ending shows a line that was read half written.
    std::set<juce::String> seen;
    for (const auto& line : log->getHistory())
    {
        const auto text = textOf(line);
        EXPECT_TRUE(text.endsWith(" payload-payload-payload-payload")) << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * perThread));
}
} // namespace halvek
