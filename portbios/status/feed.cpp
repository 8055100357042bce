#include "portbios/status/feed.h"

#include <algorithm>
#include <charconv>
#include <map>

namespace portbios::feed {
namespace {

bool PlainByte(unsigned char c) {
    return c > 0x20 && c < 0x7F && c != '%' && c != '=';
}

constexpr char kHex[] = "0123456789ABCDEF";

// Appends `text` to `out` with every byte that is not plain as %XX.
void AppendEscaped(std::string& out, std::string_view text) {
    while (!text.empty()) {
        const auto plain = std::find_if_not(text.begin(), text.end(), [](char ch) {
            return PlainByte(static_cast<unsigned char>(ch));
        });
        out.append(text.begin(), plain);
        text.remove_prefix(static_cast<std::size_t>(plain - text.begin()));
        if (text.empty()) return;
        const auto c = static_cast<unsigned char>(text.front());
        const char escape[] = {'%', kHex[c >> 4], kHex[c & 0x0F]};
        out.append(escape, sizeof escape);
        text.remove_prefix(1);
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::optional<std::string> Unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (text.size() - i < 3) return std::nullopt;
        const int high = HexDigit(text[i + 1]);
        const int low = HexDigit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> FromHex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = HexDigit(text[i]);
        const int low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return out;
}

// One line made in place: values are appended as they are escaped.
class Line {
public:
    explicit Line(std::string_view type, std::size_t size_hint = 0) {
        text_.reserve(kLineBytesHint + size_hint);
        text_ = type;
    }
    Line& Add(std::string_view key, std::string_view value) {
        Key(key);
        AppendEscaped(text_, value);
        return *this;
    }
    Line& Number(std::string_view key, std::int64_t value) {
        char digits[24];
        const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
        Key(key);
        if (error == std::errc()) text_.append(digits, end);
        return *this;
    }
    Line& Flag(std::string_view key, bool value) {
        Key(key);
        text_ += value ? '1' : '0';
        return *this;
    }
    // Hex digits need no escape.
    Line& Hex(std::string_view key, std::span<const std::uint8_t> bytes) {
        Key(key);
        const std::size_t at = text_.size();
        text_.resize(at + 2 * bytes.size());
        char* out = text_.data() + at;
        for (std::uint8_t b : bytes) {
            *out++ = kHex[b >> 4];
            *out++ = kHex[b & 0x0F];
        }
        return *this;
    }
    std::string Text() && {
        text_ += '\n';
        return std::move(text_);
    }

private:
    // A row takes about this much; traffic, this and its bytes.
    static constexpr std::size_t kLineBytesHint = 320;

    void Key(std::string_view key) {
        text_ += ' ';
        text_ += key;
        text_ += '=';
    }

    std::string text_;
};

void PutStamp(Line& line, const Stamp& at) {
    line.Number("wall_ms", at.wall_ms).Number("mono_us", at.mono_us);
}

std::string TrafficLine(std::uint16_t port, Direction direction, const Stamp& at,
                        std::string_view program, std::span<const std::uint8_t> bytes) {
    Line line("traffic", 2 * bytes.size());
    line.Number("port", port).Add("dir", direction == Direction::Transmit ? "td" : "rd");
    PutStamp(line, at);
    line.Add("by", program).Hex("bytes", bytes);
    return std::move(line).Text();
}

std::string EncodeRow(const Row& row) {
    const PortStatus& s = row.status;
    Line line("row");
    line.Number("port", s.port).Add("wiring", s.wiring);
    if (s.peer) line.Number("peer", *s.peer);
    if (!s.device.empty()) line.Add("device", s.device);
    if (!s.fault.empty()) line.Add("fault", s.fault);
    line.Number("rate", s.line.rate_baud())
        .Number("bits", s.line.data_bits)
        .Add("parity", std::string_view("NOE").substr(static_cast<std::size_t>(s.line.parity), 1))
        .Number("stop", s.line.stop_bits == StopBits::Two ? 2 : 1)
        .Flag("dtr", s.outputs.dtr)
        .Flag("rts", s.outputs.rts)
        .Flag("cts", s.inputs.cts)
        .Flag("dsr", s.inputs.dsr)
        .Flag("dcd", s.inputs.dcd)
        .Flag("ri", s.inputs.ri)
        .Number("flow_sw", s.flow.software)
        .Number("flow_hw", s.flow.hardware);
    if (!s.transmit_held_by.empty()) line.Add("held", s.transmit_held_by);
    line.Flag("holding", s.holding_peer_off)
        .Number("rx", static_cast<std::int64_t>(s.receive_count))
        .Number("rx_cap", static_cast<std::int64_t>(s.receive_capacity))
        .Number("tx", static_cast<std::int64_t>(s.transmit_count))
        .Number("tx_cap", static_cast<std::int64_t>(s.transmit_capacity));
    std::string counters;
    for (std::size_t i = 0; i < s.counters.size(); ++i) {
        if (i != 0) counters += ',';
        char digits[8];
        const auto [end, error] = std::to_chars(digits, digits + sizeof digits, s.counters[i]);
        if (error == std::errc()) counters.append(digits, end);
    }
    line.Add("counters", counters)
        .Flag("loop", s.loopback)
        .Flag("break", s.break_active)
        .Flag("tx_pause", s.transmit_paused)
        .Flag("rx_pause", s.receive_paused)
        .Flag("td", row.transmit_active)
        .Flag("rd", row.receive_active);
    if (!s.impairment.empty()) {
        std::string faults;
        for (std::size_t k = 0; k < s.faults.size(); ++k) {
            if (k != 0) faults += ',';
            faults += std::to_string(s.faults[k]);
        }
        line.Add("impair", s.impairment).Add("faults", faults);
    }
    return std::move(line).Text();
}

struct Visitor {
    std::string operator()(const Row& row) const { return EncodeRow(row); }
    std::string operator()(const Traffic& t) const {
        return TrafficLine(t.port, t.direction, t.at, t.program, t.bytes);
    }
    std::string operator()(const Event& e) const {
        Line line("event");
        line.Number("port", e.port);
        PutStamp(line, e.at);
        line.Add("kind", e.kind).Add("detail", e.detail);
        return std::move(line).Text();
    }
    std::string operator()(const Dropped& d) const {
        Line line("dropped");
        line.Number("messages", static_cast<std::int64_t>(d.messages))
            .Number("bytes", static_cast<std::int64_t>(d.bytes));
        return std::move(line).Text();
    }
};

// The words of one line after its type, unescaped.
using Fields = std::map<std::string, std::string, std::less<>>;

std::optional<Fields> FieldsOf(std::string_view rest) {
    Fields fields;
    while (!rest.empty()) {
        if (rest.front() != ' ') return std::nullopt;
        rest.remove_prefix(1);
        const std::size_t end = std::min(rest.find(' '), rest.size());
        const std::string_view word = rest.substr(0, end);
        rest.remove_prefix(end);
        const std::size_t equals = word.find('=');
        if (equals == std::string_view::npos || equals == 0) return std::nullopt;
        std::optional<std::string> value = Unescaped(word.substr(equals + 1));
        if (!value) return std::nullopt;
        fields.emplace(std::string(word.substr(0, equals)), std::move(*value));
    }
    return fields;
}

// Reads the fields a message needs; after the first that is missing or
// does not parse, ok() is false.
class Getter {
public:
    explicit Getter(const Fields& fields) : fields_(fields) {}

    const std::string* Find(std::string_view key) const {
        auto it = fields_.find(key);
        return it == fields_.end() ? nullptr : &it->second;
    }
    std::string Text(std::string_view key, bool required = true) {
        const std::string* value = Find(key);
        if (value == nullptr) {
            if (required) ok_ = false;
            return {};
        }
        return *value;
    }
    template <typename T>
    T Number(std::string_view key, T fallback = 0, bool required = true) {
        const std::string* value = Find(key);
        if (value == nullptr) {
            if (required) ok_ = false;
            return fallback;
        }
        T out{};
        auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), out);
        if (error != std::errc() || end != value->data() + value->size()) {
            ok_ = false;
            return fallback;
        }
        return out;
    }
    bool Flag(std::string_view key) {
        const std::string text = Text(key);
        if (text != "0" && text != "1") ok_ = false;
        return text == "1";
    }
    Stamp At() {
        return {.wall_ms = Number<std::int64_t>("wall_ms"),
                .mono_us = Number<std::int64_t>("mono_us")};
    }
    void Fail() { ok_ = false; }
    bool ok() const { return ok_; }

private:
    const Fields& fields_;
    bool ok_ = true;
};

std::optional<Message> DecodeRow(Getter& g) {
    Row row;
    PortStatus& s = row.status;
    s.port = g.Number<std::uint16_t>("port");
    s.wiring = g.Text("wiring");
    if (g.Find("peer") != nullptr) s.peer = g.Number<std::uint16_t>("peer");
    s.device = g.Text("device", false);
    s.fault = g.Text("fault", false);
    const auto rate = g.Number<std::uint32_t>("rate");
    const auto* found = std::find(kRatesBaud.begin(), kRatesBaud.end(), rate);
    if (found == kRatesBaud.end()) return std::nullopt;
    s.line.rate_index = static_cast<std::uint8_t>(found - kRatesBaud.begin());
    s.line.data_bits = g.Number<std::uint8_t>("bits");
    const std::string parity = g.Text("parity");
    if (parity == "N") {
        s.line.parity = Parity::None;
    } else if (parity == "O") {
        s.line.parity = Parity::Odd;
    } else if (parity == "E") {
        s.line.parity = Parity::Even;
    } else {
        g.Fail();
    }
    const auto stop = g.Number<int>("stop");
    if (stop != 1 && stop != 2) g.Fail();
    s.line.stop_bits = stop == 2 ? StopBits::Two : StopBits::One;
    if (!s.line.Valid()) g.Fail();
    s.outputs = {.dtr = g.Flag("dtr"), .rts = g.Flag("rts")};
    s.inputs = {
        .cts = g.Flag("cts"), .dsr = g.Flag("dsr"), .ri = g.Flag("ri"), .dcd = g.Flag("dcd")};
    s.flow.software = g.Number<std::uint8_t>("flow_sw");
    s.flow.hardware = g.Number<std::uint8_t>("flow_hw");
    s.transmit_held_by = g.Text("held", false);
    s.holding_peer_off = g.Flag("holding");
    s.receive_count = g.Number<std::size_t>("rx");
    s.receive_capacity = g.Number<std::size_t>("rx_cap");
    s.transmit_count = g.Number<std::size_t>("tx");
    s.transmit_capacity = g.Number<std::size_t>("tx_cap");
    const std::string counters_text = g.Text("counters");
    std::string_view counters = counters_text;
    for (std::size_t i = 0; i < s.counters.size(); ++i) {
        const std::size_t end = std::min(counters.find(','), counters.size());
        const std::string_view digits = counters.substr(0, end);
        auto [at, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), s.counters[i]);
        if (error != std::errc() || at != digits.data() + digits.size()) return std::nullopt;
        counters.remove_prefix(std::min(end + 1, counters.size()));
    }
    s.loopback = g.Flag("loop");
    s.break_active = g.Flag("break");
    s.transmit_paused = g.Flag("tx_pause");
    s.receive_paused = g.Flag("rx_pause");
    row.transmit_active = g.Flag("td");
    row.receive_active = g.Flag("rd");
    s.impairment = g.Text("impair", false);
    const std::string faults_text = g.Text("faults", !s.impairment.empty());
    std::string_view faults = faults_text;
    for (std::size_t k = 0; k < s.faults.size() && !faults.empty(); ++k) {
        const std::size_t end = std::min(faults.find(','), faults.size());
        const std::string_view digits = faults.substr(0, end);
        auto [at, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), s.faults[k]);
        if (error != std::errc() || at != digits.data() + digits.size()) return std::nullopt;
        faults.remove_prefix(std::min(end + 1, faults.size()));
    }
    if (!g.ok()) return std::nullopt;
    return row;
}

