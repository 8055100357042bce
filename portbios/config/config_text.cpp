/*
 * Reads configuration text line by line and hands each setting to a ConfigDraft under the section
 * in force. It knows lines, comments and section headers only; the draft decides which keys and
 * values are good. Reading stops at the first fault, which carries its line number, and settings
 * already taken stay in the draft. ParseConfigText adds the draft's final check of the whole.
 */
#include "portbios/config/config_text.h"

#include <string>

#include "portbios/config/values.h"

namespace portbios {
namespace {

// The line without its comment: '#' at the start or after a blank, so that
// a '#' inside a device path survives.
std::string_view WithoutComment(std::string_view line) {
    // In "3=/dev/a#1 # spare" the first '#' follows a letter and stays; the second follows a blank
    // and starts the comment.
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
            return line.substr(0, i);
        }
    }
    return line;
}

std::optional<ConfigSection> SectionNamed(std::string_view name) {
    if (name == "adapter") return ConfigSection::Adapter;
    if (name == "board") return ConfigSection::Board;
    if (name == "channel") return ConfigSection::Channel;
    if (name == "daemon") return ConfigSection::Daemon;
    return std::nullopt;
}

}  // namespace

std::optional<ConfigError> ReadConfigText(std::string_view text, ConfigDraft& draft) {
    ConfigSection section = ConfigSection::Adapter;
    std::size_t number = 0;
    std::size_t board_line = 0;  // of the [board] being read
    // A board is whole when its section ends; its header names it.
    auto board_fault = [&]() -> std::optional<ConfigError> {
        // `section` is captured by reference, so this must be called before a new header changes
        // it.
        if (section != ConfigSection::Board) return std::nullopt;
        std::optional<std::string> fault = draft.BoardFault();
        if (!fault) return std::nullopt;
        return ConfigError{.line = board_line, .message = std::move(*fault)};
    };
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        auto fault = [number](std::string message) {
            return ConfigError{.line = number, .message = std::move(message)};
        };
        // Looks at the raw line, so a NUL inside a comment is refused as well.
        if (raw.find('\0') != std::string_view::npos) return fault("a NUL byte in the line");

        const std::string_view line = Trim(WithoutComment(raw));
        if (line.empty()) continue;
        if (line.front() == '[') {
            // A lone "[" fails here too, so the line has at least two characters when the brackets
            // are cut off below.
            if (line.back() != ']') return fault("a section header must end with ']'");
            const std::string_view name = Trim(line.substr(1, line.size() - 2));
            const std::optional<ConfigSection> named = SectionNamed(name);
            if (!named) return fault("unknown section '[" + std::string(name) + "]'");
            // Must run before StartBoard, since BoardFault looks at the last board only and would
            // otherwise ask about the new one.
            if (std::optional<ConfigError> error = board_fault()) return error;
            section = *named;
            if (section == ConfigSection::Board) {
                draft.StartBoard();
                board_line = number;
            }
            continue;
        }
        // Only the first '=' splits the line: "bind = 3=/dev/ttyUSB0" gives the key "bind" and
        // leaves the second '=' in the value.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            return fault("expected 'key = value', not '" + std::string(line) + "'");
        }
        const std::string_view key = Trim(line.substr(0, equals));
        if (key.empty()) return fault("a value without a key");
        if (std::optional<std::string> error = draft.Set(section, key, line.substr(equals + 1))) {
            return fault(std::move(*error));
        }
    }
    // The end of the text also ends a section, so a last [board] is checked here.
    return board_fault();
}

ConfigOutcome ParseConfigText(std::string_view text) {
    ConfigDraft draft;
    if (std::optional<ConfigError> error = ReadConfigText(text, draft)) {
        return {.config = std::nullopt, .error = std::move(*error), .daemon = {}};
    }
    return draft.Finish();
}

}  // namespace portbios
