/*
 * Runs one set of contract tests against the catalogue's modules that have a factory, with the
 * module id as the test parameter. The fixture looks the id up and creates instances; prepare and
 * render then bring them to a known start and feed them seeded noise. The tests cover defaults,
 * out-of-range indexes, real-time behaviour, finite output and bypass delay. Expected latencies
 * come from contractRows, so a new catalogue entry with a factory fails until it gets a row.
 */
#include "fx/Catalogue.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace halvek::fx;

namespace
{
// What the contract needs to know per module type beyond the catalogue: the
// latency of a module at its defaults. Every catalogue entry with a factory
// must have a row here.
struct ContractRow
{
    const char* id;
    // In samples, as compared with latencySamples().
    int latency;
};

const ContractRow contractRows[] = {
    {"fet_comp", 0},  {"bus_comp", 0},       {"dist_comp", 0},  {"tube_opto", 0},   {"solid_opto", 0},
    {"vca_160", 0},   {"broadcast_comp", 0}, {"dyna_430", 0},   {"thrust_comp", 0}, {"vari_mu", 0},
    {"diode_609", 0}, {"photo_comp", 0},     {"channel_eq", 0}, {"transient", 0},   {"saturation", 0},
    {"magneto", 25},  {"tube_drive", 24},    {"valve_eq", 23},  {"fet_output", 0},  {"line_amp", 23},
    {"master_eq", 0}, {"tape", 24},          {"reverb", 0},     {"ir_reverb", 0},   {"empty", 0},
};

// The comparison is by text, because id is a std::string. An unknown id gives nullptr, which
// callers must test before use.
const ContractRow* rowFor(const std::string& id)
{
    for (const auto& row : contractRows)
        if (id == row.id)
            return &row;
    return nullptr;
}

constexpr double sampleRate = 48000.0;
constexpr int preparedBlock = 512;

struct Stereo
{
    std::vector<float> left, right;
};

// Left and right draw alternately from one generator, so the channels differ, and the same seed
// repeats the same signal for two modules under comparison.
Stereo noise(int n, float amplitude, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    Stereo s{std::vector<float>(static_cast<std::size_t>(n)), std::vector<float>(static_cast<std::size_t>(n))};
    for (int i = 0; i < n; ++i)
    {
        s.left[static_cast<std::size_t>(i)] = dist(rng);
        s.right[static_cast<std::size_t>(i)] = dist(rng);
    }
    return s;
}

// Sets pendingReset so that the first block after this runs as a jump, with no glide from earlier
// values.
void prepare(Module& m)
{
    m.pendingReset = true;
    m.prepare(sampleRate, preparedBlock);
}

// Runs a signal through in engine-sized blocks.
Stereo render(Module& m, Stereo s, int block = 256)
{
    // The signal was taken by value, so one input can be rendered through several modules. The
    // last block is shortened when n is not a multiple of block.
    const int n = static_cast<int>(s.left.size());
    for (int offset = 0; offset < n; offset += block)
        runModule(m, {}, s.left.data() + offset, s.right.data() + offset, std::min(block, n - offset));
    return s;
}

bool allFinite(const std::vector<float>& v)
{
    for (float x : v)
        if (! std::isfinite(x))
            return false;
    return true;
}

class ModuleContract : public ::testing::TestWithParam<std::string>
{
protected:
    // Dereferences the lookup unchecked, relying on the parameter being an id that
    // entriesWithFactory took from the catalogue.
    const ModuleInfo& info() const { return *findModule(GetParam()); }
    std::unique_ptr<Module> create() const { return info().factory(); }
};

// Entries with a null factory are left out, since create() calls the factory without testing it.
std::vector<std::string> entriesWithFactory()
{
    std::vector<std::string> ids;
    for (const auto& info : modules())
        if (info.factory != nullptr)
            ids.push_back(info.id);
    return ids;
}
} // namespace

TEST_P(ModuleContract, HasAContractRow)
{
    EXPECT_NE(rowFor(GetParam()), nullptr) << "add the module to contractRows";
}

TEST_P(ModuleContract, StartsFromItsCatalogueDefaults)
{
    auto fresh = create();
    auto given = create();
    ASSERT_TRUE(fresh && given);
    EXPECT_TRUE(fresh->pendingReset);
    EXPECT_FALSE(fresh->bypassed.load());
    // One instance is left as constructed and the other is explicitly given the catalogue
    // defaults. Exactly equal output means the constructor and the catalogue agree.
    const auto defaults = info().defaults();
    for (std::size_t i = 0; i < defaults.size(); ++i)
        given->setParameter(static_cast<int>(i), defaults[i]);
    prepare(*fresh);
    prepare(*given);
    const auto input = noise(4096, 0.5f, 1);
    const auto a = render(*fresh, input);
    const auto b = render(*given, input);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}

