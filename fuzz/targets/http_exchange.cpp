// Whole HTTP exchanges against a server that answers with the input: a
// loopback listener sends the input as the answer to every request and
// closes the connection. One Session makes three exchanges in turn (GET,
// POST, GET), as a logged-in client does; each must end as a Result (never
// a crash, whatever libcurl makes of the bytes), within its time-out.
//
// The first input byte chooses the connection's fate after the answer: kept
// open (the client must reuse or drop it) or closed.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "check.h"
#include "core/http/client.h"

using namespace varnex;

namespace {

// Reads one request head (and a body of its Content-Length, roughly) or
// whatever arrives within a short time.
void read_request(int fd) {
    std::string got;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) return;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        got.append(buf, static_cast<std::size_t>(n));
        const std::size_t end = got.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        const std::size_t cl = got.find("Content-Length: ");
        const std::size_t need = cl == std::string::npos ? 0 : std::strtoul(got.c_str() + cl + 16, nullptr, 10);
        if (got.size() >= end + 4 + need) return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool keep_open = data[0] & 1;
    const std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(listener >= 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    FUZZ_CHECK(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
    FUZZ_CHECK(::listen(listener, 8) == 0);
    FUZZ_CHECK(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    std::atomic<bool> stop{false};
    std::thread server([&] {
        std::vector<int> open;
        while (!stop.load()) {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0) {
                // Requests on a kept connection are answered again.
                for (int fd : open) {
                    pollfd q{fd, POLLIN, 0};
                    if (::poll(&q, 1, 0) > 0) {
                        read_request(fd);
                        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                    }
                }
                continue;
            }
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) continue;
            read_request(fd);
            ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            if (keep_open)
                open.push_back(fd);
            else
                ::close(fd);
        }
        for (int fd : open) ::close(fd);
    });

    {
        http::Session session;
        int turn = 0;
        for (http::Method m : {http::Method::Get, http::Method::Post, http::Method::Get}) {
            http::Request req;
            req.method = m;
            req.follow_redirects = turn++ == 2;  // a redirect loop costs one time-out per hop
            req.url = url + "/x";
            req.body = "{}";
            req.timeout = 0.05;
            const auto started = std::chrono::steady_clock::now();
            const http::Result r = session.perform(req);
            const auto took = std::chrono::steady_clock::now() - started;
            FUZZ_CHECK(took < std::chrono::seconds(15));
            if (r.outcome == http::Outcome::Reply) FUZZ_CHECK(r.status >= 100 && r.status <= 999);
            else FUZZ_CHECK(r.outcome == http::Outcome::Timeout || !r.error.empty());
        }
    }
    stop.store(true);
    server.join();
    ::close(listener);
    return 0;
}
