// The server's side of a served port's Telnet stream: whatever a client
// sends, in pieces of any size, the session never crashes, keeps the far
// end's settings valid, and holds what it owes the client within its bound
// (the answers to one piece of input on top of it).
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_check.h"
#include "portbios/rfc2217/server_session.h"

namespace {

class Port final : public portbios::rfc2217::SessionPort {
public:
    portbios::LineSettings Settings() const override { return settings; }
    void ApplySettings(const portbios::LineSettings& s) override {
        fuzz::Check(s.Valid(), "the session applies only valid settings");
        settings = s;
    }
    portbios::ModemOutputs Outputs() const override { return outputs; }
    void SetOutputs(portbios::ModemOutputs o) override { outputs = o; }
    portbios::ModemInputs Inputs() const override { return inputs; }
    void SetBreak(bool) override {}
    void Write(std::span<const std::uint8_t> data) override { written += data.size(); }
    void Purge(bool, bool) override {}
    void Changed(const std::string&) override {}

    portbios::LineSettings settings;
    portbios::ModemOutputs outputs;
    portbios::ModemInputs inputs;
    std::size_t written = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Port port;
    portbios::rfc2217::ServerSession session(port);
    // The first byte cuts the rest into pieces; between them the line
    // brings data, errors and modem changes.
    const std::size_t piece = size == 0 ? 1 : data[0] % 64 + 1;
    std::span<const std::uint8_t> input(data, size);
    if (!input.empty()) input = input.subspan(1);
    std::size_t fed = 0;
    while (!input.empty()) {
        const std::size_t take = std::min(piece, input.size());
        session.Feed(input.first(take));
        fed += take;
        fuzz::Check(port.written <= fed, "no more data for the line than came in");
        const std::uint8_t line = input[0];
        session.Data(input.first(take));
        session.LineState(line);
        const portbios::ModemInputs before = port.inputs;
        port.inputs = {.cts = (line & 1) != 0,
                       .dsr = (line & 2) != 0,
                       .ri = (line & 4) != 0,
                       .dcd = (line & 8) != 0};
        session.InputsChanged(before);
        fuzz::Check(session.Output().size() <=
                        portbios::rfc2217::ServerSession::kMaxOutputBytes + 64 * (take + 8),
                    "what is owed the client stays bounded");
        // The client takes what it is sent now and then.
        if ((line & 0x30) == 0x30) session.Written(session.Output().size());
        input = input.subspan(take);
    }
    return 0;
}