TEST_P(ModuleContract, IgnoresParameterIndexesOutsideItsList)
{
    auto plain = create();
    auto poked = create();
    const int n = static_cast<int>(info().params.size());
    // n is the first index past the list. The huge value would make a write to a real parameter
    // show up in the output.
    for (int index : {-1, n, n + 100, -1000})
        poked->setParameter(index, 1.0e6f);
    prepare(*plain);
    prepare(*poked);
    const auto input = noise(2048, 0.5f, 2);
    const auto a = render(*plain, input);
    const auto b = render(*poked, input);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
    EXPECT_EQ(poked->meterValue(-1), 0.0f);
    EXPECT_EQ(poked->meterValue(static_cast<int>(info().meters.size())), 0.0f);
    EXPECT_EQ(poked->meterHistory(static_cast<int>(info().histories.size())), nullptr);
    // Nothing is asserted here; the call just has to return when given an index one past the last
    // asset.
    poked->setAsset(static_cast<int>(info().assets.size()), nullptr);
}

TEST_P(ModuleContract, BlockOperationsAllocateNothing)
{
    auto m = create();
    prepare(*m);
    // The buffers are allocated before the guard starts counting, so that what it counts comes
    // from the module calls.
    auto s = noise(preparedBlock, 1.0f, 3);
    std::vector<float> mono = s.left;
    {
        halvek::test::RealtimeGuard guard;
        for (int i = 0; i < 4; ++i)
            runModule(*m, {}, s.left.data(), s.right.data(), preparedBlock);
        ProcessContext fade;
        fade.change = ProcessContext::fade;
        // 960 samples are 20 ms at 48 kHz, longer than the 512-sample block, so the fade is still
        // under way when the block ends.
        fade.fadeSamples = 960;
        runModule(*m, fade, s.left.data(), s.right.data(), preparedBlock);
        // processMono is called directly rather than through runModule, so the fade context from
        // the previous block has to be cleared by hand.
        m->context = {};
        m->processMono(mono.data(), preparedBlock);
        m->bypassed = true;
        runModule(*m, {}, s.left.data(), s.right.data(), preparedBlock);
        m->reset();
        EXPECT_EQ(guard.allocations(), 0u);
        EXPECT_EQ(guard.locks(), 0u);
    }
}

TEST_P(ModuleContract, OutputStaysFiniteForAnyBlockSizeAndHotInput)
{
    auto m = create();
    prepare(*m);
    // 24 dB above full scale, an amplitude of about 15.8.
    const float hot = std::pow(10.0f, 24.0f / 20.0f);
    // Covers empty and single-sample blocks, and 4096, which is eight times the prepared maximum.
    for (int size : {0, 1, 4096, 1, 0, preparedBlock})
    {
        // At least one sample is allocated, so an empty block still comes with valid pointers.
        auto s = noise(std::max(size, 1), hot, static_cast<unsigned>(size + 7));
        runModule(*m, {}, s.left.data(), s.right.data(), size);
        EXPECT_TRUE(allFinite(s.left) && allFinite(s.right)) << "block of " << size;
    }
    auto settle = render(*m, noise(48000, hot, 11));
    EXPECT_TRUE(allFinite(settle.left) && allFinite(settle.right));
}

TEST_P(ModuleContract, BypassDelaysByTheLatency)
{
    auto m = create();
    prepare(*m);
    const auto* row = rowFor(GetParam());
    ASSERT_NE(row, nullptr);
    const int latency = m->latencySamples();
    EXPECT_EQ(latency, row->latency);
    EXPECT_GE(m->maxLatencySamples(), latency);

    m->bypassed = true;
    const int n = 4 * preparedBlock;
    Stereo s{std::vector<float>(static_cast<std::size_t>(n)), std::vector<float>(static_cast<std::size_t>(n))};
    s.left[10] = 1.0f;
    s.right[100] = -0.5f;
    // Small blocks make the delay carry over many calls. With a latency of 24 the left impulse
    // moves from 10 to 34 and the right one from 100 to 124, both at unchanged values.
    s = render(*m, s, 64);
    for (int i = 0; i < n; ++i)
    {
        ASSERT_EQ(s.left[static_cast<std::size_t>(i)], i == 10 + latency ? 1.0f : 0.0f) << i;
        ASSERT_EQ(s.right[static_cast<std::size_t>(i)], i == 100 + latency ? -0.5f : 0.0f) << i;
    }
}

// The id becomes the test name suffix, so it must be unique and, as GoogleTest requires, consist
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EveryFactory, ModuleContract, ::testing::ValuesIn(entriesWithFactory()),
                         [](const auto& param) { return param.param; });
