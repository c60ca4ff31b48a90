#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace halvek::detail
{
// Owner of the process-wide service objects that run threads (file facts, the
// background worker pool, the background file writer). They are created on
// first use but destroyed here, in a fixed order by rank, when the module
// unloads: each one's destructor stops, flushes and joins its thread, so no
// thread outlives the library and the order never depends on which service
// happened to be used first. Thread-safe.
class ProcessServices
{
public:
    // Lower ranks shut down first: producers of work before the services that
    // carry it out.
    enum Rank : int
    {
        fileFactsRank = 10,
        backgroundPoolRank = 20,
        fileWriterRank = 30,
    };

    ProcessServices() = default;
    // Shuts every adopted service down.
    ~ProcessServices();

    ProcessServices(const ProcessServices&) = delete;
    ProcessServices& operator=(const ProcessServices&) = delete;

    // The one owner of this process (or of this loaded module).
    static ProcessServices& process();

    // Takes ownership of a service; returns it.
    template <typename T> T& adopt(int rank, std::unique_ptr<T> service)
    {
        T& result = *service;
        add(rank, std::make_unique<Holder<T>>(std::move(service)));
        return result;
    }

    // Destroys the adopted services, lowest rank first (same ranks: the later
    // adopted first). Runs again harmlessly.
    void shutdown();

private:
    struct Erased
    {
        virtual ~Erased() = default;
    };
    template <typename T> struct Holder final : Erased
    {
        explicit Holder(std::unique_ptr<T> s) : service(std::move(s)) {}
        std::unique_ptr<T> service;
    };
    struct Entry
    {
        int rank;
        std::unique_ptr<Erased> owned;
    };

    void add(int rank, std::unique_ptr<Erased> owned);

    std::mutex mutex;
    std::vector<Entry> entries;
};
} // namespace halvek::detail
