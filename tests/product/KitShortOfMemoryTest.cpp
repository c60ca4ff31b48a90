// The product processor loads a kit while the process runs out of memory reading its sounds: a piece whose sounds
// come in on the load queue's second try plays and is not named in the notice; a piece that never gets them is named.
#include "product/TavuProcessor.h"

#include "tools/DemoKitWriter.h"

#include "kithost/LoadedKit.h"
#include "kits/KitModel.h"
#include "processor/ProcessorLog.h"
#include "product/ProductFixture.h"
#include "sampler/SamplePool.h"
#include "support/RealtimeGuard.h"

#include <map>
#include <optional>
#include <string>

namespace halvek::test
{
namespace
{
// The store's sample heads are cut from chunks of this size: the first take read into a store asks for one.
constexpr std::size_t headChunkSize = sampler::SamplePool::headChunkBytes;

class KitShortOfMemory : public ProductFixture
{
protected:
    static std::optional<Notice> noticeOf(TavuProcessor& processor, const juce::String& id)
    {
        for (const auto& n : processor.messageCenter().pendingNotices())
            if (n.id == id)
                return n;
        return std::nullopt;
    }

    static float hit(HostHarness& host, int note)
    {
        // Long enough for the voices that a failed take leaves to the stream to sound, and for the ring to fade.
        return HostHarness::peak(host.render(9600, {256}, {{0, 0x99, static_cast<std::uint8_t>(note), 127}}));
    }
};

TEST_F(KitShortOfMemory, APieceIsNamedMissingOnlyWhenItsSoundsNeverCameIn)
{
    struct Case
    {
        const char* kit;
        long failures; // of the head chunks' allocations; negative: every one
        bool everyPiecePlays;
    };
    const Case cases[] = {
        {"Retried Once", 1, true},  // the first take fails; the queue reads it again and it plays
        {"Retried Twice", 2, true}, // two first takes fail the same way
        {"Never Read", -1, false},  // no take ever comes in: every piece is named
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.kit);
        const auto kit =
            fixtures::writeDemoKit(kits().getFullPathName().toStdString(), fixtures::smallKitOptions(c.kit, 1.0));
        TavuProcessor processor;
        HostHarness host(processor);
        host.prepare(48000.0, 256);
        long failed = 0;
        {
            const FailingAllocations shortOfMemory(headChunkSize, c.failures);
            processor.kitSession().loadKit(juce::String(kit.description));
            ASSERT_TRUE(
                tickUntil(processor, [&]
                          { return processor.kitSession().isKitReady() && ! processor.kitSession().isKitLoading(); }))
                << processor.kits().lastError();
            failed = shortOfMemory.failed();
        }
        ASSERT_GE(failed, c.failures < 0 ? 1 : c.failures) << "the load never asked for a head chunk";
        for (int i = 0; i < 5; ++i)
            processor.tick();

        const auto* loaded = processor.kits().loadedKit();
        ASSERT_NE(loaded, nullptr);
        ASSERT_NE(loaded->model, nullptr);
        const auto& model = *loaded->model;
        std::map<std::string, int> noteOfTrigger;
        for (const auto& [trigger, note] : kit.notes)
            noteOfTrigger.emplace(trigger, note);

        const auto notice = noticeOf(processor, "kit-memory-pieces");
        const juce::String named = notice ? notice->text : juce::String();
        int silent = 0;
        for (const auto& trigger : model.triggers)
        {
            if (trigger.piece < 0 || noteOfTrigger.count(trigger.id) == 0)
                continue;
            const auto& piece = model.pieces[static_cast<std::size_t>(trigger.piece)].name;
            const bool plays = hit(host, noteOfTrigger[trigger.id]) > 0.01f;
            silent += plays ? 0 : 1;
            // The notice names a piece exactly when a hit on it finds nothing to play.
            EXPECT_EQ(named.contains(juce::String(piece)), ! plays) << trigger.id << " (" << piece << "): " << named;
        }
        EXPECT_EQ(silent == 0, c.everyPiecePlays);
        EXPECT_EQ(notice.has_value(), ! c.everyPiecePlays) << named;
        EXPECT_EQ(countContaining(logLines(processor), "not enough memory for"), c.everyPiecePlays ? 0 : 1);
        EXPECT_EQ(host.allocations(), 0u);
        EXPECT_EQ(host.locks(), 0u);
    }
}
} // namespace
} // namespace halvek::test
