/*
 * Runs KompleteKeyboard against a fake HID bus and checks the bytes it writes, the button presses
 * it reports and how its thread ends. The light report test needs no thread. The others first
 * clear the process-wide discoveryTried flag, then hand over key colours, which starts the search
 * for a keyboard and, on a match, the thread that reads input and writes lights. That thread runs
 * beside the test, so its effects are polled for with a deadline, and the fake's read state is
 * touched under its lock.
 */
#include "FakeHidBus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace halvek::test
{
namespace
{
using drums::KompleteKeyboard;

// Notes that are not listed keep index 0, which is unlit; a note listed twice keeps its last
// index. The note is used as an array index unchecked, so it must lie in 0 to 127.
std::array<std::uint8_t, 128> coloursOf(std::initializer_list<std::pair<int, int>> notes)
{
    std::array<std::uint8_t, 128> colours{};
    for (const auto& [note, index] : notes)
        colours[(size_t)note] = (std::uint8_t)index;
    return colours;
}

// Checks the condition before the deadline, so it runs at least once and a condition that already
// holds returns without sleeping. It runs on the calling thread and may have side effects, such as
// delivering presses.
template <typename Condition> bool eventually(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Builds the 64-byte input report the tests feed to the thread: the play button is bit 0x10 of
// byte 2, stop is bit 0x01 of byte 3, and byte 31 holds the note of the lowest key. input(48,
// true, false) means play held with the range starting at note 48.
std::vector<std::uint8_t> input(int keyOffset, bool play, bool stop)
{
    std::vector<std::uint8_t> report(64, 0);
    report[0] = 1;
    report[2] = play ? 0x10 : 0;
    report[3] = stop ? 0x01 : 0;
    report[31] = (std::uint8_t)keyOffset;
    return report;
}

TEST(KompleteKeyboard, LightReportsFollowTheModelAndTheKeyOffset)
{
    const auto* rgb61 = KompleteKeyboard::findModel(0x1360);
    const auto* mono88 = KompleteKeyboard::findModel(0x1630);
    const auto* rgb25 = KompleteKeyboard::findModel(0x1340);
    ASSERT_TRUE(rgb61 && mono88 && rgb25);
    EXPECT_EQ(KompleteKeyboard::findModel(0x1234), nullptr);

    // Unlit everywhere: nothing but the report id.
    const auto dark = KompleteKeyboard::lightReport(*rgb61, 36, {});
    // One id byte and three bytes for each of 61 keys: 1 + 61 x 3 = 184.
    ASSERT_EQ(dark.size(), 184u);
    EXPECT_EQ(dark[0], 0x82);
    EXPECT_TRUE(std::all_of(dark.begin() + 1, dark.end(), [](auto b) { return b == 0; }));

    // One byte a key: index x 4 + 3; the lowest key shows the offset's note.
    const auto mono = KompleteKeyboard::lightReport(*mono88, 21, coloursOf({{21, 1}, {60, 16}}));
    ASSERT_EQ(mono.size(), 89u);
    EXPECT_EQ(mono[0], 0x81);
    EXPECT_EQ(mono[1], 7);
    // Note 60 is key 60 - 21 = 39, and its index 16 gives 16 x 4 + 3 = 67.
    EXPECT_EQ(mono[1 + 39], 67);
    // Note 22 has no colour: an unlit key is sent as 0, not as 0 x 4 + 3.
    EXPECT_EQ(mono[2], 0);

    // Three bytes a key from the palette; notes above 127 stay dark.
    const auto high = KompleteKeyboard::lightReport(*rgb25, 120, coloursOf({{120, 1}, {127, 11}}));
    ASSERT_EQ(high.size(), 76u);
    EXPECT_EQ(high[1], 0xe5);
    EXPECT_EQ(high[2], 0x48);
    EXPECT_EQ(high[3], 0x4d);
    EXPECT_EQ(high[1 + 7 * 3 + 2], 0xf0); // note 127, blue
    // With the offset at 120, key 8 would be note 128, past the end of the colour array; the 17
    // keys from there on must be sent as zeros.
    EXPECT_TRUE(std::all_of(high.begin() + 1 + 8 * 3, high.end(), [](auto b) { return b == 0; }));
}

TEST(KompleteKeyboardConcurrency, SendsTheLightsFollowsTheKeyRangeAndPassesButtonPresses)
{
    juce::MessageManager::getInstance(); // button presses travel as messages
    // The flag outlives each test, so without this reset an earlier test's search would keep this
    // keyboard from being looked for.
    KompleteKeyboard::discoveryTried().store(false);
    auto bus = std::make_shared<FakeHidBus>();
    bus->entries = {{0x9999, "other"}, {0x1620, "kontrol-s61"}};
    auto device = bus->device;
    device->inputReport = input(36, true, false); // play held when the thread starts

    KompleteKeyboard keyboard(bus);
    int plays = 0, stops = 0;
    keyboard.onPlayPressed = [&] { ++plays; };
    keyboard.onStopPressed = [&] { ++stops; };
    // The callbacks are set before this call because it starts the thread, which may see button
    // reports at once.
    keyboard.setKeyColours(coloursOf({{36, 1}, {48, 4}}));
    ASSERT_TRUE(keyboard.isRunning());
    ASSERT_TRUE(eventually([&] { return device->writes().size() >= 2; }));
    auto writes = device->writes();
    EXPECT_EQ(writes[0], (std::vector<std::uint8_t>{0xa0, 0, 0}));
    // One id byte and one byte for each of 61 keys. Note 48 is key 12 and so byte 13, with 4 x 4 +
    // 3 = 19.
    ASSERT_EQ(writes[1].size(), 62u);
    EXPECT_EQ(writes[1][1], 7);   // note 36 at the lowest key
    EXPECT_EQ(writes[1][13], 19); // note 48

    // Still held, then released and pressed again: one press. Stop pressed once.
    device->queueRead(input(36, true, false));
    device->queueRead(input(36, false, false));
    device->queueRead(input(36, true, true));
    // An empty queue only shows that the last report was taken, not that its presses have arrived;
    // the next wait covers those.
    ASSERT_TRUE(eventually(
        [&]
        {
            const std::lock_guard<std::mutex> hold(device->lock);
            return device->reads.empty();
        }));
    ASSERT_TRUE(eventually(
        [&]
        {
            // Hands over the waiting presses on this thread, so the plain int counters need no
            // lock.
            keyboard.deliverPresses();
            return plays == 1 && stops == 1;
        }));

    // The keyboard shifted its range an octave up: the lights are sent again from there, once.
    const auto before = device->writes().size();
    // Both buttons are still down in this report, so the range changes without a new press; plays
    // is checked to be 1 again at the end.
    device->queueRead(input(48, true, true));
    ASSERT_TRUE(eventually([&] { return device->writes().size() == before + 1; }));
    EXPECT_EQ(device->writes().back()[1], 19);

    // New colours are picked up by the running thread.
    keyboard.setKeyColours(coloursOf({{48, 2}}));
    ASSERT_TRUE(eventually([&] { return device->writes().size() == before + 2; }));
    // Note 48 is now the lowest key, and index 2 gives 2 x 4 + 3 = 11.
    EXPECT_EQ(device->writes().back()[1], 11);

    // Stopping sends the dark report and closes the device; no keyboard is looked for again in this process.
    keyboard.stop();
    EXPECT_FALSE(keyboard.isRunning());
    const auto last = device->writes().back();
    EXPECT_TRUE(std::all_of(last.begin() + 1, last.end(), [](auto b) { return b == 0; }));
    EXPECT_TRUE(device->isClosed());
    keyboard.setKeyColours(coloursOf({{36, 1}}));
    KompleteKeyboard second(bus);
    second.setKeyColours(coloursOf({{36, 1}}));
    // Neither the stopped keyboard nor a second instance searches again, since the flag stays set
    // for the process.
    EXPECT_EQ(bus->enumerations, 1);
    EXPECT_EQ(bus->opens, 1);
    EXPECT_FALSE(keyboard.isRunning());
    EXPECT_EQ(plays, 1);
}

TEST(KompleteKeyboardConcurrency, AFailedReadEndsTheThreadWithTheLightsOff)
{
    KompleteKeyboard::discoveryTried().store(false);
    auto bus = std::make_shared<FakeHidBus>();
    bus->entries = {{0x1360, "kontrol-a61"}}; // no buttons: the model's first key is the offset
    auto device = bus->device;
    KompleteKeyboard keyboard(bus);
    keyboard.setKeyColours(coloursOf({{36, 1}}));
    ASSERT_TRUE(eventually([&] { return device->writes().size() >= 2; }));
    EXPECT_EQ(device->writes()[1][1], 0xe5);
    {
        const std::lock_guard<std::mutex> hold(device->lock);
        device->failNextRead = true;
    }
    // Nobody calls stop here: the thread ends by itself after the failed read, and still sends the
    // dark report before closing the device.
    ASSERT_TRUE(eventually([&] { return ! keyboard.isRunning(); }));
    const auto last = device->writes().back();
    EXPECT_EQ(last.size(), 184u);
    EXPECT_TRUE(std::all_of(last.begin() + 1, last.end(), [](auto b) { return b == 0; }));
    EXPECT_TRUE(device->isClosed());
}

TEST(KompleteKeyboardConcurrency, StoppingDuringAPendingReadJoinsTheThread)
{
    KompleteKeyboard::discoveryTried().store(false);
    auto bus = std::make_shared<FakeHidBus>();
    bus->entries = {{0x1360, "kontrol-a61"}};
    auto device = bus->device;
    KompleteKeyboard keyboard(bus);
    {
        const std::lock_guard<std::mutex> hold(device->lock);
        // Set before the colours start the thread, so that a read is sure to block.
        device->holdReads = true;
    }
    keyboard.setKeyColours(coloursOf({{36, 1}}));
    ASSERT_TRUE(eventually(
        [&]
        {
            const std::lock_guard<std::mutex> hold(device->lock);
            return device->readWaiting;
        }));

    // stop blocks until the held read returns, so it runs on a thread of its own while this one
    // watches it and then releases the read.
    auto stopped = std::async(std::launch::async, [&] { keyboard.stop(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "stop waits for the read instead of leaving the thread behind";
    device->release();
    stopped.get();
    EXPECT_FALSE(keyboard.isRunning());
    EXPECT_TRUE(device->isClosed()) << "the thread ran to its end and closed the device";
    const auto last = device->writes().back();
    EXPECT_TRUE(std::all_of(last.begin() + 1, last.end(), [](auto b) { return b == 0; })) << "lights sent dark";
}

TEST(KompleteKeyboardConcurrency, TheLastInstanceToGoShutsTheBusDownOnce)
{
    KompleteKeyboard::discoveryTried().store(false);
    auto bus = std::make_shared<FakeHidBus>();
    bus->entries = {{0x1360, "kontrol-a61"}};
    auto first = std::make_unique<KompleteKeyboard>(bus);
    // Both instances share the bus, but this one never gets colours: it counts as alive without
    // having a thread.
    auto second = std::make_unique<KompleteKeyboard>(bus);
    first->setKeyColours(coloursOf({{36, 1}}));
    ASSERT_TRUE(first->isRunning());

    first.reset();
    EXPECT_TRUE(bus->device->isClosed());
    EXPECT_EQ(bus->exits.load(), 0) << "another instance still lives";
    second.reset();
    EXPECT_EQ(bus->exits.load(), 1);

    // A process whose discovery never initialised the bus shuts nothing down.
    auto idle = std::make_shared<FakeHidBus>();
    // Creating an instance without setting colours does not start a search, so the bus is never
    // initialised and must see no exit call.
    std::make_unique<KompleteKeyboard>(idle).reset();
    EXPECT_EQ(idle->exits.load(), 0);
    EXPECT_EQ(bus->exits.load(), 1);
}

TEST(KompleteKeyboard, NoMatchingKeyboardLeavesItIdle)
{
    KompleteKeyboard::discoveryTried().store(false);
    auto bus = std::make_shared<FakeHidBus>();
    bus->entries = {{0x1111, "mouse"}};
    KompleteKeyboard keyboard(bus);
    keyboard.setKeyColours(coloursOf({{36, 1}}));
    EXPECT_FALSE(keyboard.isRunning());
    EXPECT_EQ(bus->opens, 0);
    // The colours are kept even though no device was found to show them.
    EXPECT_EQ(keyboard.keyColours()[36], 1);
}
} // namespace
} // namespace halvek::test
