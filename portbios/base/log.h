// The daemon's messages (its start and stop, faults, hang-ups, refusals,
// evictions, warnings): one line each, said through Log wherever they arise
// (the daemon, the adapter, the devices) and written wherever the daemon
// points them (SetLogSink): to standard error as "portbiosd: TEXT" until it
// does.
#pragma once

#include <functional>
#include <string_view>

namespace portbios {

enum class LogKind {
    // A message for whoever watches the daemon, the user who starts it too.
    Message,
    // A note for the log alone (which executable started, and by whom):
    // never shown on the terminal of a start.
    Note,
};

// Takes each line, without the "portbiosd: " that stands before it on
// standard error and without its newline, as printable text
// (printable_text.h).
using LogSink = std::function<void(LogKind kind, std::string_view text)>;

// Every line from now on goes to `sink`; an empty one puts standard error
// back.
void SetLogSink(LogSink sink);

// One line, printf-style.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogNote(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogLine(LogKind kind, std::string_view text);

}  // namespace portbios
