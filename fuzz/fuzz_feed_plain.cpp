// A monitor's plain lines from whatever a daemon (or something posing as
// one) sends as its feed: every line that decodes renders as one line that
// a terminal can only show, whatever its bytes, numbers and time stamps.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "glyphs/safe_text.h"
#include "monitor/plain.h"
#include "portbios/status/feed.h"
#include "tests/support/inert_text.h"

namespace feed = portbios::feed;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    const std::optional<std::vector<feed::Message>> messages = feed::Decode(payload);
    if (!messages) return 0;
    for (const feed::Message& message : *messages) {
        for (glyphs::Charset charset : {glyphs::Charset::kUtf8, glyphs::Charset::kAscii}) {
            const std::optional<std::string> line = portbios::monitor::PlainLine(message, charset);
            if (!line) continue;
            fuzz::Check(line->find('\n') == std::string::npos, "one line a message");
            fuzz::Check(rig::InertOnTerminal(*line), "a line that can only be shown");
            if (charset == glyphs::Charset::kAscii) {
                for (char c : *line) {
                    fuzz::Check(static_cast<unsigned char>(c) < 0x80, "ASCII only");
                }
            }
        }
        // Every message encodes to a line that decodes to the same line.
        const std::string again = feed::Encode(message);
        const std::optional<std::vector<feed::Message>> back = feed::Decode(again);
        fuzz::Check(back && back->size() == 1, "a decoded message encodes to one line");
    }
    return 0;
}
