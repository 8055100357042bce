// A port BIOS inside the test process, for the tests of the interrupt calls
// and far memory: while it lives it takes the place of the connection to the
// daemon (platform/dos/link.h), and answers and records every call and peek
// as scripted_port_bios.h says. The link it replaced comes back when it goes.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/dos/link.h"
#include "tests/support/scripted_port_bios.h"

namespace rig {

class FakeLink final : public ScriptedPortBios, public dos::link::Link {
public:
    FakeLink() : replaced_(dos::link::Replace(this)) {}
    ~FakeLink() { dos::link::Replace(replaced_); }
    FakeLink(const FakeLink&) = delete;
    FakeLink& operator=(const FakeLink&) = delete;

    portbios::wire::CallReply Call(const portbios::wire::CallRequest& request) override {
        return ReplyTo(request);
    }
    std::vector<std::uint8_t> Peek(std::uint32_t linear, std::uint16_t length) override {
        return PeekAt({linear, length}).bytes;
    }

private:
    dos::link::Link* replaced_ = nullptr;
};

}  // namespace rig
