#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace halvek::sampler
{
// A file for audio computed at load that plays past a head kept in memory, as a sample's frames stream from its
// file: written once, by any number of loading threads at once, then read by the disk streamer through the
// descriptor this object keeps open. The file is removed from its folder as soon as it is made, so that nothing is
// left behind when the program ends, however it ends; its bytes go back to the disk when the last user lets go.
class SpillFile
{
public:
    // A new empty file in the user's private folder of the cache folder (else of the temporary folder); null when
    // none can be made.
    static std::shared_ptr<SpillFile> create();
    ~SpillFile();

    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;

    // Writes count bytes behind every earlier append (any thread); their offset in the file, or -1 when they could
    // not all be written (a full disk), and nothing then reads them.
    std::int64_t append(const void* bytes, std::size_t count);
    // Open for reading at any offset (positioned reads) while this object lives.
    int descriptor() const noexcept { return file; }
    // Bytes appended so far.
    std::int64_t size() const noexcept { return end.load(std::memory_order_relaxed); }

private:
    explicit SpillFile(int descriptor) : file(descriptor) {}

    const int file;
    std::atomic<std::int64_t> end{0};
};
} // namespace halvek::sampler
