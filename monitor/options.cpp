/*
 * Turns the command line into an Options value and settles whether colour is wanted. ParseOptions
 * walks the arguments once from left to right, so a repeated option's last value wins and ports
 * are accepted only after --plain. The first bad argument ends the parse and leaves its message in
 * `error`. WantsColour weighs the parsed choice against the value of NO_COLOR.
 */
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
        } else if (arg == "--color" || arg.starts_with("--color=")) {
            std::string when;
            // "--color" has seven characters, so a longer argument holds the '=' and its value
            // starts at 8. "--color=" alone gives an empty value, which is refused below.
            if (arg.size() > 7) {
                when = arg.substr(8);
            } else if (i + 1 < args.size()) {
                // Consumed here, or the loop would take the value for a port or an unknown
                // argument.
                when = args[++i];
            }
            if (when == "auto") {
                options.colour = ColourChoice::Auto;
            } else if (when == "never") {
                options.colour = ColourChoice::Never;
            } else if (when == "always") {
                options.colour = ColourChoice::Always;
            } else {
                error = "--color takes auto, always or never, not '" + when + "'";
                return std::nullopt;
            }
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

bool WantsColour(ColourChoice choice, const char* no_colour) {
    switch (choice) {
        case ColourChoice::Never:
            return false;
        case ColourChoice::Always:
            return true;
        case ColourChoice::Auto:
            break;
    }
    // Auto comes here: a NO_COLOR that is set but empty counts as unset.
    return no_colour == nullptr || no_colour[0] == '\0';
}

}  // namespace portbios::monitor
