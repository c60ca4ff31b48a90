/*
 * A small HTTP server on the loopback address that hands out in-memory files and fails on request.
 * One thread accepts connections and starts a worker for each, which reads one request, logs it,
 * picks the answer and closes. Tests script files and faults from their own thread; one mutex
 * guards those tables and the log, and a condition variable wakes tests waiting for requests.
 * Blocking socket calls are preceded by short polls, so that the destructor or the end of the
 * lifetime stops the threads soon.
 */
#include "support/FakeStore.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace halvek::test
{
namespace
{
// Checked before each read, so a request head can grow past this by at most one 2048-byte chunk.
constexpr std::size_t maxRequestBytes = 16 * 1024;
constexpr int maxConnections = 16;
// The longest a socket wait lasts before running() is looked at again, and so roughly how long
// stopping can take.
constexpr int pollMs = 50;

std::string reason(int status)
{
    switch (status)
    {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 404:
        return "Not Found";
    case 416:
        return "Range Not Satisfiable";
    default:
        return "Status";
    }
}

// Looks after each line break, so the request line itself is never matched. Names compare without
// regard to case. For "Range: bytes=5-" the text after the colon is " bytes=5-", and the leading
// space is then dropped. The text must end with a line break after the last header; an absent
// header gives an empty string.
std::string headerValue(const std::string& head, const std::string& name)
{
    std::size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos)
    {
        at += 2;
        if (head.size() - at >= name.size() + 1 && strncasecmp(head.c_str() + at, name.c_str(), name.size()) == 0 &&
            head[at + name.size()] == ':')
        {
            auto value = head.substr(at + name.size() + 1, head.find("\r\n", at) - at - name.size() - 1);
            while (! value.empty() && value.front() == ' ')
                value.erase(0, 1);
            return value;
        }
    }
    return {};
}
} // namespace

FakeStore::FakeStore(std::chrono::seconds lifetime) : deadline(std::chrono::steady_clock::now() + lifetime)
{
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        throw std::runtime_error("fake store: no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname() reads back below, so several
    // stores can run side by side.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener, maxConnections) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        ::close(listener);
        // The destructor does not run when a constructor throws, so the socket has to be closed by
        // hand before this.
        throw std::runtime_error("fake store: cannot listen");
    }
    port = ntohs(address.sin_port);
    // Started last, since the loop uses the listener at once.
    acceptor = std::thread([this] { acceptLoop(); });
}

FakeStore::~FakeStore()
{
    stopping = true;
    changed.notify_all();
    // The accept thread is joined first, so no worker can be added after the list is taken.
    acceptor.join();
    std::vector<std::thread> finishing;
    {
        const std::lock_guard<std::mutex> hold(mutex);
        // Taken out under the lock but joined without it: a worker still needs the mutex to finish
        // its request.
        finishing.swap(workers);
    }
    for (auto& w : finishing)
        w.join();
    ::close(listener);
}

std::string FakeStore::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

void FakeStore::serve(const std::string& path, std::string bytes)
{
    const std::lock_guard<std::mutex> hold(mutex);
    files[path] = std::move(bytes);
}

void FakeStore::ignoreRanges(bool ignore)
{
    const std::lock_guard<std::mutex> hold(mutex);
    ignoreRange = ignore;
}

// Queues answers for a path, one used up per request and shared with dropAfter(). failWith(p, 500,
// 2) then dropAfter(p, 10, 1) gives two 500s, one body cut after 10 bytes, then normal service.
void FakeStore::failWith(const std::string& path, int status, int count)
{
    const std::lock_guard<std::mutex> hold(mutex);
    for (int i = 0; i < count; ++i)
        faults[path].answers.push_back({status, 0});
}

void FakeStore::dropAfter(const std::string& path, std::size_t bytes, int count)
{
    const std::lock_guard<std::mutex> hold(mutex);
    for (int i = 0; i < count; ++i)
        faults[path].answers.push_back({0, bytes});
}

// Unlike queued answers, a hold stays in force for every request to the path until release(),
// which frees all paths at once.
void FakeStore::holdAfter(const std::string& path, std::size_t bytes)
{
    const std::lock_guard<std::mutex> hold(mutex);
    faults[path].hold = true;
    faults[path].holdAt = bytes;
    released = false;
}

void FakeStore::release()
{
    {
        const std::lock_guard<std::mutex> hold(mutex);
        released = true;
        for (auto& [path, fault] : faults)
            fault.hold = false;
    }
    changed.notify_all();
}

std::vector<FakeStore::Request> FakeStore::requests() const
{
    const std::lock_guard<std::mutex> hold(mutex);
    return log;
}

std::size_t FakeStore::requestCount(const std::string& path) const
{
    const std::lock_guard<std::mutex> hold(mutex);
    std::size_t n = 0;
    for (const auto& r : log)
        n += r.path == path ? 1u : 0u;
    return n;
}

// Counts since the store was created, not since this call. A request is logged before it is
// answered, so true does not mean that the client has its response. False means the limit passed.
bool FakeStore::waitForRequests(const std::string& path, std::size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> hold(mutex);
    return changed.wait_for(hold, limit,
                            [&]
                            {
                                std::size_t n = 0;
                                for (const auto& r : log)
                                    n += r.path == path ? 1u : 0u;
                                return n >= count;
                            });
}

