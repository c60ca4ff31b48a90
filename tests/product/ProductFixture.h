#pragma once

#include "product/TavuProcessor.h"
#include "product/WelcomeSteps.h"

#include "tools/KitFileWriter.h"
#include "ui/MovieFixture.h"

#include "support/HostHarness.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <filesystem>
#include <memory>

namespace halvek::test
{
// A product processor with a folder of its own: its kit folder ("TAVU_DRUMS_KITS"), its application
// configuration and its cache live in a fresh temporary folder, so nothing one test remembers reaches another.
class ProductFixture : public ::testing::Test
{
protected:
    ProductFixture()
        : kitsEnv("TAVU_DRUMS_KITS", (dir.path() / "Kits").c_str()),
          configEnv("HALVEK_DRUMS_APP_CONFIG", (dir.path() / "config.xml").c_str()),
          cacheEnv("HALVEK_DRUMS_CACHE", (dir.path() / "cache").c_str())
    {
        juce::MessageManager::getInstance();
        std::filesystem::create_directories(dir.path() / "Kits");
    }

    juce::File kits() const { return juce::File((dir.path() / "Kits").string()); }

    TempDir dir;
    ScopedEnv kitsEnv, configEnv, cacheEnv;
};

// The welcome splash as a fresh process would show it: no splash shown yet in this process, and a small movie of
// three frames (3:2) at "HALVEK_WELCOME_MOVIE". The process-wide flag is put back afterwards.
class WelcomeMovieScope
{
public:
    explicit WelcomeMovieScope(const juce::File& movie)
        : env("HALVEK_WELCOME_MOVIE", movie.getFullPathName().toRawUTF8()),
          shownBefore(tavu::WelcomeSteps::processSplashShown().exchange(false))
    {
        const auto bytes = MovieBytes::of(3, 96, 64).build();
        movie.replaceWithData(bytes.getData(), bytes.getSize());
    }
    ~WelcomeMovieScope() { tavu::WelcomeSteps::processSplashShown().store(shownBefore); }

    WelcomeMovieScope(const WelcomeMovieScope&) = delete;
    WelcomeMovieScope& operator=(const WelcomeMovieScope&) = delete;

private:
    ScopedEnv env;
    bool shownBefore;
};

// A member of a kit file by its name and bytes.
inline fixtures::KitMember member(const std::string& name, const std::string& bytes)
{
    fixtures::KitMember m;
    m.name = name;
    m.bytes = bytes;
    return m;
}

// A kit file of the trailer form holding these members.
inline std::string kitFileBytes(const std::vector<fixtures::KitMember>& members)
{
    fixtures::TrailerKitImage image;
    image.directory.members = members;
    return fixtures::buildTrailerKit(image);
}

// Runs ticks until the condition holds (at most about 20 s).
template <typename Condition> bool tickUntil(TavuProcessor& processor, Condition condition)
{
    for (int i = 0; i < 4000; ++i)
    {
        processor.tick();
        if (condition())
            return true;
        juce::Thread::sleep(5);
    }
    return false;
}
} // namespace halvek::test
