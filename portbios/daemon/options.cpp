/*
 * Turns the daemon's argument vector into an Options value. A first word that is a command sends
 * the whole line to ParseCommand; otherwise ParseOptions looks each word up in a table of rows and
 * lets the row's function write into Options. Both print the problem to standard error and return
 * nullopt, so a caller gets a complete result or none. Adapter settings are not interpreted here:
 * they are gathered as ConfigStep entries in the order typed, because a later stage depends on
 * that order. The same steps, with the trace and log paths, are rendered as text so that two
 * starts can be compared.
 */
#include "portbios/daemon/options.h"

#include <charconv>
#include <cstdio>
#include <functional>
#include <string_view>

#include "portbios/config/values.h"
#include "portbios/daemon/version.h"
#include "portbios/serial/impairment_plan.h"
#include "portbios/wire/daemon_start.h"

namespace portbios::daemon {
namespace {

// One row per option; an option that takes a value gets it as `value`,
// once `check` (when there is one) has found it well formed; else `check`
// names what it must be.
struct OptionRow {
    // Matched as a whole, dashes included. It is a view, so the characters must outlive the table;
    // string literals do.
    std::string_view name;
    // When true, ParseOptions refuses an empty value before it reaches `check` or `apply`, so
    // neither has to handle one.
    bool takes_value = false;
    std::function<void(Options&, const std::string& value)> apply;
    // Returns nullptr for a well-formed value, else a phrase that fits into "takes %s, not '...'".
    // It is a plain function pointer, so a lambda used here cannot capture anything.
    const char* (*check)(const std::string& value) = nullptr;
};

// A file descriptor's number, else nullopt.
std::optional<int> DescriptorNumber(const std::string& text) {
    int number = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Each test refuses something different: the error covers "" and numbers too large for int,
    // the end pointer covers trailing text such as "3x", and the sign test covers "-1", which
    // parses well but is no descriptor.
    if (error != std::errc() || end != text.data() + text.size() || number < 0) return std::nullopt;
    return number;
}

// A row that adds a configuration step.
OptionRow ConfigOption(std::string_view name, ConfigStepKind kind, std::string key = {}) {
    // The closure copies its captures, because it runs long after this function has returned. The
    // copied name is still a view, so callers must pass text that lives as long as the program. No
    // `check` is set: a malformed list passes through here unexamined.
    return {
        name, true, [name, kind, key](Options& o, const std::string& v) {
            // Appends where other options overwrite, so a repeated option yields one step per use.
            // For example, "--cable 0,1" adds kind Adapter, option "--cable", key "cable" and
            // value "0,1".
            o.config.push_back({.kind = kind, .option = std::string(name), .key = key, .value = v});
        }};
}

// Rows that assign a field let the last use win, while the ConfigOption rows accumulate. Short
// options are ordinary rows and cannot be bundled: "-h" has its own row beside "--help".
const OptionRow kOptionTable[] = {
    {"--foreground", false, [](Options& o, const std::string&) { o.foreground = true; }},
    {wire::start_option::kSocket, true,
     [](Options& o, const std::string& v) { o.socket_path = v; }},
    ConfigOption(wire::start_option::kConfig, ConfigStepKind::File),
    ConfigOption("--board", ConfigStepKind::Board),
    ConfigOption("--channel", ConfigStepKind::Channel),
    ConfigOption("--cable", ConfigStepKind::Adapter, "cable"),
    ConfigOption("--loopback", ConfigStepKind::Adapter, "loopback"),
    ConfigOption("--bind", ConfigStepKind::Adapter, "bind"),
    ConfigOption("--serve", ConfigStepKind::Adapter, "serve"),
    ConfigOption("--pair", ConfigStepKind::Adapter, "pair"),
    ConfigOption("--impair", ConfigStepKind::Adapter, "impair"),
    {"--trace", true, [](Options& o, const std::string& v) { o.trace_path = v; }},
    {"--log", true, [](Options& o, const std::string& v) { o.log_path = v; }},
    {wire::start_option::kStartedBy, true,
     [](Options& o, const std::string& v) { o.started_by = v; }},
    {wire::start_option::kReadyFd, true,
     [](Options& o, const std::string& v) { o.ready_fd = DescriptorNumber(v).value_or(-1); },
     [](const std::string& v) { return DescriptorNumber(v) ? nullptr : "a descriptor number"; }},
    {"--help", false, [](Options& o, const std::string&) { o.help = true; }},
    {"-h", false, [](Options& o, const std::string&) { o.help = true; }},
    {"--version", false, [](Options& o, const std::string&) { o.version = true; }},
    {"--replace", false, [](Options& o, const std::string&) { o.replace = true; }},
    {"--no-user-config", false, [](Options& o, const std::string&) { o.no_user_config = true; }},
};

// Asked of the first argument alone, so a command must come before its options: in "--json status"
// or "--socket PATH status" the line is parsed as a start.
bool IsCommand(std::string_view word) {
    return word == "status" || word == "stop" || word == "reset" || word == "impair";
}

// The words after impair's port: "off", or a plan, checked here so that a
// bad one is the command line's fault.
bool CheckImpairment(const std::vector<std::string>& words) {
    std::string text;
    // Joins the words with single spaces, so that a plan typed as several arguments reads the same
    // as one quoted argument.
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    // No words means show the present faults, and "off" means a clean line; neither is a plan, so
    // the parser is not asked. "off" followed by other words is not special and does go to the
    // parser.
    if (text.empty() || text == "off") return true;
    // The parsed plan is used for its verdict alone; Options keeps the words as text.
    const ParsedImpairment parsed = ParseImpairment(text);
    if (!parsed.plan) std::fprintf(stderr, "portbiosd impair: %s\n", parsed.error.c_str());
    return parsed.plan.has_value();
}

// portbiosd COMMAND [PORT...] [--json] [--served] [--socket PATH]
std::optional<Options> ParseCommand(int argc, char** argv) {
    Options options;
    // Requires argc > 1, which ParseOptions has tested before calling.
    options.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string_view word = argv[i];
        // The status flags are tied to their command in the condition itself. With "stop --json"
        // both tests fail and the word falls through to the unknown-argument branch.
        if (word == "--json" && options.command == "status") {
            options.json = true;
        } else if (word == "--served" && options.command == "status") {
            options.served = true;
        } else if (word == "--help" || word == "-h") {
            // Parsing goes on after a help flag, so a bad word later on the line still fails.
            options.help = true;
        } else if (word == "--socket" || word.starts_with("--socket=")) {
            // Stands ahead of the impair branch, so that "impair 3 --socket PATH" sets the socket
            // instead of adding two fault words.
            std::string value;
            // "--socket" is 8 characters long, so a longer word must have '=' at index 8 and its
            // value from index 9. For "--socket=" the substring starts exactly at the end, which
            // is allowed and gives an empty value.
            if (word.size() > 8) {
                value = std::string(word.substr(9));
            } else if (i + 1 < argc) {
                value = argv[++i];
            }
            // Catches both an empty value and "--socket" as the last word, where nothing was
            // assigned.
            if (value.empty()) {
                std::fprintf(stderr, "portbiosd: option '--socket' needs a value\n");
                return std::nullopt;
            }
            options.socket_path = value;
        } else if (options.command == "impair" && !options.ports.empty()) {
            // Once impair has its port, every word not taken above belongs to the plan, even one
            // starting with '-'. Hence impair takes a single port word: in "impair 3 5" the "5" is
            // handed to the plan parser.
            options.impairment.emplace_back(word);
        } else if (!word.starts_with("-") && options.command != "stop") {
            // A word that names no port (or pair) is the command line's
            // fault; a port the adapter lacks is for the daemon to refuse.
            const bool pair = options.command != "reset" && word.starts_with(kPairPrefix) &&
                              IsPairName(word.substr(kPairPrefix.size()));
            // Pair names are recognised for status and impair but not for reset. The parsed list
            // is used only as a test; the word itself is stored, so a range such as 8-15 stays one
            // entry.
            if (!pair && !ParsePortList(word)) {
                std::fprintf(stderr, "portbiosd: '%s' is no port number or range\n", argv[i]);
                return std::nullopt;
            }
            options.ports.emplace_back(word);
        } else {
            // Reached by unknown options, by any plain word after stop, and by status flags given
            // to another command (for impair, when they come before its port).
            std::fprintf(stderr, "portbiosd %s: unknown argument '%s'\nTry 'portbiosd --help'.\n",
                         options.command.c_str(), argv[i]);
            return std::nullopt;
        }
    }
    if (options.command == "impair") {
        // "impair --help" needs no port. With no port there are no fault words either, so the
        // check below then passes.
        if (options.ports.empty() && !options.help) {
            std::fprintf(stderr, "portbiosd impair: which port?\nTry 'portbiosd --help'.\n");
            return std::nullopt;
        }
        // Waits until the loop has ended because a plan may be spread over several words, with
        // --socket among them.
        if (!CheckImpairment(options.impairment)) return std::nullopt;
    }
    return options;
}

// PORTBIOS_VERSION is spliced in by literal concatenation, so it must expand to a string literal.
// Nothing ties this text to kOptionTable: a new or renamed row needs its line changed here by
// hand.
constexpr const char* kUsage =
    "Usage: portbiosd [OPTION]...  (portbiosd " PORTBIOS_VERSION
    ")\n"
    "  or:  portbiosd status [PORT...] [--json] [--served] | stop | reset [PORT...]\n"
    "       | impair PORT|pair:NAME [FAULTS|off]\n"
    "The resident port BIOS: serves interrupt 0x14 to the programs over a\n"
    "Unix-domain socket and keeps the adapter's state while it runs.\n"
    "\n"
    "Commands to the daemon serving the socket (--socket PATH, or as below):\n"
    "  status [PORT...]  every port (or those named, e.g. 3 or 8-15) at a glance:\n"
    "                    wiring and health, line, signals, flow and what holds it,\n"
    "                    buffers and marks, errors, counters, switches, events,\n"
    "                    receive time-out, a served port's client; then every\n"
    "                    pair (or those named, pair:NAME); --json: one JSON\n"
    "                    object per port and pair; --served: what is served\n"
    "                    where (kind, address or link, client and since when)\n"
    "  stop              stop it and wait until it has gone (status 1: none ran)\n"
    "  reset [PORT...]   the ports back to their configured defaults\n"
    "  impair PORT [FAULTS|off]  faults on PORT's line from now on (FAULTS as for\n"
    "                    --impair), or a clean line again; alone: what it has;\n"
    "                    pair:NAME for a pair's line\n"
    "\n"
    "  --foreground      stay attached (default: detach once listening)\n"
    "  --socket PATH     listen on PATH (default: $PORTBIOS_SOCKET, else\n"
    "                    $XDG_RUNTIME_DIR/portbiosd.sock, else\n"
    "                    /tmp/portbios-<uid>/portbiosd.sock)\n"
    "  --trace FILE      append one JSON line per call and per line event to\n"
    "                    FILE (see the README for reading it with jq)\n"
    "  --log FILE        write the daemon's messages to FILE (- : standard error;\n"
    "                    default: standard error in the foreground, else\n"
    "                    $XDG_STATE_HOME/portbios/portbiosd.log, or\n"
    "                    ~/.local/state/portbios/portbiosd.log; FILE.1 past 1 MiB)\n"
    "  --started-by WHO  who started the daemon, for its log (a program's link\n"
    "                    passes it when it starts one)\n"
    "  --ready-fd N      started in a session of its own (by a program's link):\n"
    "                    serve in this process, without detaching, and write one\n"
    "                    byte on descriptor N once listening\n"
    "  --replace         stop the daemon serving the socket and serve it instead\n"
    "                    (a start with other options than the running daemon's\n"
    "                    fails, naming its pid; an identical one ends with 0)\n"
    "  -h, --help        show this text\n"
    "  --version         show the version\n"
    "\n"
    "The adapter (default: two boards of 8 channels, ports 0-7 cabled in pairs,\n"
    "8-15 with loopback plugs), in the order given, options and files alike:\n"
    "  --config FILE     the settings of FILE (lines of key = value, sections\n"
    "                    [adapter], [board], [channel], and [daemon] with trace\n"
    "                    and log, which --trace and --log override; '#' starts\n"
    "                    a comment); with no --config, the user's own file\n"
    "                    $XDG_CONFIG_HOME/portbios/portbiosd.conf (else\n"
    "                    ~/.config/portbios/portbiosd.conf) comes first\n"
    "  --no-user-config  leave the user's own file out\n"
    "  --board LIST      one more board: type=N,irq=N,window=SEG,io_port=N,\n"
    "                    channels=N,first_port=N (channels required; the first\n"
    "                    board named replaces the default boards and wiring)\n"
    "  --channel LIST    defaults of every channel: receive_buffer, transmit_buffer,\n"
    "                    transmit_low, receive_low, receive_high, rate, data_bits,\n"
    "                    parity (none|odd|even), stop_bits, dtr, rts (on|off),\n"
    "                    software_flow (none|transmit|receive|both), hardware_flow\n"
    "                    (none, or some of dtr, rts, cts, dsr, dcd joined by '+'),\n"
    "                    xon, xoff, receive_timeout_ms; e.g. rate=19200,parity=even\n"
    "  --cable A,B       a null-modem cable between ports A and B (the first\n"
    "                    cable or plug named replaces the default wiring; none:\n"
    "                    no wiring)\n"
    "  --loopback PORTS  loopback plugs on PORTS, e.g. 8-15 or 3,5 (or none)\n"
    "  --bind N=TARGET   port N carried by a tty (a device path) or by a device\n"
    "                    server (rfc2217://host:port) instead of the simulated line\n"
    "  --serve N=WHERE   port N (or a range A-B) opened by programs outside: over\n"
    "                    RFC 2217 (rfc2217://ADDRESS:TCPPORT, ADDRESS empty for\n"
    "                    127.0.0.1; a range on consecutive TCP ports), as plain\n"
    "                    bytes (tcp://ADDRESS:TCPPORT likewise: nothing is\n"
    "                    negotiated, DTR and RTS are up while a client is on)\n"
    "                    or as a pseudo-terminal (pty:LINK, a range's links end\n"
    "                    in the port number, a relative LINK is taken from the\n"
    "                    working folder; only a stale link of a daemon is\n"
    "                    replaced); the client is the port's far end\n"
    "  --pair [NAME=]A,B  a line between two programs outside, no port of the\n"
    "                    adapter: ends A and B served as for --serve (pty:LINK,\n"
    "                    rfc2217:// or tcp://ADDRESS:TCPPORT), joined by a\n"
    "                    null-modem cable of the simulated line; named NAME, else\n"
    "                    by its place among the pairs from 0 (pair:0, pair:1 ...)\n"
    "  --impair N=FAULTS   faults on port N's line (or a range's, or pair:NAME's):\n"
    "                    words such as ber=1e-4 drop=P double=P noise=R\n"
    "                    break=R:MS glitch=LINE:R:MS unplug=[R:]MS skew=PCT\n"
    "                    delay=MS[+-J],\n"
    "                    each with tx: or rx: in front for one way only, and\n"
    "                    seed=S (see the README, \"Faults on demand\")\n"
    "Numbers are decimal or 0x hex. A fault in the configuration is reported\n"
    "with its file and line (or option), and portbiosd exits with status 2.\n";

}  // namespace

