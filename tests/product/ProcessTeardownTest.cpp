#include "platform/BackgroundPool.h"
#include "platform/FileWriter.h"
#include "platform/ProcessServices.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace halvek::detail
{
namespace
{
// Shut down first: lets the pool's blocked job go only once teardown began.
struct Releaser
{
    explicit Releaser(juce::WaitableEvent& e) : event(e) {}
    ~Releaser() { event.signal(); }
    juce::WaitableEvent& event;
};
} // namespace

// At unload the pool goes before the file writer: a queued job that still
// hands a file to the writer is run, and its file is written before the
// writer's thread ends.
TEST(ProcessServicesConcurrency, TeardownRunsQueuedWorkAndWritesItsFiles)
{
    test::TempDir dir;
    const auto target = juce::File(juce::String(dir.file("late/config.xml")));
    juce::WaitableEvent release(true);
    {
        ProcessServices services;
        auto& writer =
            services.adopt(ProcessServices::fileWriterRank, std::make_unique<FileWriter>(std::chrono::hours(1)));
        auto& pool = services.adopt(ProcessServices::backgroundPoolRank, std::make_unique<platform::BackgroundPool>(1));
        pool.addJob([&] { release.wait(10000); });
        pool.addJob([&] { writer.queue(target.getFullPathName(), "<APPCONFIG/>", nullptr); });
        services.adopt(ProcessServices::fileFactsRank, std::make_unique<Releaser>(release));
        EXPECT_FALSE(target.existsAsFile());
    }
    EXPECT_EQ(target.loadFileAsString(), "<APPCONFIG/>");
}
} // namespace halvek::detail
