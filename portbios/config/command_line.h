// The adapter the daemon's command line describes: configuration files
// (--config FILE) and settings given as options (--board, --channel,
// --cable, --loopback, --bind), taken in the order they stand, a file's
// settings at its place (draft.h says how they add up).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "portbios/base/printable_text.h"
#include "portbios/config/adapter_config.h"
#include "portbios/config/draft.h"

namespace portbios {

enum class ConfigStepKind {
    File,     // value: the path of a configuration file
    Adapter,  // key = value in [adapter]: cable, loopback, bind, serve, pair, impair
    Board,    // value: KEY=VALUE,... of one board
    Channel,  // value: KEY=VALUE,... of the channel defaults
};

struct ConfigStep {
    ConfigStepKind kind = ConfigStepKind::File;
    std::string option;  // as the user wrote it, for messages: "--cable"
    std::string key;     // Adapter only
    std::string value;
};

// The user's own configuration, which every start of the daemon takes when
// it is given no --config: $XDG_CONFIG_HOME/portbios/portbiosd.conf, else
// ~/.config/portbios/portbiosd.conf; empty when no file is there.
std::string UserConfigFile();

// `steps` with the user's configuration first, as "--config FILE", when
// they name no file and there is one.
std::vector<ConfigStep> WithUserConfig(std::vector<ConfigStep> steps);

// A configuration file's text, or nullopt with the reason in `error`.
using ConfigFileReader =
    std::function<std::optional<std::string>(const std::string& path, std::string& error)>;

// A configuration file is a small text: a file larger than this is refused
// rather than read (a path such as /dev/zero would never end).
inline constexpr std::size_t kMaxConfigFileBytes = 1024 * 1024;

// Reads the file whole from disk. Refuses what is not a regular file (a
// folder, a FIFO, a device) and a file larger than kMaxConfigFileBytes;
// opening never waits (a FIFO with no writer is refused, not waited on).
std::optional<std::string> ReadConfigFile(const std::string& path, std::string& error);

struct BuiltConfig {
    std::optional<AdapterConfig> config;
    // Otherwise the fault, whole: "FILE:12: unknown key 'baud'",
    // "--channel: bad value ...", "bad configuration: port 16 is on no board".
    // It names what a file or an option said, and is shown on the user's
    // terminal: as printable text (printable_text.h).
    std::string error;
    // The daemon's files the configuration files name ([daemon]).
    DaemonFiles daemon;
    // An option's relative path was taken from the working folder: the
    // same options mean another adapter in another folder.
    bool took_working_folder = false;
};

// A relative path of the command line (a bound tty, a served pty's link, a
// configuration file) is taken from `working_folder`, and one in a file
// from the file's folder, so that the adapter means the same wherever the
// daemon runs later; an empty `working_folder` leaves them as they stand.
BuiltConfig BuildAdapterConfig(const std::vector<ConfigStep>& steps,
                               const ConfigFileReader& read_file,
                               const std::string& working_folder = {});

}  // namespace portbios
