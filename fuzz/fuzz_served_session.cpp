// The server's side of a served port's Telnet stream: whatever a client
// sends, in pieces of any size, the session never crashes, keeps the far
// end's settings valid, holds what it owes the client within its bound
// (the answers to one piece of input on top of it), and hands the line
// exactly what a model reading the stream byte by byte says the client sent,
// binary mode changing at the byte where the client agrees it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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
    void Write(std::span<const std::uint8_t> data) override {
        written.insert(written.end(), data.begin(), data.end());
    }
    void Purge(bool, bool) override {}
    void Changed(const std::string&) override {}

    portbios::LineSettings settings;
    portbios::ModemOutputs outputs;
    portbios::ModemInputs inputs;
    std::vector<std::uint8_t> written;
};

// The client's data in its Telnet stream, read one byte at a time: IAC IAC
// is 0xFF, CR NUL is CR until the client says WILL BINARY (the server asks
// for it at once and takes it) and again after WONT BINARY, commands and
// subnegotiations carry none.
class DataModel {
public:
    void Feed(std::uint8_t byte) {
        switch (state_) {
            case State::Data:
                if (byte == kIac) {
                    state_ = State::Iac;
                } else {
                    Add(byte);
                }
                return;
            case State::Iac:
                if (byte == kIac) {
                    Add(byte);
                    state_ = State::Data;
                } else if (byte >= kWill && byte <= kDont) {
                    verb_ = byte;
                    state_ = State::Verb;
                } else {
                    state_ = byte == kSb ? State::SbOption : State::Data;
                }
                return;
            case State::Verb:
                if (byte == kBinaryOption && verb_ == kWill) binary_ = true;
                if (byte == kBinaryOption && verb_ == kWont) binary_ = false;
                state_ = State::Data;
                return;
            case State::SbOption:
                state_ = State::Sb;
                return;
            case State::Sb:
                if (byte == kIac) state_ = State::SbIac;
                return;
            case State::SbIac:
                state_ = byte == kSe ? State::Data : State::Sb;
                return;
        }
    }
    const std::vector<std::uint8_t>& data() const { return data_; }

private:
    static constexpr std::uint8_t kIac = 255;
    static constexpr std::uint8_t kWill = 251;
    static constexpr std::uint8_t kWont = 252;
    static constexpr std::uint8_t kDont = 254;
    static constexpr std::uint8_t kSb = 250;
    static constexpr std::uint8_t kSe = 240;
    static constexpr std::uint8_t kBinaryOption = 0;
    enum class State : std::uint8_t { Data, Iac, Verb, SbOption, Sb, SbIac };

    void Add(std::uint8_t byte) {
        const bool was_after_cr = after_cr_;
        after_cr_ = !binary_ && byte == '\r';
        if (was_after_cr && byte == 0) return;
        data_.push_back(byte);
    }

    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    bool binary_ = false;
    bool after_cr_ = false;
    std::vector<std::uint8_t> data_;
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
    DataModel model;
    while (!input.empty()) {
        const std::size_t take = std::min(piece, input.size());
        session.Feed(input.first(take));
        for (const std::uint8_t byte : input.first(take)) model.Feed(byte);
        fuzz::Check(port.written == model.data(), "the line has what the client sent");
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
