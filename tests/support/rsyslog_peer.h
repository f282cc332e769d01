// SPDX-License-Identifier: Apache-2.0
// A real rsyslogd in the foreground on a configuration of its own: imrelp on a free loopback
// port, every message's raw text written to one file. For the forwarding test and bench.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace velk::test {

class RsyslogPeer {
  public:
    // Where Debian installs the daemon and its RELP input module.
    static constexpr const char* RSYSLOGD = "/usr/sbin/rsyslogd";

    // Why the peer cannot run here, or nothing when it can.
    static std::optional<std::string> unavailable() {
        if (!std::filesystem::exists(RSYSLOGD))
            return "rsyslogd is not installed (package rsyslog)";
        for (const char* dir : {"/usr/lib/x86_64-linux-gnu/rsyslog",
                                "/usr/lib/aarch64-linux-gnu/rsyslog", "/usr/lib/rsyslog"})
            if (std::filesystem::exists(std::string(dir) + "/imrelp.so")) return std::nullopt;
        return "rsyslog's RELP input is not installed (package rsyslog-relp)";
    }

    // `input_options` are added to the imrelp input (its TLS settings, for instance).
    explicit RsyslogPeer(std::filesystem::path dir, const std::string& input_options = "")
        : dir_(std::move(dir)), input_options_(input_options), port_(free_port()) {
        std::filesystem::create_directories(dir_ / "work");
        write_config();
    }
    ~RsyslogPeer() { stop(); }
    RsyslogPeer(const RsyslogPeer&) = delete;
    RsyslogPeer& operator=(const RsyslogPeer&) = delete;

    // The port, final once start() returned true.
    int port() const { return port_; }
    std::string target() const { return "relp://127.0.0.1:" + std::to_string(port_); }
    std::string output() const { return (dir_ / "received.log").string(); }
    std::string daemon_log() const { return (dir_ / "rsyslogd.out").string(); }

    // Starts the daemon and waits until it listens; false when it did not within 60 s. The
    // first start takes another free port when its own was taken meanwhile (by another test's
    // listener); a start after that keeps the port its client was given.
    bool start() {
        for (int tries = started_once_ ? 1 : 5; tries > 0; --tries) {
            switch (start_on_port()) {
                case Start::Listening:
                    started_once_ = true;
                    return true;
                case Start::PortTaken:
                    end(SIGKILL);
                    if (started_once_) return false;
                    port_ = free_port();
                    write_config();
                    continue;
                case Start::Failed:
                    return false;
            }
        }
        return false;
    }
    // User and system CPU seconds the daemon has used so far (0 when it does not run).
    double cpu_seconds() const {
        if (pid_ <= 0) return 0;
        std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos) return 0;
        std::istringstream f(text.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && f >> field; ++i) {
            if (i == 14) utime = std::stoull(field);
            if (i == 15) stime = std::stoull(field);
        }
        return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
    }
    // The daemon dies at once, whatever it holds in memory.
    void kill9() { end(SIGKILL); }
    void stop() { end(SIGTERM); }

  private:
    enum class Start { Listening, PortTaken, Failed };

    void write_config() const {
        // Direct queues: a message is in the file (the kernel's page cache) before imrelp
        // acknowledges it, so a SIGKILL loses nothing that was acknowledged.
        std::ofstream(dir_ / "rsyslog.conf")
            << "global(workDirectory=\"" << (dir_ / "work").string()
            << "\" maxMessageSize=\"64k\")\n"
            << "main_queue(queue.type=\"Direct\")\n"
            << "module(load=\"imrelp\")\n"
            << "input(type=\"imrelp\" port=\"" << port_ << "\" address=\"127.0.0.1\" "
            << input_options_ << ")\n"
            << "template(name=\"raw\" type=\"string\" string=\"%rawmsg%\\n\")\n"
            << "action(type=\"omfile\" file=\"" << output() << "\" template=\"raw\")\n";
    }

    Start start_on_port() {
        std::error_code ec;
        const auto logged = std::filesystem::file_size(daemon_log(), ec);
        const std::uintmax_t log_from = ec ? 0 : logged;
        pid_ = ::fork();
        if (pid_ < 0) return Start::Failed;
        if (pid_ == 0) {
            std::FILE* out = std::fopen(daemon_log().c_str(), "a");
            if (out) {
                ::dup2(fileno(out), 1);
                ::dup2(fileno(out), 2);
            }
            const std::string conf = (dir_ / "rsyslog.conf").string();
            const std::string pid = (dir_ / "rsyslogd.pid").string();
            ::execl(RSYSLOGD, RSYSLOGD, "-n", "-f", conf.c_str(), "-i", pid.c_str(),
                    static_cast<char*>(nullptr));
            _exit(127);
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            if (listening()) return Start::Listening;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return Start::Failed;
            }
            // The daemon goes on without its input when the port's bind fails.
            std::ifstream log(daemon_log(), std::ios::binary);
            log.seekg(static_cast<std::streamoff>(log_from));
            const std::string said((std::istreambuf_iterator<char>(log)),
                                   std::istreambuf_iterator<char>());
            if (said.find("could not activate relp listener") != std::string::npos)
                return Start::PortTaken;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return Start::Failed;
    }

    // A daemon that does not end within 60 s of SIGTERM (a session stuck in its shutdown) is
    // killed, so the test goes on.
    void end(int sig) {
        if (pid_ <= 0) return;
        ::kill(pid_, sig);
        int status = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= until) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = -1;
    }
    // A port that nothing listens on now (the daemon binds it a moment later).
    static int free_port() {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        int port = 0;
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        ::close(s);
        return port;
    }
    // Whether the daemon itself listens on 127.0.0.1:port (another process's listener on the
    // port is not the daemon's), read from /proc without connecting.
    bool listening() const {
        std::ifstream in("/proc/net/tcp");
        char want[32];
        std::snprintf(want, sizeof want, "0100007F:%04X", port_);
        for (std::string line; std::getline(in, line);) {
            std::istringstream f(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            f >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            if (local == want && state == "0A" && owns_socket(inode)) return true;
        }
        return false;
    }
    bool owns_socket(const std::string& inode) const {
        const std::string fds = "/proc/" + std::to_string(pid_) + "/fd";
        const std::string want = "socket:[" + inode + "]";
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(fds, ec)) {
            std::error_code link_ec;
            if (std::filesystem::read_symlink(e.path(), link_ec).string() == want) return true;
        }
        return false;
    }

    std::filesystem::path dir_;
    std::string input_options_;
    int port_;
    pid_t pid_ = -1;
    bool started_once_ = false;
};

}  // namespace velk::test
