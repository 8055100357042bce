// The daemon's configuration end to end: a fault stops the start with one
// line that says where it is, and a sound configuration, in a file or as
// options, is the adapter the programs find.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "portbios/wire/protocol.h"
#include "tests/support/daemon.h"
#include "tests/support/piped_run.h"
#include "tests/support/port_bios_client.h"
#include "tests/support/program_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"

namespace config_daemon_test {
namespace {

namespace wire = portbios::wire;

// An existing file is replaced, and binary mode writes control bytes as given.
void WriteFile(const std::string& path, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is on file before a
    // daemon starts to read it.
    std::ofstream(path, std::ios::binary) << text;
}

// {DIR} in an argument or a message stands for the test's folder.
std::string InDir(std::string text, const rig::TempDir& dir) {
    // Each search starts again from the front, so the folder's path must not itself hold the mark,
    // or the loop would not end. Text without the mark comes back unchanged.
    for (std::size_t at; (at = text.find("{DIR}")) != std::string::npos;) {
        text.replace(at, 5, dir.Path());
    }
    return text;
}

TEST(ConfigDaemon, AFaultStopsTheStartAndSaysWhere) {
    struct Row {
        std::vector<std::string> args;
        int exit_code;
        const char* message;  // the whole of standard error
    };
    const Row rows[] = {
        {{"--config", "{DIR}/bad.conf"}, 2, "portbiosd: {DIR}/bad.conf:3: unknown key 'baud'\n"},
        {{"--config", "{DIR}/missing.conf"},
         2,
         "portbiosd: cannot read the configuration {DIR}/missing.conf: No such file or "
         "directory\n"},
        {{"--config", "{DIR}"},
         2,
         "portbiosd: cannot read the configuration {DIR}: a folder, not a file\n"},
        {{"--config", "/dev/zero"},
         2,
         "portbiosd: cannot read the configuration /dev/zero: not a regular file\n"},
        {{"--config", "{DIR}/large.conf"},
         2,
         "portbiosd: cannot read the configuration {DIR}/large.conf: larger than 1048576 "
         "bytes\n"},
        // What the file says reaches the terminal as text, never as controls.
        {{"--config", "{DIR}/hostile.conf"},
         2,
         "portbiosd: {DIR}/hostile.conf:2: unknown key '\\x1b]0;owned\\x07\\x1b[2J'\n"},
        {{"--channel", "parity=mark"},
         2,
         "portbiosd: --channel: bad value 'mark' for 'parity': expected none, odd or even\n"},
        {{"--config", "{DIR}/good.conf", "--cable=3,7"},
         2,
         "portbiosd: bad configuration: port 7 is on no board\n"},
        {{"--bind", "3={DIR}/no-such-tty"}, 1, nullptr},
        // A target that is no place at all is a bad command line, or a bad
        // line of the file.
        {{"--bind", "3=telnet://127.0.0.1:23"},
         2,
         "portbiosd: --bind: bad value '3=telnet://127.0.0.1:23' for 'bind': expected a port and "
         "a device, such as '3=/dev/ttyUSB0'\n"},
        {{"--serve", "0=rfc2217://127.0.0.1:70000"},
         2,
         "portbiosd: --serve: bad value '0=rfc2217://127.0.0.1:70000' for 'serve': expected a "
         "port or a range and where to serve it, such as '0=rfc2217://127.0.0.1:7000', "
         "'0-15=rfc2217://:7000' or '2=pty:/tmp/ttyPB2'\n"},
        {{"--config", "{DIR}/serve.conf"},
         2,
         "portbiosd: {DIR}/serve.conf:2: bad value '0 pty:' for 'serve': expected a port or a "
         "range and where to serve it, such as '0=rfc2217://127.0.0.1:7000', "
         "'0-15=rfc2217://:7000' or '2=pty:/tmp/ttyPB2'\n"},
        {{"--trace", "{DIR}/no-such-folder/trace.jsonl"},
         1,
         "portbiosd: cannot open the trace {DIR}/no-such-folder/trace.jsonl: No such file or "
         "directory\n"},
    };
    rig::TempDir dir;
    WriteFile(dir.File("bad.conf"), "# rates\n[channel]\nbaud = 9600\n");
    WriteFile(dir.File("good.conf"), "[board]\nchannels = 4\n");
    WriteFile(dir.File("serve.conf"), "[adapter]\nserve = 0 pty:\n");
    WriteFile(dir.File("large.conf"), "# " + std::string(1024 * 1024, 'x') + "\n");
    WriteFile(dir.File("hostile.conf"), "[channel]\n\x1b]0;owned\x07\x1b[2J = 1\n");
    for (const Row& row : rows) {
        rig::RunOptions options;
        options.args = {"--foreground", "--socket", dir.File("portbiosd.sock")};
        for (const std::string& arg : row.args) options.args.push_back(InDir(arg, dir));
        SCOPED_TRACE(options.args.back());
        rig::PipedResult result;
        ASSERT_TRUE(rig::RunPiped(rig::DaemonPath(), "", options, result));
        EXPECT_EQ(result.exit_code, row.exit_code) << result.err;
        if (row.message != nullptr) {
            EXPECT_EQ(result.err, InDir(row.message, dir));
        } else {
            // The device's own words are its helper's; the line names the
            // port and the target.
            EXPECT_NE(result.err.find("port 3"), std::string::npos) << result.err;
            EXPECT_NE(result.err.find(dir.File("no-such-tty")), std::string::npos) << result.err;
        }
        EXPECT_EQ(result.err.find("ready"), std::string::npos) << result.err;
    }
}

// Registers not given keep the defaults of CpuRegisters. Callers assert the result before they
// read through it.
std::optional<wire::CpuRegisters> Call(rig::PortBiosClient& client, std::uint16_t ax,
                                       std::uint16_t dx, std::uint16_t bx = 0) {
    wire::CpuRegisters regs;
    regs.ax = ax;
    regs.bx = bx;
    regs.dx = dx;
    return client.Call(regs);
}

// One adapter is described twice, first as a file and then as options, and the same checks must
// hold for both.
TEST(ConfigDaemon, TheConfiguredAdapterIsTheOneTheProgramsFind) {
    rig::TempDir dir;
    WriteFile(dir.File("adapter.conf"),
              "# two small boards, one cable across them\n"
              "[board]\n"
              "type = 2\n"
              "irq = 0x0A\n"
              "window = 0xC800\n"
              "io_port = 0x2A0\n"
              "channels = 4\n"
              "first_port = 20\n"
              "[board]\n"
              "channels = 2\n"
              "[adapter]\n"
              "cable = 20 24\n"
              "[channel]\n"
              "rate = 19200\n"
              "parity = even\n");
    // A section becomes an option with its keys joined by commas, and each further board option
    // adds a board, in order.
    const std::vector<std::vector<std::string>> ways = {
        {"--config", dir.File("adapter.conf")},
        {"--board", "type=2,irq=0x0A,window=0xC800,io_port=0x2A0,channels=4,first_port=20",
         "--board=channels=2", "--cable", "20,24", "--channel", "rate=19200,parity=even"},
    };
    for (const std::vector<std::string>& args : ways) {
        SCOPED_TRACE(args.front());
        // A new daemon for each way, so the DTR dropped at the end of the first pass cannot show
        // in the second.
        rig::Daemon daemon(args);
        ASSERT_TRUE(daemon.Ready());

        rig::PipedResult summary;
        ASSERT_TRUE(rig::RunPiped("svc0601", "20\n", daemon.ProgramOptions(), summary));
        // Six channels are 4 + 2, and port 20 shows as hex 0014. The typed 20 is not in the output
        // because input comes from a pipe.
        EXPECT_EQ(summary.out,
                  "\nEnter DX : \nChannels : 0006 \nVersion  : 0100 \nBoards   : 0002 "
                  "\nDX Low   : 0014 ");

        rig::PortBiosClient client(daemon.SocketPath());
        // Board 0 as configured; port 0 is on no board now.
        const auto board = Call(client, 0x0602, 20, 0);
        ASSERT_TRUE(board);
        // AH is the interrupt, 0x0A, and AL the board type, 2.
        EXPECT_EQ(board->ax, 0x0A02);
        EXPECT_EQ(board->bx, 0xC800);
        EXPECT_EQ(board->dx, 0x02A0);
        EXPECT_EQ(board->si, 20);
        const auto no_port = Call(client, 0x0300, 0);
        ASSERT_TRUE(no_port);
        EXPECT_EQ(no_port->ax >> 8, 0xFF);
        // Every channel starts at 19200 baud (index 8), even parity (2).
        const auto line = Call(client, 0x0C00, 25);
        ASSERT_TRUE(line);
        // Port 25 is the second board's last: without a first_port of its own that board follows
        // on at 20 + 4 = 24.
        EXPECT_EQ(line->cx & 0xFF, 8);
        EXPECT_EQ(line->bx >> 8, 2);
        // The cable joins the boards: DTR on one end is DSR on the other.
        const auto drop = Call(client, 0x0501, 20, 0x0002);  // DTR off, RTS on
        ASSERT_TRUE(drop);
        // Read only after the change on port 20, since it is the other end's lines that are
        // checked.
        const auto status = Call(client, 0x0300, 24);
        ASSERT_TRUE(status);
        // The mask keeps DCD 0x80, DSR 0x20 and CTS 0x10 and leaves out ring, 0x40. RTS still on
        // at port 20 gives the one bit expected, 0x10.
        EXPECT_EQ(status->ax & 0xB0, 0x10) << "CTS on, DSR and DCD off";
        EXPECT_TRUE(daemon.Stop()) << daemon.Log();
    }
}

}  // namespace
}  // namespace config_daemon_test
