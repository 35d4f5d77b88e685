#pragma once
// A private network for one test. A thread of the test process enters new
// network and mount namespaces, where every IPv4 address is routed to the
// loopback and the name service asks 127.0.0.1 (a resolv.conf and a hosts
// file of its own, bound over the machine's in the private mount namespace).
// There a watcher answers every name query with "no such name", takes every
// connection to the web ports (80, 443) and keeps a line for each, so that a
// test shows that a program it starts from that thread reaches no address
// but those the test serves there. The machine's own network and /etc are
// never touched. Needs root (or CAP_SYS_ADMIN) and the ip tool.
//
//   auto failure = zvtest::PrivateNetwork::run(scratch, [&](zvtest::PrivateNetwork& net) {
//       zvtest::LocalHttpServer server; // made here, so it listens in the private network
//       ... run the program ...
//       EXPECT_THAT(net.reached(), IsEmpty());
//   });
//   if (failure) GTEST_SKIP() << *failure;

#include "support/Files.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zvtest {

class PrivateNetwork {
public:
    /// Runs `body` on a thread of its own inside the private network and
    /// returns nothing, or returns why the network could not be made (body
    /// is then not run). What body throws is thrown again here.
    static std::optional<std::string> run(const std::filesystem::path& scratch,
                                          const std::function<void(PrivateNetwork&)>& body) {
        std::optional<std::string> failure;
        std::exception_ptr thrown;
        std::thread inside([&] {
            failure = enter(scratch);
            if (failure) return;
            PrivateNetwork network;
            failure = network.start();
            if (failure) return;
            try {
                body(network);
            } catch (...) {
                thrown = std::current_exception();
            }
        });
        inside.join();
        if (thrown) std::rethrow_exception(thrown);
        return failure;
    }

    /// One line per name query ("name <queried name>") and per connection
    /// ("tcp <port>"), in the order they came.
    std::vector<std::string> reached() const {
        std::lock_guard lock(mutex_);
        return reached_;
    }

    PrivateNetwork(const PrivateNetwork&) = delete;
    PrivateNetwork& operator=(const PrivateNetwork&) = delete;
    ~PrivateNetwork() { stop(); }

private:
    PrivateNetwork() = default;

    /// Moves the calling thread into new network and mount namespaces and
    /// sets them up; namespaces are per thread, so the rest of the process
    /// stays where it was.
    static std::optional<std::string> enter(const std::filesystem::path& scratch) {
        if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
            return std::string("unshare: ") + std::strerror(errno);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("private mounts: ") + std::strerror(errno);
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"ip", "link", "set", "lo", "up"},
              // Every IPv4 address is local: a connection to any of them
              // reaches a listener on 0.0.0.0.
              std::vector<std::string>{"ip", "route", "add", "local", "0.0.0.0/0", "dev", "lo"}}) {
            if (auto failure = runTool(command)) return failure;
        }
        const std::pair<const char*, const char*> files[] = {
            {"/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n"},
            {"/etc/hosts", "127.0.0.1 localhost\n::1 localhost\n"},
        };
        for (const auto& [target, text] : files) {
            const std::filesystem::path own =
                scratch / ("private-" + std::filesystem::path(target).filename().string());
            writeFile(own, text);
            if (::mount(own.c_str(), target, nullptr, MS_BIND, nullptr) != 0)
                return std::string("binding ") + target + ": " + std::strerror(errno);
        }
        return std::nullopt;
    }

    static std::optional<std::string> runTool(const std::vector<std::string>& command) {
        std::vector<char*> argv;
        for (const std::string& part : command)
            argv.push_back(const_cast<char*>(part.c_str()));
        argv.push_back(nullptr);
        // Where the tool lies varies, and a user's PATH may lack sbin.
        std::string program = command[0];
        for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
            if (::access((folder + command[0]).c_str(), X_OK) == 0) {
                program = folder + command[0];
                break;
            }
        }
        pid_t pid = 0;
        if (::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            return "cannot start " + command[0];
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::string line;
            for (const std::string& part : command)
                line += part + " ";
            return line + "failed";
        }
        return std::nullopt;
    }

    std::optional<std::string> start() {
        if (::pipe2(wake_, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
        names_ = listen(SOCK_DGRAM, 53);
        for (int port : {80, 443})
            web_.push_back({listen(SOCK_STREAM, port), port});
        if (names_ < 0 || web_[0].first < 0 || web_[1].first < 0)
            return std::string("cannot listen: ") + std::strerror(errno);
        watcher_ = std::thread([this] { watch(); });
        return std::nullopt;
    }

    void stop() {
        if (watcher_.joinable()) {
            (void)!::write(wake_[1], "x", 1);
            watcher_.join();
        }
        for (int fd : {names_, wake_[0], wake_[1]})
            if (fd >= 0) ::close(fd);
        for (const auto& [fd, port] : web_)
            if (fd >= 0) ::close(fd);
        names_ = wake_[0] = wake_[1] = -1;
        web_.clear();
    }

    static int listen(int type, int port) {
        const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(uint16_t(port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            (type == SOCK_STREAM && ::listen(fd, 16) != 0)) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    void watch() {
        std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {names_, POLLIN, 0}};
        for (const auto& [fd, port] : web_)
            fds.push_back({fd, POLLIN, 0});
        for (;;) {
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[0].revents) return;
            if (fds[1].revents) answerQuery();
            for (size_t i = 2; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                const int client = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) ::close(client);
                note("tcp " + std::to_string(web_[i - 2].second));
            }
        }
    }

    /// Notes the name a query asks for and answers that there is no such
    /// name, so the asking program goes on at once.
    void answerQuery() {
        unsigned char packet[512];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(names_, packet, sizeof packet, 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 12) return;
        std::string name;
        size_t at = 12;
        while (at < size_t(n) && packet[at] != 0) {
            const size_t length = packet[at++];
            if (at + length > size_t(n)) break;
            if (!name.empty()) name += '.';
            name.append(reinterpret_cast<const char*>(packet + at), length);
            at += length;
        }
        note("name " + name);
        const size_t questionEnd = at + 1 + 4; // the root label, type and class
        if (questionEnd > size_t(n)) return;
        packet[2] |= 0x80;             // an answer
        packet[3] = 0x80 | 0x03;       // recursion available, no such name
        std::memset(packet + 6, 0, 6); // no answer, authority or extra records
        ::sendto(names_, packet, questionEnd, 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    }

    void note(std::string line) {
        std::lock_guard lock(mutex_);
        reached_.push_back(std::move(line));
    }

    int wake_[2] = {-1, -1};
    int names_ = -1;
    std::vector<std::pair<int, int>> web_; // descriptor, port
    std::thread watcher_;
    mutable std::mutex mutex_;
    std::vector<std::string> reached_;
};

} // namespace zvtest
