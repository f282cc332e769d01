// SPDX-License-Identifier: Apache-2.0
// pty_answer ANSWER PROGRAM [ARG...]: runs PROGRAM on a new pseudo-terminal, as a person at a
// terminal would, and types ANSWER and Enter once PROGRAM prompts for a password. Its output
// goes to standard output; the exit status is PROGRAM's (124 when it ran over 60 s).
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: pty_answer ANSWER PROGRAM [ARG...]\n");
        return 2;
    }
    const std::string answer = std::string(argv[1]) + "\n";
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        std::perror("pty_answer: forkpty");
        return 2;
    }
    if (pid == 0) {
        ::execvp(argv[2], argv + 2);
        std::perror("pty_answer: exec");
        _exit(127);
    }
    std::string seen;
    bool answered = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        const bool prompted = !answered && seen.find("assword:") != std::string::npos;
        if (std::chrono::steady_clock::now() > until) {
            if (prompted) std::fprintf(stderr, "pty_answer: echo stayed on after the prompt\n");
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return 124;
        }
        // Typed once the program has turned echo off: it flushes pending input as it does.
        if (prompted) {
            termios mode{};
            if (::tcgetattr(master, &mode) == 0 && (mode.c_lflag & ECHO) == 0) {
                if (::write(master, answer.data(), answer.size()) !=
                    static_cast<ssize_t>(answer.size()))
                    break;
                answered = true;
            }
        }
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, prompted && !answered ? 10 : 200) <= 0) continue;
        char buf[512];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;  // EIO: the terminal's last holder is gone
        std::fwrite(buf, 1, static_cast<std::size_t>(n), stdout);
        seen.append(buf, static_cast<std::size_t>(n));
    }
    std::fflush(stdout);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!answered) std::fprintf(stderr, "pty_answer: no password prompt\n");
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