bool FakeStore::running() const
{
    return ! stopping.load() && std::chrono::steady_clock::now() < deadline;
}

void FakeStore::acceptLoop()
{
    while (running())
    {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, pollMs) <= 0)
            continue;
        const int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
            continue;
        // Over the limit the connection is closed without an answer and does not appear in the
        // log.
        if (connections.load() >= maxConnections)
        {
            ::close(socket);
            continue;
        }
        ++connections;
        // The destructor takes the list under the same mutex. Finished workers stay in it until
        // then.
        const std::lock_guard<std::mutex> hold(mutex);
        workers.emplace_back(
            [this, socket]
            {
                serveConnection(socket);
                ::close(socket);
                --connections;
            });
    }
    // Past its lifetime the store stops taking connections; held bodies end.
    stopping = true;
    changed.notify_all();
}

bool FakeStore::sendAll(int socket, const char* data, std::size_t size) const
{
    while (size > 0)
    {
        if (! running())
            return false;
        pollfd p{socket, POLLOUT, 0};
        if (::poll(&p, 1, pollMs) <= 0)
            continue;
        // A send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a client that
        // has gone away into an error return instead of a signal that would end the test program.
        const auto n = ::send(socket, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void FakeStore::serveConnection(int socket)
{
    std::string head;
    char chunk[2048];
    while (head.find("\r\n\r\n") == std::string::npos)
    {
        if (! running() || head.size() > maxRequestBytes)
            return;
        pollfd p{socket, POLLIN, 0};
        if (::poll(&p, 1, pollMs) <= 0)
            continue;
        const auto n = ::recv(socket, chunk, sizeof(chunk), 0);
        if (n <= 0)
            return;
        head.append(chunk, static_cast<std::size_t>(n));
    }
    const auto lineEnd = head.find("\r\n");
    const auto firstSpace = head.find(' ');
    const auto secondSpace = head.find(' ', firstSpace + 1);
    // A second space beyond the first line belongs to a header, so the request line is incomplete
    // and goes unanswered.
    if (firstSpace == std::string::npos || secondSpace == std::string::npos || secondSpace > lineEnd)
        return;
    auto path = head.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    // "GET /a.bin?x=1 HTTP/1.1" is logged and looked up as "/a.bin".
    path = path.substr(0, path.find('?'));
    const auto range = headerValue(head.substr(0, head.find("\r\n\r\n") + 2), "Range");

    std::string body;
    int status = 200;
    std::size_t total = 0;
    std::size_t from = 0;
    std::size_t cutAt = std::string::npos;
    bool hold = false;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        log.push_back({path, range});
        auto& fault = faults[path];
        const auto file = files.find(path);
        // Status 0 means serve normally, and npos means cut nothing.
        Scheduled answer{0, std::string::npos};
        if (! fault.answers.empty())
        {
            answer = fault.answers.front();
            fault.answers.pop_front();
        }
        // A scripted status wins even over a missing file and goes out with an empty body; a hold
        // does not apply to it.
        if (answer.status != 0)
            status = answer.status;
        else if (file == files.end())
            status = 404;
        else
        {
            total = file->second.size();
            if (! range.empty() && ! ignoreRange && range.rfind("bytes=", 0) == 0)
            {
                from = std::strtoull(range.c_str() + 6, nullptr, 10);
                // For a 10-byte file, "bytes=4-" gives 206 with the last 6 bytes and "4-9/10" in
                // the header. A start of 10 or more gives 416.
                status = from < total ? 206 : 416;
            }
            if (status != 416)
                body = file->second.substr(std::min(from, total));
            cutAt = answer.dropAt;
            if (fault.hold)
            {
                hold = true;
                cutAt = fault.holdAt;
            }
        }
    }
    changed.notify_all();

    std::string response = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
    // Gives the full length even when the body will be cut, so the client can tell that bytes are
    // missing.
    response += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (status == 206)
        response += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(total - 1) + "/" +
                    std::to_string(total) + "\r\n";
    response += "Connection: close\r\n\r\n";
    if (! sendAll(socket, response.data(), response.size()))
        return;
    const auto sent = std::min(body.size(), cutAt);
    // A cut or hold at or beyond the end has no effect. Without a hold, a shorter body ends here
    // and the caller closes the connection, which is the drop.
    if (! sendAll(socket, body.data(), sent) || sent == body.size())
        return;
    if (hold)
    {
        // Keeps the connection open without bytes until released, the client
        // goes away, or the store stops.
        std::unique_lock<std::mutex> lock(mutex);
        while (! released && running())
        {
            // Unlocked while polling, or release() could not get the mutex. Polling the socket
            // also notices a client that hangs up, which shows as a read of zero or less.
            lock.unlock();
            pollfd p{socket, POLLIN, 0};
            const bool gone = ::poll(&p, 1, pollMs) > 0 && ::recv(socket, chunk, sizeof(chunk), MSG_DONTWAIT) <= 0;
            lock.lock();
            if (gone)
                return;
        }
        // The loop also ends when the store stops, and then the rest of the body is not sent.
        if (released)
        {
            lock.unlock();
            sendAll(socket, body.data() + sent, body.size() - sent);
        }
    }
}
} // namespace halvek::test
