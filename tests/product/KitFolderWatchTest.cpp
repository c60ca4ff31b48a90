// The folder of the kit that plays is deleted, may no longer be read, or its sample store is cut short while the
// product processor plays it: a notice says what happened and what mends it (the rights of a folder that may not be
// read, a download where a store has the kit), and what is loaded plays on wherever the kit still is.
#include "product/TavuProcessor.h"

#include "tools/DemoKitWriter.h"

#include "processor/ProcessorLog.h"
#include "product/ProductFixture.h"

#include <cstdlib>
#include <filesystem>
#include <linux/capability.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halvek::test
{
namespace
{
constexpr const char* childVariable = "TAVU_KIT_WATCH_CHILD";

// Gives up the calling thread's power to read past the rights of files (root's), so that a folder made unreadable
// is unreadable to this process, as it is to a user's. Threads started afterwards inherit it.
bool giveUpReadingPastRights()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    // From the permitted set too: a check of access rights by a process whose real user is root takes those.
    const auto rights = ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    data[0].effective &= rights;
    data[0].permitted &= rights;
    data[0].inheritable &= rights;
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Runs one test of this program again in a child process that may not read past the rights of files; true when it
// passed. A process that is not root needs no child: the rights hold for it already.
bool passesInChildWithoutRoot(const std::string& test)
{
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::setenv(childVariable, "1", 1);
        const auto filter = "--gtest_filter=" + test;
        ::execl("/proc/self/exe", "child", filter.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Mode 000 on a folder until it goes out of scope.
class NoRights
{
public:
    explicit NoRights(std::filesystem::path folderToClose) : folder(std::move(folderToClose))
    {
        ::chmod(folder.c_str(), 0);
    }
    ~NoRights() { ::chmod(folder.c_str(), 0755); }
    NoRights(const NoRights&) = delete;
    NoRights& operator=(const NoRights&) = delete;

private:
    std::filesystem::path folder;
};

class KitFolderWatch : public ProductFixture
{
protected:
    // The demo kit in a folder of its own in the kit folder, long enough that its cymbals stream past their heads.
    fixtures::DemoKit writeKit(const std::string& name)
    {
        return fixtures::writeDemoKit(kits().getFullPathName().toStdString(), fixtures::smallKitOptions(name, 1.0));
    }

    // Loads the kit into the processor and waits until every piece is in.
    static void play(TavuProcessor& processor, HostHarness& host, const fixtures::DemoKit& kit)
    {
        processor.pluginState().defaultPreloadFrames.set(16384);
        host.prepare(48000.0, 256);
        processor.kitSession().loadKit(juce::String(kit.description));
        ASSERT_TRUE(tickUntil(
            processor, [&] { return processor.kitSession().isKitReady() && ! processor.kitSession().isKitLoading(); }));
    }

    static float hit(HostHarness& host, int note, int frames = 9600)
    {
        return HostHarness::peak(host.render(frames, {256}, {{0, 0x99, static_cast<std::uint8_t>(note), 127}}));
    }

    static std::optional<Notice> noticeOf(TavuProcessor& processor, const juce::String& id)
    {
        for (const auto& n : processor.messageCenter().pendingNotices())
            if (n.id == id)
                return n;
        return std::nullopt;
    }

    static bool cameNotice(TavuProcessor& processor, const juce::String& id)
    {
        return tickUntil(processor, [&] { return noticeOf(processor, id).has_value(); });
    }
};

TEST_F(KitFolderWatch, AKitFolderDeletedWhileItPlaysIsToldWithADownloadOnlyWhereAStoreHasTheKit)
{
    struct Case
    {
        const char* kit;
        const char* manifest; // the store's address; empty: no store
        bool offersDownload;
    };
    const Case cases[] = {
        {"DorvGrande", "http://127.0.0.1:9/manifest.json", true}, // a factory kit the store has
        {"DorvGrande", "", false},                                // the same kit without a store
        {"Own Kit", "http://127.0.0.1:9/manifest.json", false},   // a kit of the user's, which no store has
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.kit) + (*c.manifest != 0 ? " with a store" : " without a store"));
        const ScopedEnv manifest("TAVU_CONTENT_MANIFEST", c.manifest);
        const auto kit = writeKit(c.kit);
        TavuProcessor processor;
        HostHarness host(processor);
        play(processor, host, kit);
        ASSERT_GT(hit(host, 38), 0.01f);

        std::filesystem::remove_all(kit.folder);
        ASSERT_TRUE(cameNotice(processor, "kit-gone"));
        const auto notice = *noticeOf(processor, "kit-gone");
        EXPECT_TRUE(notice.text.contains(juce::String(c.kit))) << notice.text;
        EXPECT_TRUE(notice.text.contains(kits().getFullPathName())) << notice.text;
        EXPECT_EQ(notice.text.contains("Download " + juce::String(c.kit) + " again in Manage Kits"), c.offersDownload)
            << notice.text;
        // The kit's file is gone: the kit goes, as a kit whose file vanished always has, and is looked for.
        EXPECT_TRUE(processor.kitSession().isKitMissing());
        EXPECT_LT(hit(host, 38), 1e-6f);
        EXPECT_EQ(host.allocations(), 0u);
        EXPECT_EQ(host.locks(), 0u);
        // Told once while it lasts.
        for (int i = 0; i < 3; ++i)
        {
            juce::Thread::sleep(1000);
            processor.tick();
        }
        EXPECT_EQ(countContaining(logLines(processor), "kit gone: "), 1);
    }
}

TEST_F(KitFolderWatch, AKitFolderThatMayNoLongerBeReadIsToldWithoutADownloadAndTheKitPlaysOn)
{
    if (::geteuid() == 0 && std::getenv(childVariable) == nullptr)
    {
        ASSERT_TRUE(passesInChildWithoutRoot("KitFolderWatch.AKitFolderThatMayNoLongerBeRead*"));
        return;
    }
    if (::geteuid() == 0)
    {
        ASSERT_TRUE(giveUpReadingPastRights());
    }
    const ScopedEnv manifest("TAVU_CONTENT_MANIFEST", "http://127.0.0.1:9/manifest.json");
    const auto kit = writeKit("DorvGrande"); // a factory kit the store has: still no download is offered
    TavuProcessor processor;
    HostHarness host(processor);
    play(processor, host, kit);
    ASSERT_GT(hit(host, 38), 0.01f);

    {
        const NoRights closed(kit.folder);
        ASSERT_NE(::access(kit.description.c_str(), R_OK), 0) << "the folder's rights do not hold for this process";
        ASSERT_TRUE(cameNotice(processor, "kit-unreadable"));
        const auto notice = *noticeOf(processor, "kit-unreadable");
        EXPECT_TRUE(notice.text.contains("DorvGrande")) << notice.text;
        EXPECT_TRUE(notice.text.contains(juce::String(kit.folder))) << notice.text;
        EXPECT_TRUE(notice.text.contains("right to read")) << notice.text;
        EXPECT_FALSE(notice.text.contains("Download")) << notice.text;
        EXPECT_EQ(noticeOf(processor, "kit-gone"), std::nullopt);

        // What is loaded plays on: the kit is not taken away for a folder that is still there.
        EXPECT_FALSE(processor.kitSession().isKitMissing());
        EXPECT_NE(processor.kits().loadedKit(), nullptr);
        EXPECT_GT(hit(host, 38), 0.01f);
        EXPECT_GT(hit(host, 36), 0.01f);
    }
    EXPECT_EQ(host.allocations(), 0u);
    EXPECT_EQ(host.locks(), 0u);

    // The rights back, the kit plays as before.
    juce::Thread::sleep(2100);
    processor.tick();
    EXPECT_FALSE(processor.kitSession().isKitMissing());
    EXPECT_GT(hit(host, 38), 0.01f);
}

TEST_F(KitFolderWatch, AStoreCutShortWhileItStreamsIsToldAsDamagedAndTheRestPlaysOn)
{
    const auto kit = writeKit("Own Kit");
    TavuProcessor processor;
    HostHarness host(processor);
    play(processor, host, kit);
    ASSERT_GT(hit(host, 38), 0.01f);

    // The store keeps its name and its index, but its samples' bytes are gone: what streams past the heads fails.
    const auto size = std::filesystem::file_size(kit.store);
    std::filesystem::resize_file(kit.store, size / 8);
    ASSERT_TRUE(tickUntil(processor,
                          [&]
                          {
                              hit(host, 49, 48000); // a crash, two seconds of it: past the head it streams
                              return noticeOf(processor, "kit-damaged").has_value();
                          }));
    const auto notice = *noticeOf(processor, "kit-damaged");
    EXPECT_TRUE(notice.text.contains("Own Kit")) << notice.text;
    EXPECT_TRUE(notice.text.contains("Install Own Kit again")) << notice.text;
    EXPECT_EQ(noticeOf(processor, "kit-gone"), std::nullopt);
    EXPECT_FALSE(processor.kitSession().isKitMissing());
    EXPECT_GT(hit(host, 38), 0.01f); // the heads in memory play on
    EXPECT_EQ(host.allocations(), 0u);
    EXPECT_EQ(host.locks(), 0u);
}
} // namespace
} // namespace halvek::test
