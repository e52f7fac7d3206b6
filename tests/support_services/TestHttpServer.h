#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorel::test
{
// A small HTTP/1.1 server on 127.0.0.1 for the web client's tests. Each connection carries one
// request; the handler returns the raw reply bytes, or stall() to keep the connection open
// without answering.
class TestHttpServer
{
public:
    struct Request
    {
        std::string method, target, headers, body;
    };
    using Handler = std::function<std::string (const Request&)>;

    explicit TestHttpServer (Handler handler);
    ~TestHttpServer();

    int port() const noexcept { return boundPort; }
    std::string apiBase() const;

    std::vector<Request> requests() const;
    int connections() const noexcept { return accepted.load(); }
    int stalledOpen() const noexcept { return stalledCount.load(); }

    static std::string stall() { return "\x01stall"; }
    static std::string reply (int status, const std::string& body, const std::string& extraHeaders = {});

private:
    void run();
    void serve (int fd);

    Handler handler;
    int listenFd = -1;
    int boundPort = 0;
    std::atomic<bool> stopping { false };
    std::atomic<int> accepted { 0 };
    std::atomic<int> stalledCount { 0 };
    mutable std::mutex mutex;
    std::vector<Request> seen;
    std::vector<int> stalledFds;
    std::thread thread;
};
} // namespace vorel::test
