/*
 * Runs a program with its output piped back, so that a test can read its lines, signal it and
 * collect its exit code, and starts a virtual X display on top of that. Line reading, waiting and
 * error text all draw on one pump, which moves bytes from both pipes into two buffers. A
 * descriptor of -1 marks a pipe that has ended, and a set code_ marks a program already reaped,
 * whose pid must no longer be signalled.
 */
#include "support/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "support/testutil.h"

Child::Child(const std::string &program, const std::vector<std::string> &args,
             const std::map<std::string, std::string> &env) {
    Spawned sp = spawnPiped(program, args, env);
    if (sp.error != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(sp.error));
    pid_ = sp.pid;
    out_ = sp.out;
    err_ = sp.err;
}

Child::~Child() {
    if (pid_ > 0 && !code_) {
        ::kill(pid_, SIGKILL);
        // Reaps the killed program, so that no zombie is left behind.
        wait(10000);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
}

void Child::pump(int timeoutMs) {
    // poll skips a negative descriptor, so a pipe that has ended needs no special case here.
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (::poll(fds, 2, timeoutMs) <= 0) return;
    char buf[8192];
    int *fdp[2] = {&out_, &err_};
    std::string *sinks[2] = {&outBuf_, &errBuf_};
    for (int i = 0; i < 2; ++i) {
        // A hang-up is read too: bytes may still be waiting, and only a read of 0 marks the end.
        if (*fdp[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::read(*fdp[i], buf, sizeof buf);
        if (n > 0) {
            sinks[i]->append(buf, size_t(n));
        } else if (n == 0 || errno != EINTR) {
            ::close(*fdp[i]);
            *fdp[i] = -1;
        }
    }
}

static int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::optional<std::string> Child::readLine(int timeoutMs) {
    int64_t until = nowMs() + timeoutMs;
    while (true) {
        // The buffer is searched before the time is checked, so a line already received is
        // returned even with a timeout of 0.
        if (auto nl = outBuf_.find('\n'); nl != std::string::npos) {
            std::string line = outBuf_.substr(0, nl);
            outBuf_.erase(0, nl + 1);
            return line;
        }
        int64_t left = until - nowMs();
        if (left <= 0 || (out_ < 0 && err_ < 0)) return std::nullopt;
        if (out_ < 0) return std::nullopt;
        pump(int(std::min<int64_t>(left, 200)));
    }
}

std::optional<int> Child::wait(int timeoutMs) {
    if (code_) return code_;
    int64_t until = nowMs() + timeoutMs;
    while (true) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // A program killed by SIGKILL (9) gives 128 + 9 = 137.
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // Output written just before the exit may still be in the pipes.
            while (out_ >= 0 || err_ >= 0)
                pump(200);
            return code_;
        }
        if (nowMs() >= until) return std::nullopt;
        // The pipes are emptied while waiting, since a program blocked on a full pipe would never
        // exit.
        if (out_ >= 0 || err_ >= 0)
            pump(50);
        else
            ::usleep(20000);
    }
}

void Child::signal(int sig) {
    if (pid_ > 0 && !code_) ::kill(pid_, sig);
}

std::string Child::errText() {
    pump(0);
    return errBuf_;
}

VirtualDisplay::VirtualDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) {
        why_ = "pipe failed";
        return;
    }
    // Xvfb writes the display number it chose to the descriptor given with -displayfd.
    std::string fd = std::to_string(fds[1]);
    try {
        xvfb_.emplace("Xvfb", std::vector<std::string>{"-displayfd", fd, "-screen", "0", "1280x800x24",
                                                       "-nolisten", "tcp"});
    } catch (const std::exception &e) {
        ::close(fds[0]);
        ::close(fds[1]);
        why_ = e.what();
        return;
    }
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    int64_t until = nowMs() + 15000;
    while (nowMs() < until && ::poll(&p, 1, 200) >= 0) {
        if (!(p.revents & (POLLIN | POLLHUP))) continue;
        char c;
        ssize_t n = ::read(fds[0], &c, 1);
        // End of file means Xvfb went away without a full line; it can show only because our own
        // write end is closed above.
        if (n <= 0 || c == '\n') break;
        number += c;
    }
    ::close(fds[0]);
    if (number.empty()) {
        why_ = "Xvfb did not start: " + xvfb_->errText();
        // Must follow errText(), which needs the Child that this destroys.
        xvfb_.reset();
        return;
    }
    name_ = ":" + number;
}

VirtualDisplay::~VirtualDisplay() {
    if (xvfb_) {
        // SIGTERM lets Xvfb remove its lock file and socket; if it outlasts the wait, Child's
        // destructor kills it.
        xvfb_->signal(SIGTERM);
        xvfb_->wait(5000);
    }
}

std::string launcherExePath() {
    return MRF_LAUNCHER_EXE_PATH;
}
