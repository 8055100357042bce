// The daemon's configuration file: lines of `key = value` in sections.
//
//     # comment (also after a blank at the end of a line)
//     cable = 0 1           # keys before any section are the [adapter]'s
//     [board]               # each [board] starts a new board
//     channels = 8
//     [channel]             # the defaults of every channel
//     rate = 19200
//
// Sections: [adapter] (cable, loopback, bind), [board], [channel]. Keys and
// values are those of ConfigDraft (draft.h), values in the grammar of
// values.h.
#pragma once

#include <optional>
#include <string_view>

#include "portbios/config/draft.h"

namespace portbios {

// Reads the settings of `text` into `draft`, in order; stops at the first
// line that is not a setting the draft takes and tells it, by number (from
// 1).
std::optional<ConfigError> ReadConfigText(std::string_view text, ConfigDraft& draft);

// A whole configuration from the text of a file alone: the adapter it
// describes, or the first fault, with its line where it has one. Pure: reads
// no file and touches no state.
ConfigOutcome ParseConfigText(std::string_view text);

}  // namespace portbios
