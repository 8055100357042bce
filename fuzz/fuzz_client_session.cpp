// The client's end of a connection to a device server, against anything a
// server may send, in pieces of any size and over and over (a server that
// keeps asking and never reads): what waits to be sent stays within the
// queue's bound, nothing more is queued once it has overflowed, and what is
// handed on is well formed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "portbios/rfc2217/session.h"

namespace rfc2217 = portbios::rfc2217;

namespace {

constexpr int kRounds = 32;

}  // namespace

// The first byte chooses the pieces' size, the second the queue's bound
// (small ones overflow within an input) and whether the server reads now
// and then; the rest is what the server sends.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const std::size_t bound = 16 + static_cast<std::size_t>(data[1] >> 1) * 32;
    const bool reads = (data[1] & 1) != 0;
    const std::span<const std::uint8_t> stream(data + 2, size - 2);

    rfc2217::Session session(rfc2217::Role::Client, bound, "portbiosd");
    std::vector<rfc2217::Incoming> incoming;
    for (int round = 0; round < kRounds; ++round) {
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            const std::size_t before = session.Output().size();
            const bool was_overflowed = session.Overflowed();
            incoming.clear();
            session.Feed(stream.subspan(at, std::min(piece, stream.size() - at)), incoming);
            // What the channel sends meanwhile goes through the same queue.
            const std::uint8_t echo[] = {0xFF, '\r', stream[at]};
            session.SendData(echo);
            fuzz::Check(session.Output().size() <= bound, "the output stays within its bound");
            if (was_overflowed) {
                fuzz::Check(session.Overflowed(),
                            "an overflow lasts until the session opens again");
                fuzz::Check(session.Output().size() <= before, "and nothing more is queued");
            }
            for (const rfc2217::Incoming& each : incoming) {
                if (each.kind == rfc2217::Incoming::Kind::Data) {
                    fuzz::Check(!each.bytes.empty(), "a run of data is never empty");
                }
            }
            if (reads && !session.Overflowed()) {
                session.Written(std::min<std::size_t>(stream[at], session.Output().size()));
            }
        }
    }
    session.Open();
    fuzz::Check(!session.Overflowed() && session.Output().size() <= bound,
                "a session opened again starts with its requests alone");
    return 0;
}
