// The commands the running daemon answers on its socket (control.h sends
// them): status, reset, impair, stop, and identity (its pid and the fingerprint of
// its options, for a second start to compare with its own).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "portbios/base/clock.h"
#include "portbios/wire/protocol.h"

namespace portbios {
class Adapter;
}

namespace portbios::daemon {

class Commands {
public:
    // `stop` ends the service loop once the answer to `stop` is on its way.
    Commands(Adapter& adapter, std::string fingerprint, std::function<void()> stop)
        : adapter_(adapter), fingerprint_(std::move(fingerprint)), stop_(std::move(stop)) {}

    wire::CommandReply Serve(const wire::CommandRequest& request, TimePoint now);

    // The programs the daemon serves at once, said by `status` (0: unsaid).
    void SetProgramPlaces(std::size_t places) { program_places_ = places; }

private:
    // The ports the words name, all of them for none; false with the
    // problem in `error` for a word that names none of the adapter's.
    bool Ports(const std::vector<std::string>& words, std::vector<std::uint16_t>& ports,
               std::string& error) const;
    wire::CommandReply Status(const std::vector<std::string>& words) const;
    wire::CommandReply Reset(const std::vector<std::string>& words, TimePoint now);
    wire::CommandReply Impair(const std::vector<std::string>& words, TimePoint now);

    Adapter& adapter_;
    std::string fingerprint_;
    std::function<void()> stop_;
    std::size_t program_places_ = 0;
};

}  // namespace portbios::daemon
