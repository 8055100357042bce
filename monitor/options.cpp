/*
 * Reads the arguments once from left to right and stops at the first one it cannot use.
 */
#include "monitor/options.h"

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
            // Steps over the path so the loop does not read it as an argument.
            options.socket_path = args[++i];
        } else if (!arg.empty() && arg[0] != '-' && options.plain) {
            // Ports count only after --plain: `--plain 3` names port 3, while `3 --plain` is
            // refused. The words are passed on unchecked.
            options.ports.push_back(arg);
        } else {
            error = "unknown argument '" + arg + "'";
            return std::nullopt;
        }
    }
    return options;
}

}  // namespace portbios::monitor