std::optional<Options> ParseOptions(int argc, char** argv) {
    // The count is tested first, so argv[1] is read only when an argument exists.
    if (argc > 1 && IsCommand(argv[1])) return ParseCommand(argc, argv);
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view word = argv[i];
        // Splits at the first '=' only, so "--bind=3=/dev/ttyS0" gives the name "--bind" and the
        // value "3=/dev/ttyS0". Without '=' the name is the whole word.
        std::string_view name = word.substr(0, word.find('='));
        const OptionRow* option = nullptr;
        for (const OptionRow& row : kOptionTable) {
            if (row.name == name) option = &row;
        }
        if (option == nullptr) {
            std::fprintf(stderr, "portbiosd: unknown option '%s'\nTry 'portbiosd --help'.\n",
                         argv[i]);
            return std::nullopt;
        }
        std::string value;
        // The name is shorter than the word exactly when there was an '='. Even "--foreground="
        // with nothing after it is therefore refused.
        if (name.size() < word.size()) {
            if (!option->takes_value) {
                std::fprintf(stderr, "portbiosd: option '%.*s' takes no value\n",
                             static_cast<int>(name.size()), name.data());
                return std::nullopt;
            }
            value = std::string(word.substr(name.size() + 1));
        } else if (option->takes_value && i + 1 < argc) {
            // The next word is taken whatever it looks like, which lets "--log -" work; it also
            // means "--trace --log" makes "--log" the trace path. Advancing i keeps the loop from
            // reading the value as an option.
            value = argv[++i];
        }
        if (option->takes_value && value.empty()) {
            std::fprintf(stderr, "portbiosd: option '%.*s' needs a value\n",
                         static_cast<int>(name.size()), name.data());
            return std::nullopt;
        }
        // Must come before apply: the --ready-fd row falls back to -1 for a bad number, which
        // would read as the option not having been given.
        if (option->check != nullptr) {
            if (const char* wanted = option->check(value)) {
                std::fprintf(stderr, "portbiosd: option '%.*s' takes %s, not '%s'\n",
                             static_cast<int>(name.size()), name.data(), wanted, value.c_str());
                return std::nullopt;
            }
        }
        // Applied word by word, which is what keeps options.config in command-line order. If a
        // later word fails, the partly filled Options is discarded with the nullopt.
        option->apply(options, value);
    }
    // Tested after the loop so that the order of the two options does not matter. Descriptor 0
    // counts as given; -1 is the unset value.
    if (options.foreground && options.ready_fd >= 0) {
        std::fprintf(stderr,
                     "portbiosd: options '--foreground' and '--ready-fd' exclude each other\n");
        return std::nullopt;
    }
    return options;
}

