#pragma once

#include <atomic>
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
// happened to be used first. The services outlive every processor that uses
// them: while one is still alive when the module's statics go (a host that
// exits without destroying its instances), the services live on to the end of
// the process, a service with work pending having finished it. Thread-safe.
class ProcessServices
{
public:
    // Held by every processor for its life: the services stay while one is held.
    class User
    {
    public:
        User() noexcept { users().fetch_add(1, std::memory_order_acq_rel); }
        ~User() { users().fetch_sub(1, std::memory_order_acq_rel); }
        User(const User&) = delete;
        User& operator=(const User&) = delete;
    };
    static int userCount() noexcept { return users().load(std::memory_order_acquire); }

    // Lower ranks shut down first: producers of work before the services that
    // carry it out.
    enum Rank : int
    {
        fileFactsRank = 10,
        backgroundPoolRank = 20,
        fileWriterRank = 30,
        // The process-wide records the instances share (memos, registries): after the services that may still
        // work on them.
        sharedRecordsRank = 40,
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
    // Lets every adopted service with work pending finish it (its settle),
    // lowest rank first; they go on running.
    void settle();
    // At the end of the module: destroys the owner of the process with its
    // services when no processor uses them any more, else settles them and
    // leaves them to live on. Returns whether it destroyed them.
    static bool endOfModule(ProcessServices* services);

private:
    struct Erased
    {
        virtual ~Erased() = default;
        virtual void settle() = 0;
    };
    template <typename T> struct Holder final : Erased
    {
        explicit Holder(std::unique_ptr<T> s) : service(std::move(s)) {}
        void settle() override
        {
            if constexpr (requires(T & t) { t.settle(); })
                service->settle();
        }
        std::unique_ptr<T> service;
    };

    // Trivially destroyed, so it stays readable while statics are destroyed at exit.
    static std::atomic<int>& users() noexcept
    {
        static constinit std::atomic<int> count{0};
        return count;
    }
    std::unique_ptr<Erased> takeLowest();
    std::vector<Erased*> byRank();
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
