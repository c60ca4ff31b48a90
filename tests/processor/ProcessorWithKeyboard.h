/*
 * Sets up tests that run a drum processor against a fake HID bus listing one keyboard. A test
 * writes a small kit into the temporary folder, makes a processor prepared for 48 kHz and
 * 256-sample blocks, then passes the kit's description path to the load helper, which fails the
 * test if the kit is not ready.
 */
#pragma once

#include "processor/DrumProcessor.h"
#include "product/TavuProcessor.h"
#include "tools/DemoKitWriter.h"

#include "FakeHidBus.h"
#include "PrivateSettings.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

namespace halvek::test
{
// A processor whose keyboard lights reach a fake keyboard, and small kits whose descriptions carry extra members.
struct ProcessorWithKeyboard : testing::Test
{
    ProcessorWithKeyboard()
    {
        juce::MessageManager::getInstance();
        // The flag is static and outlives a test, so it is cleared here for each one.
        drums::KompleteKeyboard::discoveryTried().store(false);
        bus->entries = {{0x1360, "kontrol-a61"}};
    }

    // A small demo kit whose description carries extra top-level members.
    std::string writeKit(const juce::String& name, const juce::var& extra = {})
    {
        auto small = fixtures::smallKitOptions(name.toStdString(), 0.05);
        const auto kit = fixtures::writeDemoKit(dir.path().string(), small);
        // The default extra is a void var without a dynamic object, so the description then stays
        // as it was written.
        if (auto* members = extra.getDynamicObject())
        {
            const juce::File file(kit.description);
            auto doc = juce::JSON::parse(file);
            for (const auto& property : members->getProperties())
                doc.getDynamicObject()->setProperty(property.name, property.value);
            file.replaceWithText(juce::JSON::toString(doc));
        }
        return kit.description;
    }

    // A failed ASSERT returns from this helper only; the calling test goes on.
    static void load(drums::DrumProcessor& p, const std::string& description)
    {
        p.kitSession().loadKit(juce::String(description));
        ASSERT_TRUE(p.waitUntilReady(60.0));
        ASSERT_TRUE(p.kitSession().isKitReady());
    }

    static int tableEntry(drums::DrumProcessor& p, int note)
    {
        return p.kits().liveKit()->noteTable()[(size_t)note].load();
    }

    std::unique_ptr<drums::DrumProcessor> makeProcessor()
    {
        auto p = std::make_unique<drums::DrumProcessor>(drums::tavuProduct(), bus);
        p->prepareToPlay(48000.0, 256);
        return p;
    }

    PrivateSettings settings;
    TempDir dir;
    // Shared with each processor made here, so a test can still reach the bus.
    std::shared_ptr<FakeHidBus> bus = std::make_shared<FakeHidBus>();
};

// A JSON object of the members given.
inline juce::var object(std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : members)
        o->setProperty(key, value);
    return juce::var(o);
}
} // namespace halvek::test