// The result is compared as text, one line per step, so order and spelling both count: "rate=9600"
// and "rate=0x2580" differ although the numbers are equal. The socket path does not enter into it.
std::string OptionsFingerprint(const Options& options, const std::string& directory) {
    const auto absolute = [&directory](const std::string& path) {
        // From directory "/srv", "a.conf" becomes "/srv/a.conf". Paths are only prefixed, not
        // normalised, so "./a.conf" gives the different text "/srv/./a.conf".
        return path.empty() || path.front() == '/' ? path : directory + "/" + path;
    };
    std::string text;
    for (const ConfigStep& step : options.config) {
        // Only a File step's value is treated as a path; the others are lists or assignments and
        // go in as typed.
        text += step.option + " " +
                (step.kind == ConfigStepKind::File ? absolute(step.value) : step.value) + "\n";
    }
    if (!options.trace_path.empty()) text += "--trace " + absolute(options.trace_path) + "\n";
    // "-" stands for standard error and must stay as it is; made absolute, it would look like a
    // file named "-" in the directory.
    if (!options.log_path.empty()) {
        text += "--log " +
                (options.log_path == "-" ? options.log_path : absolute(options.log_path)) + "\n";
    }
    return text;
}

// Points to static storage: valid for the whole run, and not to be freed.
const char* UsageText() {
    return kUsage;
}

}  // namespace portbios::daemon