std::optional<Message> DecodeLine(std::string_view line) {
    const std::size_t end = std::min(line.find(' '), line.size());
    const std::string_view type = line.substr(0, end);
    std::optional<Fields> fields = FieldsOf(line.substr(end));
    if (!fields) return std::nullopt;
    Getter g(*fields);
    if (type == "row") return DecodeRow(g);
    if (type == "traffic") {
        Traffic t;
        t.port = g.Number<std::uint16_t>("port");
        const std::string direction = g.Text("dir");
        if (direction != "td" && direction != "rd") return std::nullopt;
        t.direction = direction == "td" ? Direction::Transmit : Direction::Receive;
        t.at = g.At();
        t.program = g.Text("by");
        std::optional<std::vector<std::uint8_t>> bytes = FromHex(g.Text("bytes"));
        if (!bytes || !g.ok()) return std::nullopt;
        t.bytes = std::move(*bytes);
        return t;
    }
    if (type == "event") {
        Event e;
        e.port = g.Number<std::uint16_t>("port");
        e.at = g.At();
        e.kind = g.Text("kind");
        e.detail = g.Text("detail");
        if (!g.ok() || e.kind.empty()) return std::nullopt;
        return e;
    }
    if (type == "dropped") {
        Dropped d;
        d.messages = g.Number<std::uint64_t>("messages");
        d.bytes = g.Number<std::uint64_t>("bytes");
        if (!g.ok()) return std::nullopt;
        return d;
    }
    return std::nullopt;
}

}  // namespace

std::string Encode(const Message& message) {
    return std::visit(Visitor{}, message);
}

std::string EncodeTraffic(std::uint16_t port, Direction direction, const Stamp& at,
                          std::string_view program, std::span<const std::uint8_t> bytes) {
    return TrafficLine(port, direction, at, program, bytes);
}

std::optional<std::vector<Message>> Decode(std::string_view payload) {
    std::vector<Message> messages;
    while (!payload.empty()) {
        const std::size_t end = payload.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        std::optional<Message> message = DecodeLine(payload.substr(0, end));
        if (!message) return std::nullopt;
        messages.push_back(std::move(*message));
        payload.remove_prefix(end + 1);
    }
    return messages;
}

std::string SettingsText(const LineSettings& line) {
    return std::to_string(line.rate_baud()) + " " + std::to_string(line.data_bits) +
           "NOE"[static_cast<int>(line.parity)] + (line.stop_bits == StopBits::Two ? "2" : "1");
}

}  // namespace portbios::feed
