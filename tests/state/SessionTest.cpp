/*
 * Checks that a session survives saving and loading and that malformed input leaves the state
 * untouched. The state writes its fields, both slots' parameters and extra sections into one tree,
 * and the tests pass that tree on as bytes, often after editing or damaging it. Two entry points
 * read the bytes: readSession restores the whole state, while applySessionParameters sets the
 * parameters at once and leaves the fields for later. The refusal tests compare the session
 * written before with the one written after, so any partial change would show. The last tests
 * cover the checked tree and Base64 readers on their own.
 */
#include "StateFixture.h"

#include "platform/TreeIO.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace halvek::test
{
namespace
{

juce::MemoryBlock sessionOf(State& s)
{
    juce::MemoryBlock block;
    s.writeSession(block);
    return block;
}

juce::MemoryBlock bytesOf(const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out(block, false);
    tree.writeToStream(out);
    // JUCE's stream lets the block grow beyond the data written and trims it on a flush. Without
    // this the returned block could carry spare bytes behind the tree.
    out.flush();
    return block;
}

bool read(State& s, const juce::MemoryBlock& block)
{
    return s.readSession(block.getData(), (int)block.getSize());
}

// Searches the tree itself and then its children depth first, so a property is found at whatever
// level it was written.
bool containsProperty(const juce::ValueTree& tree, const juce::Identifier& key)
{
    if (tree.hasProperty(key))
        return true;
    for (const auto& child : tree)
        if (containsProperty(child, key))
            return true;
    return false;
}

// Two slots with different fields and parameters, slot B active.
void fillBothSlots(StateWithParams& f)
{
    auto& s = f.state;
    s.solo.set("snare");
    s.hihatCC.set(11);
    s.mapUser.set(true);
    s.skinScale.set(1.25f);
    s.libraryFolder.set("/library");
    s.kitName.set("Kit A");
    s.mix.set("{\"a\":1}");
    f.output.setValueNotifyingHost(f.output.convertTo0to1(-12.0f));
    f.rules.setValueNotifyingHost(f.rules.convertTo0to1(0.0f));
    // What was set above for the kit, the output and the rules stays with slot 0, and the lines
    // below fill slot 1. Slot 0 ends with -12 dB and rule 0, slot 1 with 6 dB and rule 2.
    s.selectSlot(1);
    s.kitName.set("Kit B");
    f.output.setValueNotifyingHost(f.output.convertTo0to1(6.0f));
    f.rules.setValueNotifyingHost(f.rules.convertTo0to1(2.0f));
    f.bypass.setValueNotifyingHost(1.0f);
}

TEST(Session, TreeHoldsGlobalFieldsSlotsParametersAndSections)
{
    StateWithParams f;
    // The section's writer runs when the tree is made, not when it is added, so it sees the kit
    // name of the slot active by then, "Kit B".
    f.state.addSection("KIT", [&](juce::ValueTree& t) { t.setProperty("name", f.state.kitName.get(), nullptr); }, {});
    fillBothSlots(f);
    const auto root = f.state.makeSessionTree();

    EXPECT_EQ(root.getType().toString(), "TAVU_DRUMS_SESSION");
    EXPECT_EQ((int)root["schemaVersion"], 6);
    EXPECT_EQ((int)root["activeSlot"], 1);
    // One bit for each initialised slot: 1 for slot 0 plus 2 for slot 1 gives 3.
    EXPECT_EQ((int)root["initialized"], 3);
    juce::StringArray types;
    for (const auto& child : root)
        types.add(child.getType().toString());
    // The indices used below rely on this order: children 1 and 2 are the fields of slots 0 and 1,
    // children 3 and 4 their parameters.
    EXPECT_EQ(types, (juce::StringArray{"GLOBAL", "SLOT_FIELDS", "SLOT_FIELDS", "SLOT_PARAMS", "SLOT_PARAMS", "KIT"}));
    EXPECT_EQ(root.getChild(0)["solo"].toString(), "snare");
    EXPECT_EQ(root.getChild(1)["kitName"].toString(), "Kit A");
    EXPECT_EQ(root.getChild(2)["kitName"].toString(), "Kit B");
    EXPECT_EQ(root.getChild(5)["name"].toString(), "Kit B");
    // A SLOT_PARAMS child wraps a complete PARAMS tree, hence the second getChild.
    const auto paramsB = root.getChild(4).getChild(0);
    EXPECT_EQ(paramsB.getType().toString(), "PARAMS");
    EXPECT_EQ(paramsB.getChildWithProperty("id", "rules")["value"].toString(), "Monophonic");
    EXPECT_FALSE(paramsB.getChildWithProperty("id", "master").isValid()); // transient
    EXPECT_FALSE(containsProperty(root, "libraryFolder"));                // application scope
}

TEST(Session, TransientValuesAreNeverSaved)
{
    State s("T", 1, 2, 0);
    Field<juce::String> scratch(s, "scratch", {}, Traits::transientValue());
    Field<juce::String> kept(s, "kept", {}, Traits::global());
    // Both fields are given a value, so the missing one is left out for its trait and not because
    // it was never set.
    scratch.set("unsaved");
    kept.set("saved");
    const auto root = s.makeSessionTree();
    EXPECT_FALSE(containsProperty(root, "scratch"));
    EXPECT_TRUE(containsProperty(root, "kept"));
}

TEST(Session, RoundTripRestoresBothSlots)
{
    StateWithParams a;
    fillBothSlots(a);
    const auto block = sessionOf(a.state);

    StateWithParams b;
    int afterRead = 0;
    b.state.addAfterReadObserver([&] { ++afterRead; });
    std::vector<juce::String> kitNames;
    // Collects every reported name, so a read that passed through slot 0's "Kit A" on its way to
    // slot 1 would show as an additional entry.
    b.state.kitName.onChange = [&](juce::String v) { kitNames.push_back(v); };
    ASSERT_TRUE(read(b.state, block));

    EXPECT_EQ(afterRead, 1);
    EXPECT_EQ(b.state.activeSlot(), 1);
    EXPECT_EQ(kitNames, std::vector<juce::String>{"Kit B"});
    EXPECT_EQ(b.state.solo.get(), "snare");
    EXPECT_EQ(b.state.hihatCC.get(), 11);
    EXPECT_TRUE(b.state.mapUser.get());
    EXPECT_FLOAT_EQ(b.state.skinScale.get(), 1.25f);
    EXPECT_EQ(b.state.libraryFolder.get(), "");
    EXPECT_NEAR(b.output.get(), 6.0f, 1e-4f);
    EXPECT_EQ(b.rules.getIndex(), 2);
    EXPECT_TRUE(b.bypass.get());
    // Compared before the slot changes below, because the bytes include the active slot.
    EXPECT_EQ(sessionOf(b.state), block) << "writing again gives the same bytes";

    b.state.selectSlot(0);
    EXPECT_EQ(b.state.kitName.get(), "Kit A");
    EXPECT_EQ(b.state.mix.get(), "{\"a\":1}");
    EXPECT_NEAR(b.output.get(), -12.0f, 1e-4f);
    EXPECT_EQ(b.rules.getIndex(), 0);
    EXPECT_TRUE(b.bypass.get()) << "the session-wide bypass is no part of a slot";
    b.state.selectSlot(1);
    EXPECT_EQ(b.state.kitName.get(), "Kit B");
    EXPECT_NEAR(b.output.get(), 6.0f, 1e-4f);
}

TEST(Session, ActiveSlotAndInitializedBitsAreClamped)
{
    struct Case
    {
        juce::var activeSlot;
        juce::var initialized;
        int expectedSlot;
        bool slot1Initialized;
    };
    // An active slot outside the range is clamped: 7 becomes 1 and -3 becomes 0. A missing bit
    // field counts both slots as initialised. With the bits at 2 and slot 0 active, slot 0 still
    // reports as initialised although its own bit is clear.
    for (const auto& c : std::vector<Case>{
             {7, juce::var(), 1, true}, {-3, 2, 0, true}, {0, 1, 0, false}, {juce::var(), juce::var(), 0, true}})
    {
        StateWithParams f;
        auto root = f.state.makeSessionTree();
        // Both properties are removed first, so a void entry in the table stands for an absent
        // property and not for a void value.
        root.removeProperty("initialized", nullptr);
        root.removeProperty("activeSlot", nullptr);
        if (! c.activeSlot.isVoid())
            root.setProperty("activeSlot", c.activeSlot, nullptr);
        if (! c.initialized.isVoid())
            root.setProperty("initialized", c.initialized, nullptr);
        ASSERT_TRUE(read(f.state, bytesOf(root)));
        EXPECT_EQ(f.state.activeSlot(), c.expectedSlot) << c.activeSlot.toString();
        EXPECT_TRUE(f.state.isSlotInitialized(c.expectedSlot));
        EXPECT_EQ(f.state.isSlotInitialized(1), c.slot1Initialized) << c.activeSlot.toString();
    }
}

TEST(Session, OlderSchemaIsMigratedBeforeItIsApplied)
{
    StateWithParams a;
    auto root = a.state.makeSessionTree();
    // One below the current schema, 6, which is enough to make readSession call the migration.
    root.setProperty("schemaVersion", 5, nullptr);
    root.getChild(0).setProperty("bypassed", true, nullptr);
    // The loop variable is a copy, but a JUCE ValueTree is a handle to shared data, so removing
    // the entry changes root itself.
    for (auto child : root) // before the bypass switch became a parameter
        if (child.getType().toString() == "SLOT_PARAMS" && child.getNumChildren() > 0)
            child.getChild(0).removeChild(child.getChild(0).getChildWithProperty("id", "bypass"), nullptr);

    StateWithParams b;
    int seenVersion = -1;
    // The callback receives the stored version and a tree it may edit in place. It runs before the
    // values are applied, so the parameter it adds is read like a stored one.
    b.state.migrateSession = [&](int version, juce::ValueTree& tree)
    {
        seenVersion = version;
        const bool bypassed = tree.getChildWithName("GLOBAL")["bypassed"];
        // The switch is added to the parameters of each slot that has some, so the result does not
        // depend on which slot is active.
        for (auto child : tree)
            if (child.getType().toString() == "SLOT_PARAMS" && child.getNumChildren() > 0)
            {
                juce::ValueTree param("PARAM");
                param.setProperty("id", "bypass", nullptr);
                param.setProperty("value", bypassed ? 1.0 : 0.0, nullptr);
                child.getChild(0).appendChild(param, nullptr);
            }
    };
    const auto block = bytesOf(root);
    // Only the message thread applies an older session: the immediate parameter pass leaves it alone.
    ASSERT_TRUE(b.state.applySessionParameters(block.getData(), (int)block.getSize()));
    // Accepted but without effect: the immediate pass returns true for an older session and leaves
    // the bypass off until readSession has migrated it.
    EXPECT_FALSE(b.bypass.get());
    ASSERT_TRUE(read(b.state, block));
    EXPECT_EQ(seenVersion, 5);
    EXPECT_TRUE(b.bypass.get());
}

TEST(Session, ImmediateParametersComeFromTheStoredActiveSlot)
{
    StateWithParams a;
    fillBothSlots(a);
    const auto block = sessionOf(a.state);
    StateWithParams b;
    ASSERT_TRUE(b.state.applySessionParameters(block.getData(), (int)block.getSize()));
    // 6 dB is slot 1's value. The stored active slot decides which parameters are used, although
    // this state itself remains on slot 0.
    EXPECT_NEAR(b.output.get(), 6.0f, 1e-4f);
    EXPECT_EQ(b.state.kitName.get(), ""); // fields wait for the message thread
    EXPECT_EQ(b.state.activeSlot(), 0);
}

TEST(Session, SlotParamsWithoutChildrenKeepTheSlotsTree)
{
    StateWithParams f;
    fillBothSlots(f);
    auto root = f.state.makeSessionTree();
    // A deep copy, so that the read below cannot alter the value it is compared with.
    const auto before = f.state.slotParameterTree(0).createCopy();
    // Child 3 holds the parameters of slot 0, which is not the active slot here. An empty wrapper
    // means that nothing was stored for the slot, and its tree is kept instead of being cleared.
    root.getChild(3).removeAllChildren(nullptr);
    f.output.setValueNotifyingHost(0.0f);
    ASSERT_TRUE(read(f.state, bytesOf(root)));
    EXPECT_TRUE(f.state.slotParameterTree(0).isEquivalentTo(before));
}

// Damaged or crafted bytes are refused before anything is allocated for them, and the state stays as it was.
TEST(Session, DamagedOrCraftedBytesChangeNothing)
{
    StateWithParams f;
    fillBothSlots(f);
    const auto good = sessionOf(f.state);
    int restores = 0;
    f.state.addAfterReadObserver([&] { ++restores; });

    auto craft = [](std::initializer_list<int> bytes)
    {
        juce::MemoryBlock b;
        // Copies one byte of each int, which on a little-endian machine is the lowest one, so the
        // lists can be written as plain byte values.
        for (int v : bytes)
            b.append(&v, 1);
        return b;
    };
    auto withRoot = [&](std::initializer_list<int> tail)
    {
        // Puts the right type name and its terminating zero in front of the bytes. A refusal then
        // comes from the tail and not from a wrong session type.
        juce::MemoryBlock b;
        const juce::String type("TAVU_DRUMS_SESSION");
        b.append(type.toRawUTF8(), type.getNumBytesAsUTF8() + 1);
        b.append(craft(tail).getData(), tail.size());
        return b;
    };

    std::vector<std::pair<const char*, juce::MemoryBlock>> cases{
        {"empty", {}},
        {"another product", bytesOf(juce::ValueTree("OTHER_SESSION"))},
        {"a preset", bytesOf(juce::ValueTree("HALVEK_PRESET"))},
        {"billions of children", withRoot({0, 0x84, 0xff, 0xff, 0xff, 0x7f})},
        {"negative property count", withRoot({0x81, 5, 0})},
        {"binary value of 2 GB", withRoot({1, 'a', 0, 0x84, 0xff, 0xff, 0xff, 0x7f, 8, 1, 2, 3, 0})},
        {"array of a billion values", withRoot({1, 'a', 0, 0x01, 0x06, 7, 0x84, 0, 0, 0, 0x40, 0})},
        {"size byte too wide", withRoot({0x05, 1, 2, 3, 4, 5})},
        {"text without its end", withRoot({1, 'a', 0, 3, 5, 'x', 'y'})},
        {"invalid UTF-8", withRoot({1, 0xc3, 0x28, 0, 1, 2, 0})},
        // The framework's check takes these, and its strings then copy more bytes than they made room for.
        {"an overlong text value", withRoot({1, 1, 'a', 0, 1, 6, 5, 0xF0, 0x80, 0x80, 0xAF, 0, 0})},
        {"a surrogate in a property name", withRoot({1, 1, 0xED, 0xA0, 0x80, 0, 1, 1, 2, 0})},
    };
    juce::MemoryBlock deep;
    for (int i = 0; i < 5000; ++i)
    {
        // Only the outermost level bears the session's type, so the check of the root passes and
        // the nesting itself is put to the test.
        const juce::String type(i == 0 ? "TAVU_DRUMS_SESSION" : "X");
        deep.append(type.toRawUTF8(), type.getNumBytesAsUTF8() + 1);
        deep.append(craft({0, 1}).getData(), 2);
    }
    cases.emplace_back("nested 5000 deep", deep);
    // Cuts a good session after 1 byte, a third, a half and one byte before its end, to stop the
    // reader at quite different places.
    for (size_t n : {size_t{1}, good.getSize() / 3, good.getSize() / 2, good.getSize() - 1})
        cases.emplace_back("truncated", juce::MemoryBlock(good.getData(), n));

    for (const auto& [name, bytes] : cases)
    {
        EXPECT_FALSE(f.state.readSession(bytes.getData(), (int)bytes.getSize())) << name;
        EXPECT_FALSE(f.state.applySessionParameters(bytes.getData(), (int)bytes.getSize())) << name;
        // Writing the session again after both calls shows a change made by either one, including
        // one made before the refusal.
        EXPECT_EQ(sessionOf(f.state), good) << name;
    }
    EXPECT_EQ(restores, 0);

    // Every shorter prefix of a good session is refused as well.
    for (size_t n = 0; n < good.getSize(); ++n)
        ASSERT_FALSE(platform::readTreeChecked(good.getData(), n).isValid()) << n;
    // The full length is accepted, so the refusals in the loop above come from the missing end
    // alone.
    EXPECT_TRUE(platform::readTreeChecked(good.getData(), good.getSize()).isValid());
}

// The lines written to the framework's log while it lives.
struct CapturedLog : juce::Logger
{
    // Installs itself for its own lifetime and puts the earlier logger back at the end, so an
    // object in a loop body captures that one pass only.
    CapturedLog() : previous(juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger(this); }
    ~CapturedLog() override { juce::Logger::setCurrentLogger(previous); }

    void logMessage(const juce::String& line) override
    {
        // The framework may log from whichever thread calls it, and one test below reads a session
        // on a second thread.
        std::lock_guard<std::mutex> hold(mutex);
        lines.add(line);
    }

    juce::Logger* previous;
    std::mutex mutex;
    juce::StringArray lines;
};

// A host's wrapper passes on whatever size a saved blob's trailing size field makes it compute. The session is
// read only from the bytes that hold it, on the message thread and on a host thread alike: the blobs below sit
// alone on the heap, so that the address sanitizer sees any read or copy past them.
TEST(Session, ForgedSizesAreRefusedWithoutReadingPastTheData)
{
    juce::MessageManager::getInstance(); // this thread is the message thread; the host thread defers
    StateWithParams f;
    fillBothSlots(f);
    const auto good = sessionOf(f.state);
    const juce::MemoryBlock exact(good.getData(), good.getSize());
    // As the VST3 wrapper saves it: the session, 8 zero bytes, the size of its private data and its marker.
    juce::MemoryBlock wrapped(good);
    {
        // Appends to the copied session. The enclosing braces end the stream's life before wrapped
        // is measured, and its destructor trims the block to the bytes written.
        juce::MemoryOutputStream out(wrapped, true);
        out.writeInt64(0);
        out.writeInt64(0);
        out << "JUCEPrivateData";
    }
    int restores = 0;
    f.state.addAfterReadObserver([&] { ++restores; });

    struct Case
    {
        const char* name;
        // A reference, so the reader gets the address of the separately allocated block. The size
        // beside it is what the caller claims and may differ from the block's length.
        const juce::MemoryBlock& bytes;
        int size;
    };
    // The claimed sizes lie on both sides of what is valid. The limit is 128 << 20 = 134,217,728
    // bytes, and the case just above it claims 134,217,729.
    const Case cases[] = {
        {"told 100,000 bytes", exact, 100000},
        {"told 2^31-1 bytes", exact, INT_MAX},
        {"told 2^31-1 bytes, the wrapper's trailer behind", wrapped, INT_MAX},
        {"the wrapper's trailer left on", wrapped, (int)wrapped.getSize()},
        {"one byte past the tree", wrapped, (int)good.getSize() + 1},
        {"one byte above the limit", exact, (128 << 20) + 1},
        {"a negative size", exact, -1},
        {"the lowest size", exact, INT_MIN},
    };
    for (const auto& c : cases)
        for (const bool hostThread : {false, true})
        {
            SCOPED_TRACE(std::string(c.name) + (hostThread ? " on a host thread" : " on the message thread"));
            CapturedLog log;
            // Starts as true so that the expectation below fails if the call never delivers a
            // result.
            bool accepted = true;
            if (hostThread)
                std::thread([&] { accepted = f.state.readSession(c.bytes.getData(), c.size); }).join();
            else
                accepted = f.state.readSession(c.bytes.getData(), c.size);
            EXPECT_FALSE(accepted);
            // One line for each refusal, on both threads: a bad state leaves a trace without
            // flooding the log.
            EXPECT_EQ(log.lines.size(), 1) << log.lines.joinIntoString("\n");
            // A refused read must not stay queued for the message thread. On the host thread the
            // size is therefore checked before the read is deferred.
            EXPECT_EQ(f.state.pendingReads(), 0);
            EXPECT_EQ(sessionOf(f.state), good);
        }
    EXPECT_EQ(restores, 0);

    // The true size still reads, and logs nothing.
    CapturedLog log;
    EXPECT_TRUE(read(f.state, exact));
    EXPECT_EQ(restores, 1);
    EXPECT_TRUE(log.lines.isEmpty());
}

TEST(Session, AJsonFieldTheReaderRefusesRefusesTheWholeSession)
{
    StateWithParams f;
    fillBothSlots(f);
    const auto good = sessionOf(f.state);
    // Serves as the template from which each case gets its own copy, so that exactly one field
    // differs from a good session.
    const auto tree = platform::readTreeChecked(good.getData(), good.getSize());
    ASSERT_TRUE(tree.isValid());

    struct Case
    {
        const char* what;
        juce::Identifier child; // the tree that holds the field
        juce::Identifier key;
        juce::String text;
        juce::String refusal;
    };
    // The limit is 200 levels, which the chain of 201 objects passes by just one. The last case is
    // not deep at all but ends in the middle of an object.
    const Case cases[] = {
        {"a mix nested 100,000 deep", "SLOT_FIELDS", "mix",
         juce::String::repeatedString("[", 100000) + juce::String::repeatedString("]", 100000),
         "mix: nesting deeper than 200 levels"},
        {"insert chains nested 201 deep", "SLOT_FIELDS", "inserts",
         juce::String::repeatedString("{\"a\":", 201) + "1" + juce::String::repeatedString("}", 201),
         "inserts: nesting deeper than 200 levels"},
        {"other mixes cut off", "GLOBAL", "otherMixes", "{\"kits\": {", "otherMixes: parse error at line 1"},
    };
    for (const auto& c : cases)
    {
        auto crafted = tree.createCopy();
        // getChildWithName returns the first match, so for SLOT_FIELDS this is slot 0 while slot 1
        // is active. A bad field in the inactive slot is enough to refuse everything.
        crafted.getChildWithName(c.child).setProperty(c.key, c.text, nullptr);
        const auto bytes = bytesOf(crafted);
        EXPECT_FALSE(read(f.state, bytes)) << c.what;
        // The immediate pass applies parameters only, yet it refuses the session for a bad field
        // too. Otherwise the parameters would change while the rest of the session was later
        // turned down.
        EXPECT_FALSE(f.state.applySessionParameters(bytes.getData(), (int)bytes.getSize())) << c.what;
        // Compares the beginning only, since a parse error may go on after the line number.
        EXPECT_TRUE(f.state.lastReadRefusal().startsWith(c.refusal)) << c.what << ": " << f.state.lastReadRefusal();
        EXPECT_EQ(sessionOf(f.state), good) << c.what;
    }

    EXPECT_FALSE(read(f.state, bytesOf(juce::ValueTree("OTHER_SESSION"))));
    EXPECT_EQ(f.state.lastReadRefusal(), "a \"OTHER_SESSION\" tree, not \"TAVU_DRUMS_SESSION\"");
    EXPECT_TRUE(read(f.state, good));
    // A successful read clears the reason left by the refusal before it.
    EXPECT_EQ(f.state.lastReadRefusal(), "");
}

TEST(CheckedTree, EveryValueKindRoundTrips)
{
    juce::ValueTree tree("ROOT");
    juce::MemoryBlock blob("abc", 3);
    tree.setProperty("int", 42, nullptr);
    // 1 << 40 needs more than 32 bits, so it would not survive being stored as a plain int.
    tree.setProperty("int64", (juce::int64)1 << 40, nullptr);
    tree.setProperty("double", 0.125, nullptr);
    tree.setProperty("yes", true, nullptr);
    tree.setProperty("no", false, nullptr);
    tree.setProperty("text", juce::String::fromUTF8("Tr\xc3\xa4ume"), nullptr);
    tree.setProperty("empty", "", nullptr);
    tree.setProperty("blob", blob, nullptr);
    // An array within an array, so the check of the values has to descend as well.
    tree.setProperty("array", juce::Array<juce::var>{1, "two", juce::Array<juce::var>{3.0}}, nullptr);
    tree.appendChild(juce::ValueTree("CHILD", {{"x", 1}}), nullptr);
    const auto bytes = bytesOf(tree);
    const auto back = platform::readTreeChecked(bytes.getData(), bytes.getSize());
    EXPECT_TRUE(back.isEquivalentTo(tree));
}

// The framework's reader sets each property after looking it up among those of its tree before it: 80,000 took
// 2 s, and a crafted state of 128 MiB could hold 40 million, hanging the host that opens the project. Children
// are only appended, and any number of them reads.
TEST(CheckedTree, ManyPropertiesAreRefusedAndManyChildrenRead)
{
    // Builds a root with the given number of children, each with the same number of properties.
    // The root has none itself.
    const auto withProperties = [](int trees, int properties)
    {
        juce::ValueTree root("ROOT");
        for (int t = 0; t < trees; ++t)
        {
            juce::ValueTree child("CHILD");
            for (int i = 0; i < properties; ++i)
                child.setProperty("p" + juce::String(i), i, nullptr);
            root.appendChild(child, nullptr);
        }
        return root;
    };
    struct Case
    {
        const char* what;
        juce::ValueTree tree;
        bool reads;
    };
    // One tree may hold 4096 properties, but the total is limited by lookup work and not by count.
    // Comparing each property with those before it costs about n * n / 2 steps: 8.4 million for
    // 4096, 36.7 million for 70 trees of 1024, and only 2 million for 10,000 trees of 20, though
    // these hold the most properties.
    const Case cases[] = {
        {"4096 properties in one tree", withProperties(1, 4096), true},
        {"4097 properties in one tree", withProperties(1, 4097), false},
        {"trees of 1024 properties, 70 of them", withProperties(70, 1024), false},
        {"trees of 20 properties, 10,000 of them", withProperties(10000, 20), true},
        {"a million children", withProperties(1000000, 0), true},
    };
    for (const auto& c : cases)
    {
        const auto bytes = bytesOf(c.tree);
        const auto back = platform::readTreeChecked(bytes.getData(), bytes.getSize());
        EXPECT_EQ(back.isValid(), c.reads) << c.what;
        // Contents are compared only where a read is expected, since a refused tree is invalid and
        // has nothing to compare.
        EXPECT_TRUE(! c.reads || back.isEquivalentTo(c.tree)) << c.what;
    }
    // A million properties, written as the framework writes them but for its lookup, are refused as they are read.
    juce::MemoryOutputStream out;
    // Follows the framework's layout: type name, property count, then a name, a value size and the
    // value for each property, and finally the child count. Building the same tree with
    // setProperty would itself need the slow lookup.
    out.writeString("ROOT");
    out.writeCompressedInt(1000000);
    for (int i = 0; i < 1000000; ++i)
    {
        out.writeString("p" + juce::String(i));
        out.writeCompressedInt(1);
        out.writeByte(2); // true
    }
    // No children follow, which completes the data, so the refusal is due to the properties and
    // not to a missing end.
    out.writeCompressedInt(0);
    EXPECT_FALSE(platform::readTreeChecked(out.getData(), out.getDataSize()).isValid());
}

TEST(CheckedTree, Base64BlocksAreCheckedAgainstTheirText)
{
    const juce::MemoryBlock data("drum session", 12);
    const auto encoded = data.toBase64Encoding();
    struct Case
    {
        juce::String text;
        bool ok;
    };
    // JUCE writes the byte count, a dot and then the characters, six bits in each. Three bytes
    // need four characters, so "3.ab" is too short for its count. A negative, overflowing or
    // non-numeric count is refused, as is text without a dot, while "0." is a valid empty block.
    for (const auto& c : std::vector<Case>{{encoded, true},
                                           {"0.", true},
                                           {"-5.abcd", false},
                                           {"2000000000.AB", false},
                                           {"99999999999999999999.AB", false},
                                           {"3.ab", false},
                                           {"12", false},
                                           {"1x.abcd", false}})
    {
        juce::MemoryBlock out;
        EXPECT_EQ(platform::decodeBase64Checked(c.text, out), c.ok) << c.text;
        if (! c.ok)
        {
            // A refusal must leave the block empty, so a huge count in the text does not lead to
            // an allocation that stays behind.
            EXPECT_EQ(out.getSize(), 0u) << c.text;
        }
    }
    juce::MemoryBlock out;
    ASSERT_TRUE(platform::decodeBase64Checked(encoded, out));
    EXPECT_EQ(out, data);
}

} // namespace
} // namespace halvek::test
