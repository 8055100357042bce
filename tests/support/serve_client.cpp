/*
 * Drives a pyserial client in a Python child process through two pipes: a command line goes to its
 * standard input and an answer line comes back on its standard output. Ask is Send followed by
 * Answer, and pending_ holds output read but not yet returned. Nothing ties an answer to its
 * command but the order, so answers have to be taken in the order the commands were sent, one for
 * each. When the child could not be started, both steps fail at once.
 */
#include "tests/support/serve_client.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>


#include "tests/support/process.h"

namespace rig {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

// An exception becomes an "error" line with its newlines replaced, so that it stays one answer; a
// command before `open` ends that way too. A blank line gets no answer. `read` asks for at least
// one byte, to wait for the first, and for no more than are still wanted. Bytes 41 42 arriving in
// one piece give "4142 0.000000", and nothing within the limit gives "- 0.000000".
constexpr const char* kScript = R"PY(
import sys, time
import serial
port = None
def say(*words):
    print(*words, flush=True)
for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    command = words[0]
    try:
        if command == 'open':
            port = serial.serial_for_url(sys.argv[1], baudrate=int(words[1]),
                                         bytesize=int(words[2]), parity=words[3],
                                         stopbits=int(words[4]), timeout=0.05)
            say('ok')
        elif command == 'write':
            port.write(bytes.fromhex(words[1]))
            port.flush()
            say('ok')
        elif command == 'read':
            want = int(words[1])
            limit = time.monotonic() + float(words[2])
            got = b''
            first = last = None
            while len(got) < want and time.monotonic() < limit:
                piece = port.read(max(1, min(want - len(got), port.in_waiting)))
                if piece:
                    last = time.monotonic()
                    if first is None:
                        first = last
                    got += piece
            say(got.hex() or '-', '%.6f' % ((last - first) if first is not None else 0.0))
        elif command == 'dtr':
            port.dtr = words[1] == '1'
            say('ok')
        elif command == 'rts':
            port.rts = words[1] == '1'
            say('ok')
        elif command == 'break':
            port.send_break(0.05)
            say('ok')
        elif command == 'lines':
            say(int(port.cts), int(port.dsr), int(port.cd), int(port.ri))
        elif command == 'linestate':
            say(port._linestate)
            port._linestate = 0
        elif command == 'close':
            port.close()
            say('ok')
        else:
            say('error unknown command')
    except Exception as error:
        say('error', repr(error).replace('\n', ' '))
)PY";

}  // namespace

std::uint16_t FreeTcpPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // Closing gives the port up again, so nothing reserves it: the caller should bind it soon,
    // before another process takes it.
    close(fd);
    return ntohs(address.sin_port);
}

bool PySerial::Available() {
    if (access(kPython, X_OK) != 0) return false;
    // Only the system package's folder is looked at; a pyserial installed elsewhere counts as
    // absent.
    return access("/usr/lib/python3/dist-packages/serial/rfc2217.py", R_OK) == 0;
}

PySerial::PySerial(const std::string& url) {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    // Close-on-exec keeps the test's ends out of child processes: a copy of the write end held by
    // one would keep the script from ever seeing its input end.
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    to_ = in[1];
    from_ = out[0];
    SpawnRequest launch;
    launch.path = kPython;
    launch.args = {"-u", "-c", kScript, url};
    launch.env = {"PATH=/usr/bin:/bin", "PYTHONDONTWRITEBYTECODE=1"};
    launch.stdin_fd = in[0];
    launch.stdout_fd = out[1];
    std::string error;
    if (const std::optional<pid_t> pid = Spawn(launch, error)) pid_ = *pid;
    // The child has its own copies. Were out[1] left open here, Answer would not see the end of
    // the output when the script dies, and would wait out its bound.
    close(in[0]);
    close(out[1]);
}

PySerial::~PySerial() {
    // The output pipe is closed last, so that the script can still print while it finishes; one
    // that does not end in time is stopped.
    if (to_ >= 0) close(to_);  // its input ends: the script ends
    if (pid_ > 0 && !WaitForChild(pid_, kWaitBoundMs)) StopChild(pid_);
    if (from_ >= 0) close(from_);
}

std::optional<std::string> PySerial::Ask(const std::string& command,
                                         std::chrono::milliseconds bound) {
    if (!Send(command)) return std::nullopt;
    return Answer(bound);
}

bool PySerial::Send(const std::string& command) {
    if (pid_ <= 0) return false;
    // The newline ends the command, so `command` must hold none itself: it would count as two
    // commands and bring two answers.
    const std::string line = command + "\n";
    return write(to_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

std::optional<std::string> PySerial::Answer(std::chrono::milliseconds bound) {
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        // One read may bring several lines, so pending_ is searched before waiting: from
        // "ok\nok\n" this call returns the first "ok" and leaves "ok\n" for the next. A line
        // already here is returned even with a bound of zero.
        const std::size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string answer = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return answer;
        }
        pollfd entry{from_, POLLIN, 0};
        const int left = MillisecondsLeft(deadline);
        // The time left is tested first because poll takes a negative timeout as no limit. On a
        // timeout a partial line stays in pending_ for the next call.
        if (left <= 0 || poll(&entry, 1, left) <= 0) return std::nullopt;
        char chunk[4096];
        const ssize_t got = read(from_, chunk, sizeof chunk);
        if (got <= 0) return std::nullopt;
        pending_.append(chunk, static_cast<std::size_t>(got));
    }
}

}  // namespace rig
