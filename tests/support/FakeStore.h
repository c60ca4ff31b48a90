#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvek::test
{
// A small HTTP/1.1 server on 127.0.0.1 (random port) that serves files from
// memory the way the content store does: whole (200) or from a range request
// "Range: bytes=N-" (206). Faults can be scheduled per path: a status answer,
// a body cut off after some bytes, a body held open until released. Every
// request is logged. Bounded: at most 16 connections at once, requests of at
// most 16 KiB, and it stops by itself after its lifetime.
// Thread contract: any thread; connections are served on threads of its own,
// all joined by the destructor.
class FakeStore
{
public:
    struct Request
    {
        std::string path;  // without the query
        std::string range; // the Range header's value, empty without one
    };

    explicit FakeStore(std::chrono::seconds lifetime = std::chrono::seconds(120));
    ~FakeStore();

    FakeStore(const FakeStore&) = delete;
    FakeStore& operator=(const FakeStore&) = delete;

    // "http://127.0.0.1:<port>" followed by the path.
    std::string url(const std::string& path) const;
    void serve(const std::string& path, std::string bytes);
    // Answers range requests with the whole file (200), as some servers do.
    void ignoreRanges(bool ignore);
    // Scheduled answers, taken in the order they were added: the next count
    // requests for the path get this status and no body ...
    void failWith(const std::string& path, int status, int count = 1);
    // ... or the file with its body cut off after this many bytes.
    void dropAfter(const std::string& path, std::size_t bytes, int count = 1);
    // Responses for the path stop after this many body bytes and keep the
    // connection open until release() (or the store stops).
    void holdAfter(const std::string& path, std::size_t bytes);
    void release();

    std::vector<Request> requests() const;
    std::size_t requestCount(const std::string& path) const;
    // Waits (bounded) until the path was asked for this many times.
    bool waitForRequests(const std::string& path, std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // Connections being served now.
    int openConnections() const { return connections.load(); }

private:
    struct Scheduled
    {
        int status = 0;         // 0: the file itself
        std::size_t dropAt = 0; // with status 0: bytes sent before the connection closes
    };
    struct Fault
    {
        std::deque<Scheduled> answers;
        bool hold = false;
        std::size_t holdAt = 0;
    };

    void acceptLoop();
    void serveConnection(int socket);
    bool sendAll(int socket, const char* data, std::size_t size) const;
    bool running() const;

    int listener = -1;
    int port = 0;
    const std::chrono::steady_clock::time_point deadline;
    std::atomic<bool> stopping{false};
    std::atomic<int> connections{0};

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::map<std::string, std::string> files;
    std::map<std::string, Fault> faults;
    std::vector<Request> log;
    bool ignoreRange = false;
    bool released = false;

    std::thread acceptor;
    std::vector<std::thread> workers; // guarded by mutex
};
} // namespace halvek::test
