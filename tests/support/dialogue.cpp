/*
 * Runs a program on the slave side of a pty while a reader thread takes in what it writes and the
 * test's thread waits, types and collects the exit. ReadLoop polls for bytes and ReadInto stores
 * them, feeds the screen model and sends the model's answers back to the program. The output, the
 * screen and the closed flags are shared under mutex_, with changed_ waking the waits, and writes
 * to the master are serialized by write_mutex_. The pid and exit state have no lock: the reader
 * does not touch them, so they belong to the thread that drives the object.
 */
#include "tests/support/dialogue.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/key_symbols.h"
#include "tests/support/text.h"

namespace rig {
namespace {

using Clock = std::chrono::steady_clock;

// A write may take only part of the bytes, so each round goes on where the last one stopped. An
// interrupted write is tried again; any other error, or a write of 0 bytes, gives false with the
// earlier bytes already sent.
bool WriteAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

Dialogue::Dialogue(const std::string& program, const RunOptions& options)
    : program_(program),
      pty_(TerminalPty(options.screen_rows, ScreenModel::kDefaultColumns)),
      screen_(options.screen_rows) {
    int stderr_write = -1;
    // On this and the other early returns pid_ stays -1, which makes WaitFor, Type and WaitExit
    // fail with start_error_ instead of waiting.
    if (pipe2(stop_fds_, O_CLOEXEC) != 0) {
        start_error_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    if (!pty_.ok()) {
        start_error_ = pty_.error();
        return;
    }
    if (options.separate_stderr) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            start_error_ = std::string("pipe: ") + std::strerror(errno);
            return;
        }
        stderr_fd_ = fds[0];
        stderr_write = fds[1];
        // The flag starts out true, so that without a separate pipe ReadLoop and WaitExit depend
        // on the terminal alone. No lock is needed here, as the reader has not started.
        stderr_closed_ = false;
    }

