// The adapter of the daemon's command line: files and options in the order
// given, and faults named by file and line or by option.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "portbios/config/command_line.h"
#include "tests/support/temp_dir.h"

namespace portbios {
namespace config_command_line_test {
namespace {

using Kind = ConfigStepKind;

// Turns lists of command-line steps, made with Step, into a configuration through
// BuildAdapterConfig, and checks either the settings that come out or the whole error text. File
// steps read from the tables of FakeFiles through a reader callback, so the texts behind those
// steps never touch the disk. The steps are applied in list order and checked together as one
// adapter, which is why a row may need several of them to show one fault. The last two tests leave
// the builder aside: one passes raw bytes to PrintableText, the other lets ReadConfigFile loose on
// real files in a temporary folder.
ConfigStep Step(Kind kind, std::string option, std::string value, std::string key = {}) {
    return {.kind = kind,
            .option = std::move(option),
            .key = std::move(key),
            .value = std::move(value)};
}

// Files from a table instead of the disk.
class FakeFiles {
public:
    explicit FakeFiles(std::map<std::string, std::string> files) : files_(std::move(files)) {}
    // The callback holds a pointer to this object, not a copy of the table, so the FakeFiles must
    // outlive each use of its reader. The tests keep it in a named variable or in kFiles for that
    // reason.
    ConfigFileReader Reader() const {
        return [this](const std::string& path, std::string& error) -> std::optional<std::string> {
            const auto found = files_.find(path);
            if (found == files_.end()) {
                // The missing.conf row expects this wording at the end of its message, so the two
                // must change together.
                error = "No such file or directory";
                return std::nullopt;
            }
            return found->second;
        };
    }

private:
    std::map<std::string, std::string> files_;
};

const FakeFiles kFiles({
    {"two.conf",
     "[board]\nchannels = 2\nfirst_port = 0\n[board]\nchannels = 2\n[channel]\nrate = 1200\n"},
    {"bad.conf", "# a board\n[board]\nchannels = 2\n\n[channel]\nbaud = 9600\n"},
});

TEST(ConfigCommandLineTest, SettingsAddUpInTheOrderGiven) {
    // The channel settings come from three steps: the first gives 300 baud and odd parity, the
    // file then replaces the rate only, and the last step adds hardware flow without undoing
    // either.
    const BuiltConfig built = BuildAdapterConfig(
        {
            Step(Kind::Channel, "--channel", "rate=300,parity=odd"),
            Step(Kind::File, "--config", "two.conf"),  // rate 1200 over 300
            Step(Kind::Board, "--board", "type=3, channels=4,irq=0x0B"),
            Step(Kind::Adapter, "--cable", "0,4", "cable"),
            Step(Kind::Adapter, "--loopback", "5-7", "loopback"),
            Step(Kind::Adapter, "--bind", "1=/dev/ttyS0", "bind"),
            Step(Kind::Channel, "--channel", "hardware_flow=rts+cts"),
        },
        kFiles.Reader());
    ASSERT_TRUE(built.config.has_value()) << built.error;
    const AdapterConfig& config = *built.config;
    // Two boards come from the file and one from --board, which adds to them instead of replacing
    // them.
    ASSERT_EQ(config.boards.size(), 3u);
    EXPECT_EQ(config.boards[2].type, 3);
    EXPECT_EQ(config.boards[2].irq, 0x0B);
    // The new board names no first port, so it follows ports 0 to 3 of the file and covers 4 to 7.
    // The cable to port 4 and the plugs on 5 to 7 are valid only because of it.
    EXPECT_EQ(config.boards[2].first_port, 4);
    EXPECT_EQ(config.boards[2].channels, 4);
    ASSERT_EQ(config.cables.size(), 1u);
    EXPECT_EQ(config.loopback_plugs, (std::vector<std::uint16_t>{5, 6, 7}));
    ASSERT_EQ(config.bindings.size(), 1u);
    EXPECT_EQ(config.bindings[0].target.text, "/dev/ttyS0");
    // 1200 proves that the later file wins over the earlier option; odd parity below survives
    // because the file doesn't mention it.
    EXPECT_EQ(config.channel.line.rate_baud(), 1200u);
    EXPECT_EQ(config.channel.line.parity, Parity::Odd);
    EXPECT_EQ(config.channel.flow.hardware, 0x12);
}

// The daemon leaves its working folder: a relative path of the command
// line is taken from that folder, one in a file from the file's, before.
TEST(ConfigCommandLineTest, RelativePathsAreFixedWhereTheyWereMeant) {
    // The keys are the paths just as the steps give them. A builder that joined sub/rel.conf to
    // the working folder before calling the reader would find nothing here.
    const FakeFiles files({
        {"sub/rel.conf", "[adapter]\nserve = 6=pty:in-file\n[daemon]\ntrace = t.jsonl\n"},
        {"/etc/abs.conf", "[adapter]\nserve = 7=pty:in-etc\n"},
    });
    // The last argument stands for the working folder, so the expected paths don't depend on where
    // the test runs.
    const BuiltConfig built = BuildAdapterConfig(
        {
            Step(Kind::Adapter, "--serve", "4=pty:rel", "serve"),
            Step(Kind::Adapter, "--serve", "5=pty:/abs/link", "serve"),
            Step(Kind::Adapter, "--bind", "3=ttyX", "bind"),
            Step(Kind::Adapter, "--bind", "2=rfc2217://host:7000", "bind"),
            Step(Kind::File, "--config", "sub/rel.conf"),
            Step(Kind::File, "--config", "/etc/abs.conf"),
        },
        files.Reader(), "/home/u/work");
    ASSERT_TRUE(built.config.has_value()) << built.error;
    std::vector<std::string> links;
    for (const ServeConfig& served : built.config->served) {
        links.push_back(served.target.link);
        // The text of a target must follow its link when a relative path is made absolute, or
        // messages and later users of the text would name another path.
        EXPECT_EQ(served.target.text, "pty:" + served.target.link);
    }
    // The order is that of the steps. The file sub/rel.conf lies in /home/u/work/sub, so its
    // in-file lands there, while in-etc lands in /etc whatever the working folder is.
    EXPECT_EQ(links, (std::vector<std::string>{"/home/u/work/rel", "/abs/link",
                                               "/home/u/work/sub/in-file", "/etc/in-etc"}));
    ASSERT_EQ(built.config->bindings.size(), 2u);
    EXPECT_EQ(built.config->bindings[0].target.text, "/home/u/work/ttyX");
    // A network address is no path, so nothing is put in front of it, unlike the bare ttyX above.
    EXPECT_EQ(built.config->bindings[1].target.text, "rfc2217://host:7000");
    EXPECT_EQ(built.daemon.trace, "/home/u/work/sub/t.jsonl");
    // Something beside sub/rel.conf must have set this flag, since the same file on its own leaves
    // it false below.
    EXPECT_TRUE(built.took_working_folder);
    // A file's relative paths are the file's folder's, wherever it is read
    // from.
    const BuiltConfig from_file = BuildAdapterConfig({Step(Kind::File, "--config", "sub/rel.conf")},
                                                     files.Reader(), "/home/u/work");
    ASSERT_TRUE(from_file.config.has_value()) << from_file.error;
    EXPECT_FALSE(from_file.took_working_folder);
}

TEST(ConfigCommandLineTest, FaultsSayWhereTheyAre) {
    struct Row {
        std::vector<ConfigStep> steps;
        // Compared in full, so a change to any wording or prefix shows up here.
        const char* error;  // whole
    };
    // The prefix tells where a fault was found: file and line, the option, or "bad configuration"
    // for what only the finished adapter shows. A range served on a pty adds the port number to
    // the link, so 2-3 on /tmp/x/B gives B2 and B3, and port 4 on B3 collides with port 3. Links
    // are compared in a normal form but quoted as written, hence /tmp//x/./A in the message.
    const Row rows[] = {
        {{Step(Kind::File, "--config", "bad.conf")}, "bad.conf:6: unknown key 'baud'"},
        {{Step(Kind::File, "--config", "missing.conf")},
         "cannot read the configuration missing.conf: No such file or directory"},
        {{Step(Kind::Channel, "--channel", "rate=9600,baud=9600")},
         "--channel: unknown key 'baud'"},
        {{Step(Kind::Channel, "--channel", "rate")}, "--channel: expected KEY=VALUE, not 'rate'"},
        {{Step(Kind::Board, "--board", "type=2,irq=3")}, "--board: board 0 has no 'channels'"},
        {{Step(Kind::Board, "--board", "channels=4,window=0x10000")},
         "--board: bad value '0x10000' for 'window': expected a segment from 0 to 0xFFFF"},
        {{Step(Kind::Adapter, "--cable", "0", "cable")},
         "--cable: bad value '0' for 'cable': expected two port numbers, such as '0 1'"},
        // A later step's port is checked against the whole adapter.
        {{Step(Kind::Adapter, "--bind", "20=/dev/ttyS0", "bind")},
         "bad configuration: port 20 is bound but on no board"},
        {{Step(Kind::File, "--config", "two.conf"),
          Step(Kind::Adapter, "--bind", "1 /dev/x", "bind"),
          Step(Kind::Adapter, "--cable", "1 2", "cable")},
         "bad configuration: port 1 is bound to /dev/x and also cabled or plugged"},
        // One link names one pty, however the path is written.
        {{Step(Kind::Adapter, "--serve", "0=pty:/tmp/x/A", "serve"),
          Step(Kind::Adapter, "--serve", "1=pty:/tmp//x/./A", "serve")},
         "bad configuration: port 1 and port 0 are served on the same link /tmp//x/./A"},
        {{Step(Kind::Adapter, "--serve", "2-3=pty:/tmp/x/B", "serve"),
          Step(Kind::Adapter, "--serve", "4=pty:/tmp/x/B3", "serve")},
         "bad configuration: port 4 and port 3 are served on the same link /tmp/x/B3"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        const BuiltConfig built = BuildAdapterConfig(row.steps, kFiles.Reader());
        EXPECT_FALSE(built.config.has_value());
        EXPECT_EQ(built.error, row.error);
    }
}

}  // namespace
}  // namespace config_command_line_test
}  // namespace portbios

namespace portbios {
namespace config_command_line_test {
namespace {

TEST(ConfigCommandLineTest, FaultTextNeverDrivesTheTerminal) {
    struct Row {
        std::string_view text;
        std::string_view shown;
    };
    // Some literals are split before "31m" because a hex escape swallows every hex digit after it,
    // and \x9b31 would be read as one number too large for a char.
    const Row rows[] = {
        {"plain text, 9600 8N1", "plain text, 9600 8N1"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {"tab\there\r\n", "tab\\x09here\\x0d\\x0a"},
        {"\x7f", "\\x7f"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},  // UTF-8 stands
        {"\xc2\x9b"
         "31m",
         "\\xc2\\x9b31m"},  // a C1 control in UTF-8
        {"\x9b"
         "31m",
         "\\x9b31m"},                         // a C1 control raw
        {"\xc3", "\\xc3"},                    // a sequence cut short
        {"\xc0\xaf", "\\xc0\\xaf"},           // an overlong form
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
        {"\xe2\x82\xac", "\xe2\x82\xac"},     // the euro sign
    };
    for (const Row& row : rows) {
        // The row is named by its expected form, in which control bytes are already spelled out.
        EXPECT_EQ(PrintableText(row.text), row.shown) << row.shown;
    }
}

// What is not a small regular file is refused at once, never read for ever
// or waited on.
TEST(ConfigCommandLineTest, OnlyASmallRegularFileIsRead) {
    rig::TempDir dir;
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read.
    std::ofstream(dir.File("good.conf")) << "[board]\nchannels = 2\n";
    // Exactly the limit is still accepted and one byte more, in the next file, is refused.
    std::ofstream(dir.File("limit.conf")) << std::string(kMaxConfigFileBytes, '#');
    std::ofstream(dir.File("large.conf")) << std::string(kMaxConfigFileBytes + 1, '#');
    // Nobody opens this pipe for writing, so a plain blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(mkfifo(dir.File("fifo.conf").c_str(), 0600), 0);
    struct Row {
        std::string path;
        const char* error;  // nullptr: read
    };
    const Row rows[] = {
        {dir.File("good.conf"), nullptr},
        {dir.File("limit.conf"), nullptr},
        {dir.File("large.conf"), "larger than 1048576 bytes"},
        {dir.Path(), "a folder, not a file"},
        {dir.File("fifo.conf"), "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {dir.File("missing.conf"), "No such file or directory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        std::string error;
        const std::optional<std::string> text = ReadConfigFile(row.path, error);
        if (row.error == nullptr) {
            EXPECT_TRUE(text.has_value()) << error;
        } else {
            // A refusal must leave the result empty as well as fill in the error.
            EXPECT_FALSE(text.has_value());
            EXPECT_EQ(error, row.error);
        }
    }
}

}  // namespace
}  // namespace config_command_line_test
}  // namespace portbios
