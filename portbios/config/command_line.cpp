/*
 * Turns the ordered steps of a command line into one adapter configuration, or into one message
 * fit to print. BuildAdapterConfig feeds the steps in order into a single ConfigDraft and stops at
 * the first that fails; once all are in, the draft's Finish fills the gaps and checks the whole.
 * Files are read through the reader the caller passes, and ReadConfigFile is one that goes to
 * disk. WithUserConfig has to run on the steps beforehand if the user's own file is to count.
 */
#include "portbios/config/command_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "portbios/base/paths.h"
#include "portbios/base/unique_fd.h"
#include "portbios/config/config_text.h"
#include "portbios/config/draft.h"
#include "portbios/config/values.h"
#include "portbios/wire/daemon_start.h"

namespace portbios {
namespace {

// KEY=VALUE items separated by commas, each set in `section`.
std::optional<std::string> SetList(ConfigDraft& draft, ConfigSection section,
                                   std::string_view list) {
    // Stops at the first bad item, with those before it already set in the draft. A value cannot
    // hold a comma, since the list is cut there first.
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view item = Trim(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        // Doubled and trailing commas are passed over: "channels=8,,irq=5," sets two keys.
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
                                 const ConfigFileReader& read_file,
                                 const std::string& working_folder) {
    std::optional<std::string> error;
    switch (step.kind) {
        case ConfigStepKind::File: {
            std::string read_error;
            const std::optional<std::string> text = read_file(step.value, read_error);
            if (!text) return "cannot read the configuration " + step.value + ": " + read_error;
            // The file's folder, from the working folder when its path is
            // relative.
            const std::size_t slash = step.value.rfind('/');
            // "a.conf" gives ".", "/a.conf" gives "/" and "etc/a.conf" gives "etc". The root needs
            // its own case, as the part before its slash is empty.
            std::string folder = slash == std::string::npos ? "."
                                 : slash == 0               ? "/"
                                                            : step.value.substr(0, slash);
            if (folder.front() != '/' && !working_folder.empty()) {
                folder = folder == "." ? working_folder : working_folder + "/" + folder;
            }
            // A file's relative paths mean one place wherever it is read
            // from: they do not count as the working folder's.
            const bool took_relative_path = draft.TookRelativePath();
            draft.SetFolder(folder);
            const std::optional<ConfigError> fault = ReadConfigText(*text, draft);
            // The folder and the flag go back before the fault is looked at, so that later options
            // are again resolved from the working folder.
            draft.SetFolder(working_folder);
            draft.SetTookRelativePath(took_relative_path);
            if (fault) {
                return step.value + ":" + std::to_string(fault->line) + ": " + fault->message;
            }
            return std::nullopt;
        }
        case ConfigStepKind::Adapter:
            error = draft.Set(ConfigSection::Adapter, step.key, step.value);
            break;
        case ConfigStepKind::Board:
            // A new board comes first, so that the list cannot alter the board of an earlier step.
            // BoardFault then reports a missing 'channels' at once, while the option can still be
            // named in the message.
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
    // O_NONBLOCK keeps the open from waiting for a FIFO's writer, and O_NOCTTY keeps a terminal
    // from becoming the controlling one before its type is checked.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    struct stat status {};
    // Asked of the open descriptor, not of the path, so that the type and size belong to the very
    // file that is read below.
    if (fstat(fd.get(), &status) != 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        error = S_ISDIR(status.st_mode) ? "a folder, not a file" : "not a regular file";
        return std::nullopt;
    }
    // The size is checked again while reading: a file that grows meanwhile
    // is held to the same bound.
    const std::string too_large = "larger than " + std::to_string(kMaxConfigFileBytes) + " bytes";
    if (static_cast<std::uintmax_t>(status.st_size) > kMaxConfigFileBytes) {
        error = too_large;
        return std::nullopt;
    }
    std::string text;
    char chunk[8192];
    for (;;) {
        const ssize_t count = read(fd.get(), chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            error = std::strerror(errno);
            return std::nullopt;
        }
        if (count == 0) return text;
        text.append(chunk, static_cast<std::size_t>(count));
        // The text can pass the bound by one chunk at most, 8192 bytes, before it is refused.
        if (text.size() > kMaxConfigFileBytes) {
            error = too_large;
            return std::nullopt;
        }
    }
}

std::string UserConfigFile() {
    const std::string folder = UserFolderPath(UserFolder::Config);
    if (folder.empty()) return {};
    std::string path = folder + "/portbios/portbiosd.conf";
    struct stat status {};
    // lstat does not follow a link, so a link whose target is gone still counts as present;
    // reading it then fails with a message, where stat would have the user's settings skipped in
    // silence.
    return lstat(path.c_str(), &status) == 0 ? path : std::string();
}

std::vector<ConfigStep> WithUserConfig(std::vector<ConfigStep> steps) {
    const bool file_named = std::any_of(steps.begin(), steps.end(), [](const ConfigStep& step) {
        return step.kind == ConfigStepKind::File;
    });
    if (file_named) return steps;
    std::string path = UserConfigFile();
    if (path.empty()) return steps;
    // In front, so that the options after it add to or override what the user's file says.
    steps.insert(steps.begin(), {.kind = ConfigStepKind::File,
                                 .option = std::string(wire::start_option::kConfig),
                                 .key = {},
                                 .value = std::move(path)});
    return steps;
}

BuiltConfig BuildAdapterConfig(const std::vector<ConfigStep>& steps,
                               const ConfigFileReader& read_file,
                               const std::string& working_folder) {
    ConfigDraft draft;
    draft.SetFolder(working_folder);
    for (const ConfigStep& step : steps) {
        if (std::optional<std::string> error = Apply(draft, step, read_file, working_folder)) {
            return {.config = std::nullopt,
                    .error = PrintableText(*error),
                    .daemon = {},
                    .took_working_folder = false};
        }
    }
    // Faults found here lie in how the settings fit together, so the message names neither a file
    // nor an option.
    ConfigOutcome outcome = draft.Finish();
    if (!outcome.config) {
        return {.config = std::nullopt,
                .error = PrintableText("bad configuration: " + outcome.error.message),
                .daemon = {},
                .took_working_folder = false};
    }
    return {.config = std::move(outcome.config),
            .error = {},
            .daemon = std::move(outcome.daemon),
            .took_working_folder = draft.TookRelativePath()};
}

}  // namespace portbios
