// The server's side of a served port's Telnet stream: whatever a client
// sends, in pieces of any size, the session never crashes, keeps the far
// end's settings valid, and holds what it owes the client within its bound
// (the answers to one piece of input on top of it).
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_check.h"
#include "portbios/serve/rfc2217_session.h"

namespace {

class Port final : public portbios::serve::SessionPort {
public:
    portbios::LineSettings Settings() const override { return settings; }
    void ApplySettings(const portbios::LineSettings& s) override {
        fuzz::Check(s.Valid(), "the session applies only valid settings");
        settings = s;
    }
    portbios::ModemOutputs Outputs() const override { return outputs; }
    void SetOutputs(portbios::ModemOutputs o) override { outputs = o; }
    void SetBreak(bool) override {}
    void Write(std::span<const std::uint8_t> data) override { written += data.size(); }
    void Purge(bool, bool) override {}
    void Changed(const std::string&) override {}

    portbios::LineSettings settings;
    portbios::ModemOutputs outputs;
    std::size_t written = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Port port;
    portbios::serve::Rfc2217Session session(port);
    session.Start();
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
        session.ModemState({.cts = (line & 1) != 0,
                            .dsr = (line & 2) != 0,
                            .ri = (line & 4) != 0,
                            .dcd = (line & 8) != 0});
        fuzz::Check(session.Output().size() <=
                        portbios::serve::Rfc2217Session::kMaxOutputBytes + 64 * (take + 8),
                    "what is owed the client stays bounded");
        // The client takes what it is sent now and then.
        if ((line & 0x30) == 0x30) session.Output().clear();
        input = input.subspan(take);
    }
    return 0;
}
