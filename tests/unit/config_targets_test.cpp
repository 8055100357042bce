// Where a port is bound or served, parsed once when the configuration is
// read: what each kind of target holds, and the malformed and hostile ones
// refused there, with the message of any bad value.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "portbios/config/command_line.h"
#include "portbios/config/targets.h"

namespace portbios {
namespace config_targets_test {
namespace {

// Runs tables of target texts through ParseDeviceTarget, for what a port is bound to, and
// ParseServeTarget, for where a port is served, and checks the parsed parts or the refusal. Both
// tables mix sound texts with cut, misspelt and hostile ones. A last test passes bad targets
// through BuildAdapterConfig, to show that the refusal comes back as an error of the option with
// the expected form spelled out.
struct DeviceRow {
    std::string text;
    std::optional<DeviceTarget::Kind> kind;  // nullopt: refused
    std::string host;
    std::uint16_t tcp_port;
};

TEST(ConfigTargets, ABindingIsATtyOrADeviceServersPort) {
    // A device server needs both a host and a TCP port from 1 to 65535, in digits only, so 0,
    // 70000, +22 and a trailing blank are refused. The brackets of an IPv6 address are removed but
    // its zone stays, giving fe80::1%eth0. The length 13 counts the ten characters of /dev/ttyS0,
    // the NUL and the two after it; without it the string would end at the NUL and be a good path.
    const DeviceRow rows[] = {
        {"/dev/ttyUSB0", DeviceTarget::Kind::Tty, "", 0},
        {"rfc2217://host:2217", DeviceTarget::Kind::Network, "host", 2217},
        {"rfc2217://[fe80::1%eth0]:7000", DeviceTarget::Kind::Network, "fe80::1%eth0", 7000},
        {"", std::nullopt, "", 0},
        {"rfc2217://", std::nullopt, "", 0},
        {"telnet://127.0.0.1:23", std::nullopt, "", 0},
        {"rfc2217://127.0.0.1", std::nullopt, "", 0},
        {"rfc2217://127.0.0.1:70000", std::nullopt, "", 0},
        {"rfc2217://host:0", std::nullopt, "", 0},
        {"rfc2217://[::1]", std::nullopt, "", 0},
        {"rfc2217://host:+22", std::nullopt, "", 0},
        {"rfc2217://host:2217 ", std::nullopt, "", 0},
        {"rfc2217://host:123456", std::nullopt, "", 0},
        {"rfc2217://user@host:2217", std::nullopt, "", 0},
        {"rfc2217://host/x:2217", std::nullopt, "", 0},
        {"rfc2217://ho\x1b[2Jst:2217", std::nullopt, "", 0},
        {"rfc2217://[::1\x07]:2217", std::nullopt, "", 0},
        // A NUL would end the path the system is given early: another file.
        {std::string("/dev/ttyS0\0/x", 13), std::nullopt, "", 0},
    };
    for (const DeviceRow& row : rows) {
        SCOPED_TRACE(row.text);
        const std::optional<DeviceTarget> parsed = ParseDeviceTarget(row.text);
        // This must stop the test on a mismatch, as the checks below read the parsed target and
        // the row's kind.
        ASSERT_EQ(parsed.has_value(), row.kind.has_value());
        if (!parsed) continue;
        EXPECT_EQ(parsed->kind, *row.kind);
        EXPECT_EQ(parsed->text, row.text);
        // For a tty the server part is expected to stay at an empty host and port 0.
        EXPECT_EQ(parsed->server.host, row.host);
        EXPECT_EQ(parsed->server.tcp_port, row.tcp_port);
    }
}

// The third field holds the host of a network target or the link of a pty, and the test picks
// which by the kind.
struct ServeRow {
    std::string text;
    std::optional<ServeTarget::Kind> kind;  // nullopt: refused
    std::string host_or_link;
    std::uint16_t tcp_port;
};

TEST(ConfigTargets, AServedPortIsATcpPortOrAPtysLink) {
    const ServeRow rows[] = {
        {"pty:/tmp/ttyPB2", ServeTarget::Kind::Pty, "/tmp/ttyPB2", 0},
        {"rfc2217://:7000", ServeTarget::Kind::Network, "127.0.0.1", 7000},
        {"rfc2217://[::1]:0", ServeTarget::Kind::Network, "::1", 0},
        {"tcp://:7001", ServeTarget::Kind::Raw, "127.0.0.1", 7001},
        {"tcp://[::1]:0", ServeTarget::Kind::Raw, "::1", 0},
        {"tcp://host", std::nullopt, "", 0},
        {"TCP://:7001", std::nullopt, "", 0},
        {"pty:", std::nullopt, "", 0},
        {"", std::nullopt, "", 0},
        {"/dev/ttyS0", std::nullopt, "", 0},
        {"PTY:/tmp/x", std::nullopt, "", 0},
        {"rfc2217://0.0.0.0:7000;reboot", std::nullopt, "", 0},
        {"rfc2217://\x1b]0;owned\x07:7000", std::nullopt, "", 0},
        {std::string("pty:/tmp/a\0b", 12), std::nullopt, "", 0},
    };
    for (const ServeRow& row : rows) {
        SCOPED_TRACE(row.text);
        const std::optional<ServeTarget> parsed = ParseServeTarget(row.text);
        ASSERT_EQ(parsed.has_value(), row.kind.has_value());
        if (!parsed) continue;
        EXPECT_EQ(parsed->kind, *row.kind);
        EXPECT_EQ(parsed->text, row.text);
        // A pty has no address to compare and a network target no link, so only the part that
        // belongs to the kind is checked.
        if (parsed->kind == ServeTarget::Kind::Pty) {
            EXPECT_EQ(parsed->link, row.host_or_link);
        } else {
            EXPECT_EQ(parsed->listen.host, row.host_or_link);
            EXPECT_EQ(parsed->listen.tcp_port, row.tcp_port);
        }
    }
}

// A target that names nothing that could be had stops the configuration,
// before any device is opened or port listened on.
TEST(ConfigTargets, ABadTargetIsABadValueOfItsOption) {
    struct Row {
        ConfigStep step;
        const char* error;
    };
    // The first value lacks a TCP port and the second has an unknown scheme. The third is refused
    // for its range: port 0 is fine for a single served port, but not for 0-1.
    const Row rows[] = {
        {{.kind = ConfigStepKind::Adapter,
          .option = "--bind",
          .key = "bind",
          .value = "3=rfc2217://host"},
         "--bind: bad value '3=rfc2217://host' for 'bind': expected a port and a device, such as "
         "'3=/dev/ttyUSB0'"},
        {{.kind = ConfigStepKind::Adapter,
          .option = "--serve",
          .key = "serve",
          .value = "0=udp://127.0.0.1:7000"},
         "--serve: bad value '0=udp://127.0.0.1:7000' for 'serve': expected a port or a range and "
         "where to serve it, such as '0=rfc2217://127.0.0.1:7000', '0-15=rfc2217://:7000' or "
         "'2=pty:/tmp/ttyPB2'"},
        {{.kind = ConfigStepKind::Adapter,
          .option = "--serve",
          .key = "serve",
          .value = "0-1=rfc2217://:0"},
         "--serve: bad value '0-1=rfc2217://:0' for 'serve': expected a port or a range and "
         "where to serve it, such as '0=rfc2217://127.0.0.1:7000', '0-15=rfc2217://:7000' or "
         "'2=pty:/tmp/ttyPB2'"},
    };
    // The return type has to be written out, because the body returns only std::nullopt and the
    // lambda would otherwise yield that type.
    const auto no_files = [](const std::string&, std::string& error) -> std::optional<std::string> {
        error = "no files here";
        return std::nullopt;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.step.value);
        const std::vector<ConfigStep> steps = {row.step};
        const BuiltConfig built = BuildAdapterConfig(steps, no_files);
        EXPECT_FALSE(built.config.has_value());
        // The bad value is quoted whole, with its port number, and not just the target inside it.
        EXPECT_EQ(built.error, row.error);
    }
}

}  // namespace
}  // namespace config_targets_test
}  // namespace portbios
