// The adapter a configuration describes, built up setting by setting from
// the daemon's configuration file and its command line, in the order they
// are given.
//
// The default adapter comes whole, boards and wiring: a configuration that
// names a board starts from no boards and no wiring; one that names a cable
// or a loopback plug replaces the default wiring ("none" names an empty
// one). Bound and served ports drop out of the default wiring, so that
// binding port 3 of the default adapter leaves port 2 unplugged. Lists (boards, cables,
// plugs, bindings) add up; a channel setting given twice keeps the later
// value.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "portbios/config/adapter_config.h"

namespace portbios {

enum class ConfigSection {
    Adapter,  // wiring, bindings, served ports, pairs, faults: cable, loopback, bind, serve,
              // pair, impair
    Board,    // the board last started
    Channel,  // the defaults of every channel
    Daemon,   // the daemon's own files: trace, log
};

// The files of the daemon a configuration names ([daemon] trace, log);
// empty when it names none. A relative path in a file is taken from the
// file's folder, as are the paths of bound ttys and served ptys' links.
struct DaemonFiles {
    std::string trace;
    std::string log;
};

// What is wrong with a configuration, and on which line of its file (0 when
// it is the command line's or the whole configuration's).
struct ConfigError {
    std::size_t line = 0;
    std::string message;
};

struct ConfigOutcome {
    std::optional<AdapterConfig> config;  // set when the configuration is sound
    ConfigError error;
    DaemonFiles daemon;
};

class ConfigDraft {
public:
    // A new board, which the Board settings after it describe.
    void StartBoard();
    // What the board last started lacks to be complete (its channels), if
    // anything.
    std::optional<std::string> BoardFault() const;

    // Takes one setting; nullopt when taken, else what is wrong with it (an
    // unknown key, a bad value).
    std::optional<std::string> Set(ConfigSection section, std::string_view key,
                                   std::string_view value);

    // The folder relative paths of the settings after this are taken from
    // (a configuration file's, or the working folder for the command line's);
    // empty: as they stand.
    void SetFolder(std::string folder) { folder_ = std::move(folder); }

    // Whether a relative path was taken from the folder (see SetFolder),
    // and so means another place from another one.
    bool TookRelativePath() const { return took_relative_path_; }
    void SetTookRelativePath(bool took) { took_relative_path_ = took; }

    // The adapter described, checked as a whole (CheckConfig).
    ConfigOutcome Finish() const;

private:
    struct Board {
        BoardConfig config;
        bool channels_given = false;
        bool first_port_given = false;
    };

    std::optional<std::string> SetAdapter(std::string_view key, std::string_view value);
    std::optional<std::string> SetBoard(std::string_view key, std::string_view value);
    std::optional<std::string> SetChannel(std::string_view key, std::string_view value);
    std::optional<std::string> SetDaemon(std::string_view key, std::string_view value);
    // `path` taken from folder_ when it is relative.
    std::string InFolder(std::string_view path);

    std::vector<Board> boards_;
    bool wiring_named_ = false;
    std::vector<CableConfig> cables_;
    std::vector<std::uint16_t> loopback_plugs_;
    std::vector<BindingConfig> bindings_;
    std::vector<ServeConfig> served_;
    std::vector<PairConfig> pairs_;
    std::vector<ImpairConfig> impairments_;
    ChannelDefaults channel_;
    DaemonFiles daemon_;
    std::string folder_;
    bool took_relative_path_ = false;
};

}  // namespace portbios
