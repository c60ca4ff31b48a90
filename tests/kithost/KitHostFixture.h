#pragma once

#include "kithost/KitHost.h"
#include "kits/KitFixture.h"
#include "tools/WavWriter.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace halvek::test
{
// Every sample reference of a kit document, each once.
inline std::set<std::string> sampleReferences(const json& doc)
{
    std::set<std::string> files;
    for (const auto& piece : doc["pieces"])
        for (const auto& variant : piece["variants"])
            for (const auto& articulation : variant["articulations"])
                for (const auto& alteration : articulation["alterations"])
                    for (const auto& layer : alteration["layers"])
                        for (const auto& robin : layer["robins"])
                            for (const auto& file : robin["files"])
                                files.insert(file.get<std::string>());
    return files;
}

// Writes the kit document as name with its samples as short WAV files in a
// folder "<stem>-samples" beside it; returns the description's path.
inline std::string writeLoadableKit(const TempDir& dir, json doc = kitDocument(), const std::string& name = "Rock.json")
{
    const std::string folder = std::filesystem::path(name).stem().string() + "-samples";
    doc["samples"] = folder;
    const auto wav = fixtures::makeWav(fixtures::testTone(1, 64, 16), 48000, 16);
    for (const auto& file : sampleReferences(doc))
    {
        const std::filesystem::path path = dir.path() / folder / file;
        std::filesystem::create_directories(path.parent_path());
        writeText(path.string(), wav);
    }
    return writeKit(dir, doc, name);
}

// Holds each load on its load thread until the test lets it go, and records
// the order in which loads started.
class LoadGate
{
public:
    std::function<void(const std::string&)> hook()
    {
        return [this](const std::string& path)
        {
            std::unique_lock<std::mutex> lock(mutex);
            started.push_back(path);
            const std::size_t mine = started.size();
            changed.notify_all();
            changed.wait(lock, [&] { return permits >= mine; });
        };
    }

    void allow(std::size_t count = 1)
    {
        std::lock_guard<std::mutex> lock(mutex);
        permits += count;
        changed.notify_all();
    }

    void allowAll() { allow(1000000); }

    bool waitStarted(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return started.size() >= count; });
    }

    std::vector<std::string> startedPaths()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return started;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> started;
    std::size_t permits = 0;
};

// Polls the host as its message thread would until the condition holds (or 20 s pass).
inline bool pollUntil(drums::KitHost& host, const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end)
    {
        host.poll();
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

inline std::string livePath(const drums::KitHost& host)
{
    const auto* kit = host.loadedKit();
    return kit == nullptr ? std::string() : kit->path;
}
} // namespace halvek::test
