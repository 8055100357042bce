/*
 * Collects settings given as text, one key at a time, and makes a checked adapter of them at the
 * end. Set picks the section: board and channel keys go through tables that pair a key with its
 * parser, while adapter keys append to lists that are kept apart from the defaults. Relative paths
 * are resolved as they are set, so the folder must be in place before the settings that depend on
 * it. Finish then lays what was collected over the default adapter and has CheckConfig judge the
 * result, since many rules span settings that may come in any order.
 */
#include "portbios/config/draft.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "portbios/config/values.h"
#include "portbios/serial/line_settings.h"
#include "portbios/serial/register_bits.h"
#include "portbios/wire/protocol.h"

namespace portbios {
namespace {

// Held in 32 bits, the width ParseNumber works in, so that a number too large for its field is
// refused before it is narrowed.
constexpr std::uint32_t kMaxByte = std::numeric_limits<std::uint8_t>::max();
constexpr std::uint32_t kMaxWord = std::numeric_limits<std::uint16_t>::max();
// More entries than port numbers can never make a sound adapter; the bound
// keeps a runaway file from eating memory before the check says so.
constexpr std::size_t kMaxListEntries = std::size_t{kMaxWord} + 1;

// Appended piece by piece: g++ 12 at -O3 warns, wrongly, of an overlapping
// copy inside the standard library on "'" + std::string(text).
std::string Quoted(std::string_view text) {
    std::string quoted(1, '\'');
    quoted += text;
    quoted += '\'';
    return quoted;
}

// Data bits of 9 give "bad value '9' for 'data_bits': expected 5, 6, 7 or 8".
std::string BadValue(std::string_view key, std::string_view value, std::string_view expects) {
    return "bad value " + Quoted(Trim(value)) + " for " + Quoted(key) + ": expected " +
           std::string(expects);
}

// One key of a section. `apply` parses the value and stores it, or returns false and leaves the
// configuration as it was; it is a plain function pointer, so the lambdas in the tables cannot
// capture anything. `expects` is shown to the user when `apply` refuses, so its wording has to
// change along with the limits.
template <typename Config>
struct KeyRow {
    std::string_view key;
    std::string_view expects;  // for the message on a bad value
    bool (*apply)(Config&, std::string_view value);
};

// Sets `field` from a number in [min, max]; false when it is none.
template <typename Field>
bool SetNumber(Field& field, std::string_view value, std::uint32_t min, std::uint32_t max) {
    // The cast below loses nothing as long as the caller's `max` fits the field: kMaxByte for an
    // 8-bit field, kMaxWord for a 16-bit one.
    const std::optional<std::uint32_t> number = ParseNumber(value, min, max);
    if (!number) return false;
    field = static_cast<Field>(*number);
    return true;
}

// The ranges here concern one value alone. Whether the boards' port ranges overlap or run too far
// is left to CheckConfig, which sees them all.
const KeyRow<BoardConfig> kBoardKeys[] = {
    {"type", "a board type from 1 to 255",
     [](BoardConfig& b, std::string_view v) { return SetNumber(b.type, v, 1, kMaxByte); }},
    {"irq", "an IRQ from 0 to 255",
     [](BoardConfig& b, std::string_view v) { return SetNumber(b.irq, v, 0, kMaxByte); }},
    {"window", "a segment from 0 to 0xFFFF",
     [](BoardConfig& b, std::string_view v) {
         return SetNumber(b.window_segment, v, 0, kMaxWord);
     }},
    {"io_port", "an I/O address from 0 to 0xFFFF",
     [](BoardConfig& b, std::string_view v) { return SetNumber(b.io_port, v, 0, kMaxWord); }},
    {"channels", "a count from 1 to 65535",
     [](BoardConfig& b, std::string_view v) { return SetNumber(b.channels, v, 1, kMaxWord); }},
    {"first_port", "a port number from 0 to 65534",
     [](BoardConfig& b, std::string_view v) {
         // The largest word is left out because it stands for "no port".
         return SetNumber(b.first_port, v, 0, wire::kNoPort - 1);
     }},
};

// The line settings hold a rate as its place in kRatesBaud, not as a baud figure, so a rate
// missing from that table cannot be stored. The limit of 262140 merely has to let 115200 through,
// which a 16-bit limit would not; the search decides what is accepted.
bool SetRate(ChannelDefaults& c, std::string_view value) {
    const std::optional<std::uint32_t> baud = ParseNumber(value, 1, kMaxWord * 4u);
    if (!baud) return false;
    const auto found = std::find(kRatesBaud.begin(), kRatesBaud.end(), *baud);
    if (found == kRatesBaud.end()) return false;
    c.line.rate_index = static_cast<std::uint8_t>(found - kRatesBaud.begin());
    return true;
}

bool SetParity(ChannelDefaults& c, std::string_view value) {
    const std::optional<Parity> parity = ParityNamed(Trim(value));
    if (!parity) return false;
    c.line.parity = *parity;
    return true;
}

bool SetStopBits(ChannelDefaults& c, std::string_view value) {
    const std::optional<std::uint32_t> bits = ParseNumber(value, 1, 2);
    if (!bits) return false;
    c.line.stop_bits = *bits == 2 ? StopBits::Two : StopBits::One;
    return true;
}

bool SetSwitch(bool& field, std::string_view value) {
    const std::optional<bool> on = ParseSwitch(value);
    if (!on) return false;
    field = *on;
    return true;
}

// Sets both directions at once: "receive" after an earlier "transmit" leaves receive alone, not
// both.
bool SetSoftwareFlow(ChannelDefaults& c, std::string_view value) {
    value = Trim(value);
    if (value == "none")
        c.flow.software = 0;
    else if (value == "transmit")
        c.flow.software = software_flow::kTransmit;
    else if (value == "receive")
        c.flow.software = software_flow::kReceive;
    else if (value == "both")
        c.flow.software = software_flow::kAll;
    else
        return false;
    return true;
}

// Signal names, commas, blanks or '+' between them ('+' where the value
// stands in a comma list of the command line), or "none".
bool SetHardwareFlow(ChannelDefaults& c, std::string_view value) {
    // dtr and rts stand for bits of receive flow control; cts, dsr and dcd stand for bits of
    // transmit flow control.
    struct Signal {
        std::string_view name;
        std::uint8_t bit;
    };
    static constexpr Signal kSignals[] = {
        {"dtr", hardware_flow::kReceiveDtr},  {"rts", hardware_flow::kReceiveRts},
        {"cts", hardware_flow::kTransmitCts}, {"dsr", hardware_flow::kTransmitDsr},
        {"dcd", hardware_flow::kTransmitDcd},
    };
    value = Trim(value);
    if (value == "none") {
        c.flow.hardware = 0;
        return true;
    }
    std::uint8_t bits = 0;
    std::size_t at = 0;
    while (at < value.size()) {
        // After the last name no separator is found, and min turns that npos into the end of the
        // value. For "rts+cts" the first name ends at 3 and the next starts at 4; the second ends
        // at 7, which puts `at` at 8 and ends the loop.
        const std::size_t end = std::min(value.find_first_of(", \t+", at), value.size());
        const std::string_view name = value.substr(at, end - at);
        at = end + 1;
        // Two separators in a row, as in "rts, cts", leave an empty name between them.
        if (name.empty()) continue;
        const auto* signal = std::find_if(std::begin(kSignals), std::end(kSignals),
                                          [&](const Signal& s) { return s.name == name; });
        // This also refuses "none" among other names, as it is no signal.
        if (signal == std::end(kSignals)) return false;
        bits |= signal->bit;
    }
    // A value of separators alone, such as "+", names nothing. It is refused, as turning flow
    // control off has to be said with "none".
    if (bits == 0) return false;
    // Stored once the whole value has been read, so a bad name leaves the earlier setting intact.
    // The new set replaces the old one and is not added to it.
    c.flow.hardware = bits;
    return true;
}

// The setting is kept in units of 10 ms in one byte: 250 is stored as 25, and the limit of 2550 as
// 255. A value such as 255 is refused and not rounded, so the user gets the time that was asked
// for or an error.
bool SetReceiveTimeout(ChannelDefaults& c, std::string_view value) {
    constexpr std::uint32_t kUnitMs = 10;
    const std::optional<std::uint32_t> timeout_ms = ParseNumber(value, 0, kMaxByte * kUnitMs);
    if (!timeout_ms || *timeout_ms % kUnitMs != 0) return false;
    c.receive_timeout_10ms = static_cast<std::uint8_t>(*timeout_ms / kUnitMs);
    return true;
}

// A mark larger than its buffer passes here, and so does an XON equal to XOFF. The keys may come
// in any order, so the other half of such a pair may not be known yet; CheckConfig compares them
// once all are in.
const KeyRow<ChannelDefaults> kChannelKeys[] = {
    {"receive_buffer", "a size in bytes from 1 to 65535",
     [](ChannelDefaults& c, std::string_view v) {
         return SetNumber(c.receive_buffer_bytes, v, 1, kMaxWord);
     }},
    {"transmit_buffer", "a size in bytes from 1 to 65535",
     [](ChannelDefaults& c, std::string_view v) {
         return SetNumber(c.transmit_buffer_bytes, v, 1, kMaxWord);
     }},
    {"transmit_low", "a count of bytes from 0 to 65535",
     [](ChannelDefaults& c, std::string_view v) {
         return SetNumber(c.marks.transmit_low, v, 0, kMaxWord);
     }},
    {"receive_low", "a count of bytes from 0 to 65535",
     [](ChannelDefaults& c, std::string_view v) {
         return SetNumber(c.marks.receive_low, v, 0, kMaxWord);
     }},
    {"receive_high", "a count of bytes from 0 to 65535",
     [](ChannelDefaults& c, std::string_view v) {
         return SetNumber(c.marks.receive_high, v, 0, kMaxWord);
     }},
    {"rate",
     "one of the rates 50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600, "
     "19200, 38400, 57600, 76800, 115200",
     SetRate},
    {"data_bits", "5, 6, 7 or 8",
     [](ChannelDefaults& c, std::string_view v) { return SetNumber(c.line.data_bits, v, 5, 8); }},
    {"parity", "none, odd or even", SetParity},
    {"stop_bits", "1 or 2", SetStopBits},
    {"dtr", "on or off",
     [](ChannelDefaults& c, std::string_view v) { return SetSwitch(c.lines.dtr, v); }},
    {"rts", "on or off",
     [](ChannelDefaults& c, std::string_view v) { return SetSwitch(c.lines.rts, v); }},
    {"software_flow", "none, transmit, receive or both", SetSoftwareFlow},
    {"hardware_flow", "none, or some of dtr, rts, cts, dsr, dcd (such as 'rts+cts')",
     SetHardwareFlow},
    {"xon", "a character code from 0 to 255",
     [](ChannelDefaults& c, std::string_view v) { return SetNumber(c.flow.xon, v, 0, kMaxByte); }},
    {"xoff", "a character code from 0 to 255",
     [](ChannelDefaults& c, std::string_view v) { return SetNumber(c.flow.xoff, v, 0, kMaxByte); }},
    {"receive_timeout_ms", "milliseconds from 0 to 2550 in steps of 10", SetReceiveTimeout},
};

// Keys match exactly, case included. A key that is found but has a bad value gets the row's own
// `expects` in its message, and a key that matches no row is reported as unknown.
template <typename Config, std::size_t N>
std::optional<std::string> SetFromTable(const KeyRow<Config> (&rows)[N], Config& config,
                                        std::string_view key, std::string_view value) {
    for (const KeyRow<Config>& row : rows) {
        if (row.key != key) continue;
        if (!row.apply(config, value)) return BadValue(key, value, row.expects);
        return std::nullopt;
    }
    return "unknown key " + Quoted(key);
}

// Trims for itself, because Set hands values on with their blanks.
bool IsNone(std::string_view value) {
    return Trim(value) == "none";
}

bool Touches(const CableConfig& cable, std::uint16_t port) {
    return cable.port_a == port || cable.port_b == port;
}

}  // namespace

// The type starts at 1 because BoardConfig's own default of 0 is below the least type a board may
// be given.
void ConfigDraft::StartBoard() {
    Board board;
    board.config.type = 1;
    boards_.push_back(board);
}

// Looks at the last board alone, so it has to be asked before the next one is started. Boards are
// counted from 0: the second is "board 1".
std::optional<std::string> ConfigDraft::BoardFault() const {
    if (boards_.empty() || boards_.back().channels_given) return std::nullopt;
    return "board " + std::to_string(boards_.size() - 1) + " has no 'channels'";
}

std::optional<std::string> ConfigDraft::Set(ConfigSection section, std::string_view key,
                                            std::string_view value) {
    key = Trim(key);
    // Refused for all sections alike, so the code behind this can count on a value that is more
    // than blanks. An empty list is asked for with "none" instead.
    if (Trim(value).empty()) return Quoted(key) + " needs a value";
    switch (section) {
        case ConfigSection::Adapter:
            return SetAdapter(key, value);
        case ConfigSection::Board:
            return SetBoard(key, value);
        case ConfigSection::Channel:
            return SetChannel(key, value);
        case ConfigSection::Daemon:
            return SetDaemon(key, value);
    }
    return "unknown key " + Quoted(key);
}

std::optional<std::string> ConfigDraft::SetAdapter(std::string_view key, std::string_view value) {
    if (key == "cable") {
        // One flag covers cables and loopback plugs together: naming either makes Finish drop the
        // default wiring of both kinds. "none" sets the flag and adds nothing, and it does not
        // take back cables given earlier.
        wiring_named_ = true;
        if (IsNone(value)) return std::nullopt;
        const std::optional<CableConfig> cable = ParseCable(value);
        if (!cable) return BadValue(key, value, "two port numbers, such as '0 1'");
        if (cables_.size() >= kMaxListEntries) return std::string("too many cables");
        cables_.push_back(*cable);
        return std::nullopt;
    }
    if (key == "loopback") {
        wiring_named_ = true;
        if (IsNone(value)) return std::nullopt;
        const std::optional<std::vector<std::uint16_t>> ports = ParsePortList(value);
        if (!ports) return BadValue(key, value, "port numbers and ranges, such as '8-15'");
        // The sum is tested before anything is inserted, so a list that would go over the bound is
        // left out whole.
        if (loopback_plugs_.size() + ports->size() > kMaxListEntries) {
            return std::string("too many loopback plugs");
        }
        loopback_plugs_.insert(loopback_plugs_.end(), ports->begin(), ports->end());
        return std::nullopt;
    }
    if (key == "bind") {
        std::optional<BindingConfig> binding = ParseBinding(value);
        if (!binding) {
            return BadValue(key, value, "a port and a device, such as '3=/dev/ttyUSB0'");
        }
        // A tty's target is a path and is tied to the folder now; a network target is no path and
        // stays as written.
        if (binding->target.kind == DeviceTarget::Kind::Tty) {
            binding->target.text = InFolder(binding->target.text);
        }
        if (bindings_.size() >= kMaxListEntries) return std::string("too many bindings");
        bindings_.push_back(std::move(*binding));
        return std::nullopt;
    }
    if (key == "serve") {
        // A range yields one entry for each of its ports, so a single line can add many.
        std::optional<std::vector<ServeConfig>> served = ParseServe(value);
        if (!served) {
            return BadValue(key, value,
                            "a port or a range and where to serve it, such as "
                            "'0=rfc2217://127.0.0.1:7000', '0-15=rfc2217://:7000' or "
                            "'2=pty:/tmp/ttyPB2'");
        }
        if (served_.size() + served->size() > kMaxListEntries) {
            return std::string("too many served ports");
        }
        // The daemon leaves its working folder when it detaches: a link's
        // place is fixed here, while "rel" still means what the user meant.
        for (ServeConfig& each : *served) {
            if (each.target.kind != ServeTarget::Kind::Pty) continue;
            each.target.link = InFolder(each.target.link);
            // The text is rebuilt to agree with the link, because messages quote the text. In the
            // folder "/home/u", "pty:tty2" gets the link "/home/u/tty2" and the text
            // "pty:/home/u/tty2".
            each.target.text = "pty:" + each.target.link;
        }
        served_.insert(served_.end(), served->begin(), served->end());
        return std::nullopt;
    }
    if (key == "pair") {
        std::optional<PairConfig> pair = ParsePair(value);
        if (!pair) {
            return BadValue(key, value,
                            "two ends, each pty:LINK or rfc2217://ADDRESS:PORT, a comma between "
                            "them and a name before them if you like, such as "
                            "'modem pty:/tmp/ttyA,pty:/tmp/ttyB'");
        }
        if (pairs_.size() >= kMaxListEntries) return std::string("too many pairs");
        // An unnamed pair goes by its place among the pairs.
        if (pair->name.empty()) pair->name = std::to_string(pairs_.size());
        for (ServeTarget* end : {&pair->a, &pair->b}) {
            if (end->kind != ServeTarget::Kind::Pty) continue;
            end->link = InFolder(end->link);
            end->text = "pty:" + end->link;
        }
        pairs_.push_back(std::move(*pair));
        return std::nullopt;
    }
    if (key == "impair") {
        std::string error;
        std::optional<std::vector<ImpairConfig>> impairments = ParseImpair(value, error);
        if (!impairments) return "bad value " + Quoted(Trim(value)) + " for 'impair': " + error;
        if (impairments_.size() + impairments->size() > kMaxListEntries) {
            return std::string("too many impairments");
        }
        // A port given faults again has the later ones.
        for (const ImpairConfig& impair : *impairments) {
            // Port and pair must both match, so faults for a named pair do not displace those of a
            // port. Entries added earlier in this loop are compared as well, so the last one wins
            // within a single value too.
            std::erase_if(impairments_, [&](const ImpairConfig& earlier) {
                return earlier.port == impair.port && earlier.pair == impair.pair;
            });
            impairments_.push_back(impair);
        }
        return std::nullopt;
    }
    return "unknown key " + Quoted(key);
}

std::optional<std::string> ConfigDraft::SetBoard(std::string_view key, std::string_view value) {
    // A board key given before any board was started opens the first one by itself.
    if (boards_.empty()) StartBoard();
    Board& board = boards_.back();
    std::optional<std::string> error = SetFromTable(kBoardKeys, board.config, key, value);
    // A refused value does not count as given. Once a flag is set it stays set, whatever keys
    // follow.
    if (!error) {
        board.channels_given |= key == "channels";
        board.first_port_given |= key == "first_port";
    }
    return error;
}

std::optional<std::string> ConfigDraft::SetChannel(std::string_view key, std::string_view value) {
    return SetFromTable(kChannelKeys, channel_, key, value);
}

std::optional<std::string> ConfigDraft::SetDaemon(std::string_view key, std::string_view value) {
    if (key != "trace" && key != "log") return "unknown key " + Quoted(key);
    // "-" is kept as it stands and is not taken for a file of that name in the folder. Giving the
    // key again replaces the earlier path.
    const std::string_view path = Trim(value);
    (key == "trace" ? daemon_.trace : daemon_.log) = path == "-" ? "-" : InFolder(path);
    return std::nullopt;
}

// Absolute paths come back unchanged, as do all paths while no folder is set; neither case marks a
// relative path as taken.
std::string ConfigDraft::InFolder(std::string_view path) {
    if (path.starts_with('/') || folder_.empty()) return std::string(path);
    took_relative_path_ = true;
    // The root already ends in a slash, so "/" and "x" give "/x", not "//x". The test above has
    // ruled out an empty folder, on which back() would be undefined.
    return folder_ + (folder_.back() == '/' ? "" : "/") + std::string(path);
}

// Builds the adapter without changing the draft. The boards come first, then the wiring, which
// depends on whether default boards were kept, and the check last, on the configuration just as it
// will be returned.
ConfigOutcome ConfigDraft::Finish() const {
    AdapterConfig config = DefaultAdapterConfig();
    // Boards that are given replace the default ones entirely, and the default wiring goes with
    // them because it names the default ports. With one board of four channels, the default cable
    // from 4 to 5 would otherwise end on no board.
    if (!boards_.empty()) {
        config.boards.clear();
        config.cables.clear();
        config.loopback_plugs.clear();
        // A board without a first port follows the one before it.
        std::size_t next_port = 0;
        for (std::size_t b = 0; b < boards_.size(); ++b) {
            const Board& board = boards_[b];
            const std::string name = "board " + std::to_string(b);
            // BoardFault speaks for the last board when it is asked; this covers all of them.
            if (!board.channels_given) {
                return {.config = std::nullopt,
                        .error = {.line = 0, .message = name + " has no 'channels'"},
                        .daemon = {}};
            }
            BoardConfig placed = board.config;
            if (!board.first_port_given) {
                // Without this test the cast below would wrap: after a board of 1000 channels from
                // port 65000 the next port is 66000, which would turn into 464.
                if (next_port > kMaxWord) {
                    return {.config = std::nullopt,
                            .error = {.line = 0,
                                      .message = name + "'s ports would start past 65535; "
                                                        "give its 'first_port'"},
                            .daemon = {}};
                }
                placed.first_port = static_cast<std::uint16_t>(next_port);
            }
            // Counted from where this board really lies, so a given first port moves those after
            // it. Three boards of 8 channels, the second with first port 32, start at 0, 32 and
            // 40.
            next_port = std::size_t{placed.first_port} + placed.channels;
            config.boards.push_back(placed);
        }
    }
    // Wiring the user named is taken as it is, and a clash with a bound or served port is left for
    // CheckConfig to report. Default wiring gives way instead: binding port 3 removes the cable
    // from 2 to 3 and leaves port 2 with nothing plugged in, and serving port 8 removes its
    // loopback plug.
    if (wiring_named_) {
        config.cables = cables_;
        config.loopback_plugs = loopback_plugs_;
    } else {
        for (const BindingConfig& binding : bindings_) {
            std::erase_if(config.cables,
                          [&](const CableConfig& c) { return Touches(c, binding.port); });
            std::erase(config.loopback_plugs, binding.port);
        }
        for (const ServeConfig& served : served_) {
            std::erase_if(config.cables,
                          [&](const CableConfig& c) { return Touches(c, served.port); });
            std::erase(config.loopback_plugs, served.port);
        }
    }
    config.bindings = bindings_;
    config.served = served_;
    config.pairs = pairs_;
    config.impairments = impairments_;
    config.channel = channel_;
    if (std::optional<std::string> error = CheckConfig(config)) {
        return {.config = std::nullopt, .error = {.line = 0, .message = *error}, .daemon = {}};
    }
    return {.config = std::move(config), .error = {}, .daemon = daemon_};
}

}  // namespace portbios
