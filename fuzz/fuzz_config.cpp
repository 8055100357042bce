// The daemon's configuration file: any text a user may write in it. It is
// either an adapter or one fault, named by its line and told in words.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "portbios/config/config_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    portbios::ConfigOutcome outcome = portbios::ParseConfigText(text);
    if (outcome.config) return 0;
    fuzz::Check(!outcome.error.message.empty(), "a fault is told in words");
    const std::size_t lines =
        static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    fuzz::Check(outcome.error.line <= lines, "a fault's line is in the text");
    return 0;
}
