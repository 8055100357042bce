#include "portbios/config/command_line.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "portbios/config/config_text.h"
#include "portbios/config/draft.h"
#include "portbios/config/values.h"

namespace portbios {
namespace {

// KEY=VALUE items separated by commas, each set in `section`.
std::optional<std::string> SetList(ConfigDraft& draft, ConfigSection section,
                                   std::string_view list) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view item = Trim(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        if (item.empty()) continue;
        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos) {
            return "expected KEY=VALUE, not '" + std::string(item) + "'";
        }
        if (auto error = draft.Set(section, item.substr(0, equals), item.substr(equals + 1))) {
            return error;
        }
    }
    return std::nullopt;
}

// One step into `draft`; the whole message when it fails.
std::optional<std::string> Apply(ConfigDraft& draft, const ConfigStep& step,
                                 const ConfigFileReader& read_file) {
    std::optional<std::string> error;
    switch (step.kind) {
        case ConfigStepKind::File: {
            std::string read_error;
            const std::optional<std::string> text = read_file(step.value, read_error);
            if (!text) return "cannot read the configuration " + step.value + ": " + read_error;
            if (std::optional<ConfigError> fault = ReadConfigText(*text, draft)) {
                return step.value + ":" + std::to_string(fault->line) + ": " + fault->message;
            }
            return std::nullopt;
        }
        case ConfigStepKind::Adapter:
            error = draft.Set(ConfigSection::Adapter, step.key, step.value);
            break;
        case ConfigStepKind::Board:
            draft.StartBoard();
            error = SetList(draft, ConfigSection::Board, step.value);
            if (!error) error = draft.BoardFault();
            break;
        case ConfigStepKind::Channel:
            error = SetList(draft, ConfigSection::Channel, step.value);
            break;
    }
    if (!error) return std::nullopt;
    return step.option + ": " + *error;
}

}  // namespace

std::optional<std::string> ReadConfigFile(const std::string& path, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) {
        error = "read error";
        return std::nullopt;
    }
    return text.str();
}

BuiltConfig BuildAdapterConfig(const std::vector<ConfigStep>& steps,
                               const ConfigFileReader& read_file) {
    ConfigDraft draft;
    for (const ConfigStep& step : steps) {
        if (std::optional<std::string> error = Apply(draft, step, read_file)) {
            return {.config = std::nullopt, .error = std::move(*error)};
        }
    }
    ConfigOutcome outcome = draft.Finish();
    if (!outcome.config) {
        return {.config = std::nullopt, .error = "bad configuration: " + outcome.error.message};
    }
    return {.config = std::move(outcome.config), .error = {}};
}

}  // namespace portbios
