#include "monitor/options.h"

#include "portbios/wire/words.h"

namespace portbios::monitor {

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--plain") {
            options.plain = true;
        } else if (arg == "--ascii") {
            options.ascii = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--socket") {
            if (i + 1 >= args.size()) {
                error = "--socket needs a path";
                return std::nullopt;
            }
            options.socket_path = args[++i];
        } else if (!arg.empty() && arg[0] != '-' && options.plain) {
            // A word that names no port is the command line's fault; a port
            // the adapter lacks is for the daemon to refuse.
            if (!ParsePortList(arg)) {
                error = "'" + arg + "' is no port number or range";
                return std::nullopt;
            }
            options.ports.push_back(arg);
        } else {
            error = "unknown argument '" + arg + "'";
            return std::nullopt;
        }
    }
    return options;
}

}  // namespace portbios::monitor
