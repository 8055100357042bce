// The commands the running daemon answers on its socket (control.h sends
// them): status, reset, impair, stop, and identity (its pid and the fingerprint of
// its options, for a second start to compare with its own).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "portbios/base/clock.h"
#include "portbios/daemon/server.h"
#include "portbios/wire/protocol.h"

namespace portbios {
class Adapter;
}

namespace portbios::daemon {

// How long a command waits for the devices it asked (a reset of a port on a
// device server) to tell how it went: beyond the time a device gives its
// far end for each setting, within the bound the asker waits for an answer
// (control.h).
inline constexpr auto kDeviceAnswerBound = std::chrono::seconds(6);

class Commands {
public:
    using Progress = Server::CommandProgress;

    // `stop` ends the service loop once the answer to `stop` is on its way.
    Commands(Adapter& adapter, std::string fingerprint, std::function<void()> stop)
        : adapter_(adapter), fingerprint_(std::move(fingerprint)), stop_(std::move(stop)) {}

    // A reset answers once every port's device has told how it went.
    Progress Serve(const wire::CommandRequest& request, TimePoint now);

    // The programs the daemon serves at once, said by `status` (0: unsaid).
    void SetProgramPlaces(std::size_t places) { program_places_ = places; }

private:
    // The ports the words name, all of them for none; false with the
    // problem in `error` for a word that names none of the adapter's.
    bool Ports(const std::vector<std::string>& words, std::vector<std::uint16_t>& ports,
               std::string& error) const;
    wire::CommandReply Status(const std::vector<std::string>& words) const;
    Progress Reset(const std::vector<std::string>& words, TimePoint now);
    // The answer of a reset once every port's device has told how it took
    // the defaults, or once kDeviceAnswerBound has passed; till then, the
    // reset to ask again.
    struct PendingReset;
    Progress ResetOutcome(std::shared_ptr<PendingReset> reset, TimePoint now);
    wire::CommandReply Impair(const std::vector<std::string>& words, TimePoint now);

    Adapter& adapter_;
    std::string fingerprint_;
    std::function<void()> stop_;
    std::size_t program_places_ = 0;
};

}  // namespace portbios::daemon
