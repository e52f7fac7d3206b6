/*
 * Answers HTTP requests on the loopback address from one background thread, one connection at a
 * time. run() polls for connections and hands each to serve(), which reads a request, records it,
 * asks the handler for the raw reply and sends it. Tests read the record under a mutex and the
 * counts through atomics. The handler runs on the server thread, so whatever it shares with a test
 * needs a lock of its own.
 */
#include "TestHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace vorel::test
{
TestHttpServer::TestHttpServer (Handler h) : handler (std::move (h))
{
    listenFd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt (listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname() reads back below, so servers
    // running at once do not collide.
    addr.sin_port = 0;
    if (::bind (listenFd, reinterpret_cast<sockaddr*> (&addr), sizeof (addr)) != 0 || ::listen (listenFd, 16) != 0)
        throw std::runtime_error ("cannot listen on 127.0.0.1");
    socklen_t len = sizeof (addr);
    ::getsockname (listenFd, reinterpret_cast<sockaddr*> (&addr), &len);
    boundPort = ntohs (addr.sin_port);
    thread = std::thread ([this] { run(); });
}

TestHttpServer::~TestHttpServer()
{
    stopping = true;
    // Both loops poll for 20 ms at a time and so notice `stopping` soon. The join comes before the
    // closes because the thread still uses these descriptors, and after it stalledFds needs no
    // lock.
    thread.join();
    ::close (listenFd);
    for (int fd : stalledFds)
        ::close (fd);
}

std::string TestHttpServer::apiBase() const
{
    return "http://127.0.0.1:" + std::to_string (boundPort) + "/api/v1/";
}

std::vector<TestHttpServer::Request> TestHttpServer::requests() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return seen;
}

std::string TestHttpServer::reply (int status, const std::string& body, const std::string& extraHeaders)
{
    return "HTTP/1.1 " + std::to_string (status) + " Test\r\nContent-Type: application/json\r\nContent-Length: "
           + std::to_string (body.size()) + "\r\n" + extraHeaders + "Connection: close\r\n\r\n" + body;
}

void TestHttpServer::run()
{
    while (! stopping)
    {
        pollfd p { listenFd, POLLIN, 0 };
        if (::poll (&p, 1, 20) <= 0)
            continue;
        const int fd = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++accepted;
        serve (fd);
    }
}

void TestHttpServer::serve (int fd)
{
    std::string data;
    char buffer[65536];
    size_t headerEnd = std::string::npos;
    size_t contentLength = 0;
    while (! stopping)
    {
        pollfd p { fd, POLLIN, 0 };
        if (::poll (&p, 1, 20) <= 0)
            continue;
        const auto n = ::recv (fd, buffer, sizeof (buffer), 0);
        if (n <= 0)
            break;
        data.append (buffer, (size_t) n);
        // Searches all the data so far, so a blank line split between two reads is still found.
        if (headerEnd == std::string::npos && (headerEnd = data.find ("\r\n\r\n")) != std::string::npos)
        {
            const auto lower = [] (std::string s) { for (auto& c : s) c = (char) std::tolower ((unsigned char) c); return s; };
            const auto head = lower (data.substr (0, headerEnd));
            const auto at = head.find ("\r\ncontent-length:");
            // 17 is the length of the searched text, CR LF included; stoul skips the space before
            // the number.
            if (at != std::string::npos)
                contentLength = std::stoul (head.substr (at + 17));
        }
        // With headerEnd at 100 and a content length of 20, the request is complete at 124 bytes.
        if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + contentLength)
            break;
    }
    if (headerEnd == std::string::npos)
    {
        ::close (fd);
        return;
    }

    Request r;
    const auto requestLine = data.substr (0, data.find ("\r\n"));
    r.method = requestLine.substr (0, requestLine.find (' '));
    // The target lies between the first and last space: "POST /api HTTP/1.1" has them at 4 and 9,
    // which leaves 4 characters, "/api".
    r.target = requestLine.substr (r.method.size() + 1, requestLine.rfind (' ') - r.method.size() - 1);
    r.headers = data.substr (requestLine.size() + 2, headerEnd - requestLine.size() - 2);
    r.body = data.substr (headerEnd + 4);
    {
        std::lock_guard<std::mutex> lock (mutex);
        // Recorded before the reply goes out, so a client that has its answer finds its request in
        // requests().
        seen.push_back (r);
    }
    const auto answer = handler (r);
    if (answer == stall())
    {
        std::lock_guard<std::mutex> lock (mutex);
        stalledFds.push_back (fd);
        ++stalledCount;
        return;
    }
    size_t sent = 0;
    while (sent < answer.size())
    {
        // MSG_NOSIGNAL turns a client that has gone away into an error here instead of a SIGPIPE
        // that ends the test program.
        const auto n = ::send (fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += (size_t) n;
    }
    ::shutdown (fd, SHUT_WR);
    ::close (fd);
}
} // namespace vorel::test
