// Key decoding: any bytes a terminal (or a person pasting into it) may send.
// The first byte chooses the decoder's mode; in the rest, 0xFF stands for the
// end of the short wait for a sequence's next byte.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "platform/console/keys_decoder.h"

namespace {

constexpr std::uint8_t kEndOfWait = 0xFF;

// A 0 always comes with the scan code after it, so that a program reading
// a key's second code never waits for it in vain.
void CheckPairs(const dos::console::KeyQueue& keys) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] != 0) continue;
        fuzz::Check(i + 1 < keys.size(), "a 0 is followed by its scan code");
        fuzz::Check(keys[i + 1] != 0, "a scan code is never 0");
        ++i;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    dos::console::KeyDecoder decoder;
    decoder.ExpectCursorReport((data[0] & 1) != 0);
    dos::console::KeyQueue keys;
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == kEndOfWait) {
            decoder.EndOfWait(keys);
            fuzz::Check(!decoder.Pending(), "nothing is pending after the wait");
        } else {
            decoder.Feed(data[i], keys);
        }
        // No sequence the decoder knows is longer than this; a longer one
        // must have been cut off, not collected without end.
        fuzz::Check(keys.size() <= 3 * size, "no key is made out of nothing");
    }
    decoder.EndOfWait(keys);
    fuzz::Check(!decoder.Pending(), "nothing is pending after the wait");
    CheckPairs(keys);
    decoder.TakeCursorReport();
    return 0;
}
