#include "portbios/base/log.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>

#include "portbios/base/printable_text.h"

namespace portbios {
namespace {

// Built on first use, so a message logged while other globals are still being constructed finds it
// ready.
LogSink& Sink() {
    static LogSink sink;
    return sink;
}

std::string Formatted(const char* format, std::va_list arguments) {
    std::va_list again;
    // The measuring pass uses up `arguments`, so the writing pass needs a copy.
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    std::string text;
    if (length > 0) {
        // One more for the NUL that vsnprintf writes: "abc" measures 3, needs 4, and is cut back
        // to 3.
        text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<std::size_t>(length));
    }
    va_end(again);
    return text;
}

}  // namespace

void SetLogSink(LogSink sink) {
    Sink() = std::move(sink);
}

void LogLine(LogKind kind, std::string_view text) {
    // A line is one line: a message that ends with a newline loses it.
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    // Messages carry text from outside (paths, addresses, what a device or
    // a peer said) to a terminal or a log: it is shown, never obeyed.
    const std::string shown = PrintableText(text);
    if (Sink()) {
        Sink()(kind, shown);
        return;
    }
    std::fprintf(stderr, "portbiosd: %s\n", shown.c_str());
}

void Log(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const std::string text = Formatted(format, arguments);
    va_end(arguments);
    LogLine(LogKind::Message, text);
}

void LogNote(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const std::string text = Formatted(format, arguments);
    va_end(arguments);
    LogLine(LogKind::Note, text);
}

}  // namespace portbios