    SpawnRequest launch;
    launch.path = ProgramPath(program);
    launch.args = options.args;
    launch.env = ProgramEnvironment(options);
    launch.controlling_tty_fd = pty_.slave();
    launch.stderr_fd = stderr_write;
    std::optional<pid_t> pid = Spawn(launch, start_error_);
    // The child holds the slave now (Spawn returns after its exec), so the
    // master reports the end only when the program and all it left behind
    // have closed it.
    pty_.CloseSlave();
    // As with the slave, the parent's copy must go, or the pipe would never end and WaitExit would
    // run out of time.
    if (stderr_write >= 0) close(stderr_write);
    if (!pid) return;
    pid_ = *pid;
    reader_ = std::thread([this] { ReadLoop(); });
}

Dialogue::~Dialogue() {
    if (pid_ > 0 && !reaped_) StopChild(pid_);
    if (reader_.joinable()) {
        // The reader may sit in a poll without a timeout, for instance when a process left behind
        // still holds the terminal. This byte wakes it, and it must be joined before the
        // descriptors it polls are closed.
        char stop = 1;
        ssize_t ignored = write(stop_fds_[1], &stop, 1);
        (void)ignored;
        reader_.join();
    }
    for (int fd : {stderr_fd_, stop_fds_[0], stop_fds_[1]}) {
        if (fd >= 0) close(fd);
    }
}

void Dialogue::ReadLoop() {
    while (true) {
        // poll passes over a negative descriptor, so a source that has closed stays at -1; polled
        // again, it would report its hangup at once and the loop would spin.
        pollfd fds[3] = {{stop_fds_[0], POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
        {
            std::lock_guard lock(mutex_);
            if (master_closed_ && stderr_closed_) return;
            if (!master_closed_) fds[1].fd = pty_.master();
            if (!stderr_closed_) fds[2].fd = stderr_fd_;
        }
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents != 0) return;
        // Any event leads to a read, not only POLLIN: a hangup may come with bytes still to fetch,
        // and the read is what tells bytes from the end.
        if (fds[1].revents != 0 && !ReadInto(pty_.master(), output_, true)) {
            std::lock_guard lock(mutex_);
            master_closed_ = true;
            changed_.notify_all();
        }
        if (fds[2].revents != 0 && !ReadInto(stderr_fd_, stderr_, false)) {
            std::lock_guard lock(mutex_);
            stderr_closed_ = true;
            changed_.notify_all();
        }
    }
}

bool Dialogue::ReadInto(int fd, std::string& sink, bool feed_screen) {
    char chunk[4096];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return false;  // EIO on the master: every holder of the slave has gone
    std::string answers;
    {
        std::lock_guard lock(mutex_);
        sink.append(chunk, static_cast<std::size_t>(n));
        if (feed_screen) answers = screen_.Feed({chunk, static_cast<std::size_t>(n)});
    }
    changed_.notify_all();
    // Sent after mutex_ is released, because a write to the terminal can block and would then hold
    // up every call that reads the output.
    if (!answers.empty()) {
        std::lock_guard lock(write_mutex_);
        WriteAll(pty_.master(), answers);
    }
    return true;
}

// Takes the text from screen_ directly: the ScreenText of this class would lock mutex_, which the
// caller already holds.
std::string Dialogue::Describe() const {
    std::string text = program_ + " wrote so far: \"" + Printable(output_) + "\"";
    if (!stderr_.empty()) text += "\nand on standard error: \"" + Printable(stderr_) + "\"";
    text += "\nscreen:\n" + screen_.ScreenText();
    return text;
}

testing::AssertionResult Dialogue::WaitFor(std::string_view text, int timeout_ms) {
    if (pid_ < 0) return testing::AssertionFailure() << program_ << ": " << start_error_;
    std::unique_lock lock(mutex_);
    std::size_t found = std::string::npos;
    bool done = changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        // The text is looked for before the closed flag counts, so a program that writes it and
        // ends at once still passes.
        found = output_.find(text, search_from_);
        return found != std::string::npos || master_closed_;
    });
    if (found != std::string::npos) {
        // With "Key? Key? " written, the first wait for "Key? " finds it at 0 and moves the start
        // to 5, and the second finds it at 5 and moves it to 10. A failed wait leaves the start
        // where it was.
        search_from_ = found + text.size();
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << (done ? "the program closed its terminal"
                                                : "waited " + std::to_string(timeout_ms) + " ms")
                                       << " without writing \"" << Printable(text) << "\"\n"
                                       << Describe();
}

testing::AssertionResult Dialogue::Type(std::string_view keys) {
    if (pid_ < 0) return testing::AssertionFailure() << program_ << ": " << start_error_;
    std::optional<std::string> bytes = KeyBytes(keys);
    if (!bytes) return testing::AssertionFailure() << "unknown key symbol in \"" << keys << "\"";
    std::lock_guard lock(write_mutex_);
    if (!WriteAll(pty_.master(), *bytes)) {
        return testing::AssertionFailure()
               << "cannot type \"" << keys << "\": " << std::strerror(errno);
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult Dialogue::Answer(std::string_view prompt, std::string_view keys) {
    testing::AssertionResult seen = WaitFor(prompt);
    if (!seen) return seen;
    return Type(keys);
}

testing::AssertionResult Dialogue::WaitExit(int timeout_ms) {
    if (pid_ < 0) return testing::AssertionFailure() << program_ << ": " << start_error_;
    // One deadline serves both waits: if the program takes 4000 of 10000 ms to end, about 6000 are
    // left for its output.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    if (!reaped_) {
        std::optional<int> status = WaitForChild(pid_, timeout_ms);
        if (!status) {
            // The status is kept although the wait has failed, so that ExitCode and TermSignal can
            // answer and the destructor does not stop the same pid again.
            wait_status_ = StopChild(pid_, 0);
            reaped_ = true;
            std::lock_guard lock(mutex_);
            return testing::AssertionFailure()
                   << program_ << " did not end within " << timeout_ms << " ms\n"
                   << Describe();
        }
        wait_status_ = *status;
        reaped_ = true;
    }
    // The rest of its output is still on its way through the pty.
    std::unique_lock lock(mutex_);
    bool drained = changed_.wait_for(lock, std::chrono::milliseconds(MillisecondsLeft(deadline)),
                                     [&] { return master_closed_ && stderr_closed_; });
    if (!drained) {
        return testing::AssertionFailure()
               << program_ << " ended but its terminal is still held open by another process\n"
               << Describe();
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult Dialogue::WaitCleanExit(int timeout_ms) {
    testing::AssertionResult ended = WaitExit(timeout_ms);
    if (!ended) return ended;
    const std::optional<int> code = ExitCode();
    // An empty optional differs from 0 as well, so a program ended by a signal fails here, shown
    // as status -1.
    if (code != 0) {
        std::lock_guard lock(mutex_);
        return testing::AssertionFailure()
               << program_ << " ended with status " << code.value_or(-1) << "\n"
               << Describe();
    }
    return testing::AssertionSuccess();
}

std::string Dialogue::Output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

std::string Dialogue::Stderr() const {
    std::lock_guard lock(mutex_);
    return stderr_;
}

std::string Dialogue::ScreenText() const {
    std::lock_guard lock(mutex_);
    return screen_.ScreenText();
}

std::string Dialogue::Row(int row) const {
    std::lock_guard lock(mutex_);
    return screen_.Row(row);
}

int Dialogue::CursorRow() const {
    std::lock_guard lock(mutex_);
    return screen_.CursorRow();
}

int Dialogue::CursorColumn() const {
    std::lock_guard lock(mutex_);
    return screen_.CursorColumn();
}

std::optional<int> Dialogue::ExitCode() const {
    // reaped_ has to be checked first: wait_status_ starts at 0, which would read as a clean exit
    // with code 0.
    if (!reaped_ || !WIFEXITED(wait_status_)) return std::nullopt;
    return WEXITSTATUS(wait_status_);
}

std::optional<int> Dialogue::TermSignal() const {
    if (!reaped_ || !WIFSIGNALED(wait_status_)) return std::nullopt;
    return WTERMSIG(wait_status_);
}

}  // namespace rig
