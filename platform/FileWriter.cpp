#include "platform/FileWriter.h"

#include "platform/FileHelpers.h"
#include "platform/FileTimes.h"
#include "platform/ProcessServices.h"

#include <vector>

namespace halvek::detail
{
juce::String FileWriter::Result::takeError()
{
    const std::lock_guard<std::mutex> hold(lock);
    juce::String taken;
    std::swap(taken, error);
    return taken;
}

FileWriter::FileWriter(std::chrono::milliseconds scanPeriod) : period(scanPeriod)
{
    thread = std::thread([this] { run(); });
}

FileWriter::~FileWriter()
{
    {
        const std::lock_guard<std::mutex> hold(lock);
        stop = true;
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
}

FileWriter& FileWriter::instance()
{
    static FileWriter& writer =
        ProcessServices::process().adopt(ProcessServices::fileWriterRank, std::make_unique<FileWriter>());
    return writer;
}

void FileWriter::queue(const juce::String& path, const juce::String& text, std::shared_ptr<Result> result)
{
    bool handed = false;
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (! stop)
        {
            auto& e = entries[path];
            e.text = text;
            e.result = std::move(result);
            e.pending = true;
            handed = true;
        }
    }
    if (handed)
    {
        wake.notify_all();
        return;
    }
    // The worker has ended: write here rather than lose the text.
    const juce::File target(path);
    const auto error = writeFile(target, text);
    report(result.get(), fileTime(target), error);
}

void FileWriter::waitFor(const juce::String& path)
{
    std::unique_lock<std::mutex> hold(lock);
    const auto found = entries.find(path);
    if (found == entries.end())
        return;
    wake.notify_all();
    done.wait(hold, [&] { return ! found->second.pending && ! found->second.writing; });
}

juce::int64 FileWriter::watch(const juce::String& path)
{
    const std::lock_guard<std::mutex> hold(lock);
    auto& e = entries[path];
    e.watched = true;
    return e.observedTime;
}

juce::String FileWriter::writeFailedText(const juce::String& path)
{
    return "Couldn't write " + path + " (no write access?)";
}

juce::String FileWriter::writeFile(const juce::File& target, const juce::String& text)
{
    target.getParentDirectory().createDirectory();
    // A failed write leaves the old file as it was: the temporary file is
    // removed and the target never replaced.
    const bool ok = writeFileAtomically(target.getFullPathName().toStdString(),
                                        std::string_view(text.toRawUTF8(), text.getNumBytesAsUTF8()));
    return ok ? juce::String() : writeFailedText(target.getFullPathName());
}

juce::int64 FileWriter::fileTime(const juce::File& f)
{
    return platform::modificationTimeMs(f.getFullPathName().toStdString());
}

void FileWriter::report(Result* result, juce::int64 time, const juce::String& error)
{
    if (result == nullptr)
        return;
    result->time.store(time);
    const std::lock_guard<std::mutex> hold(result->lock);
    result->error = error;
}

void FileWriter::run()
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> hold(lock);
    auto lastScan = Clock::now();

    const auto anyPending = [this]
    {
        for (const auto& [path, e] : entries)
            if (e.pending)
                return true;
        return false;
    };

    for (;;)
    {
        wake.wait_until(hold, Clock::now() + period, [&] { return stop || anyPending(); });

        for (auto& [path, e] : entries)
        {
            if (! e.pending)
                continue;
            const auto text = std::move(e.text);
            e.text = {};
            const auto result = std::move(e.result);
            e.result = nullptr;
            e.pending = false;
            e.writing = true;
            const auto previousTime = e.observedTime;
            const juce::File target(path);

            // std::map nodes stay put while the mutex is released; entries are
            // never erased.
            hold.unlock();
            const auto error = writeFile(target, text);
            auto time = fileTime(target);
            // File times advance in coarse steps: a write within the same step
            // as the previous one would look unchanged to everyone comparing
            // times, and its values would be missed and later overwritten.
            if (error.isEmpty() && time != 0 && time <= previousTime &&
                platform::setModificationTimeMs(path.toStdString(), previousTime + 1))
                time = fileTime(target);
            report(result.get(), time, error);
            hold.lock();

            e.writing = false;
            e.observedTime = time;
        }

        done.notify_all();
        if (stop && ! anyPending())
            return;

        const auto now = Clock::now();
        if (now - lastScan >= period)
        {
            lastScan = now;
            std::vector<juce::String> watched;
            for (const auto& [path, e] : entries)
                if (e.watched)
                    watched.push_back(path);
            hold.unlock();
            std::vector<juce::int64> times;
            times.reserve(watched.size());
            for (const auto& path : watched)
                times.push_back(fileTime(juce::File(path)));
            hold.lock();
            for (std::size_t i = 0; i < watched.size(); ++i)
            {
                const auto found = entries.find(watched[i]);
                if (found != entries.end() && ! found->second.pending && ! found->second.writing)
                    found->second.observedTime = times[i];
            }
        }
    }
}
} // namespace halvek::detail
