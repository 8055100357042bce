/*
 * Encode hands a message to the writer for its alternative through Visitor, and the writer builds
 * one Line: the type word, then the key=value words, then a line feed. Decode cuts a payload at
 * the line feeds; FieldsOf splits a line into a map of unescaped values, and a Getter reads typed
 * fields from it, remembering a failure until it is asked. EncodeRow and DecodeRow both walk
 * StatusFields(), so the table in fields.cpp decides a row's keys, their types and which may be
 * absent. One line that fails refuses the whole payload.
 */
#include "portbios/status/feed.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "portbios/status/fields.h"

namespace portbios::feed {
namespace {

// A space ends a word in FieldsOf, '%' starts an escape in Unescaped, and a bare line feed would
// end the line in Decode, so none of them may stand in a value. Bytes from 0x7F up are escaped as
// well, so a UTF-8 letter takes one %XX for each of its bytes.
bool PlainByte(unsigned char c) {
    return c > 0x20 && c < 0x7F && c != '%' && c != '=';
}

constexpr char kHex[] = "0123456789ABCDEF";

// Appends `text` to `out` with every byte that is not plain as %XX.
void AppendEscaped(std::string& out, std::string_view text) {
    // Copies the longest plain run at once, then escapes the single byte that stopped it: "8N1 x"
    // appends "8N1", then "%20", then "x".
    while (!text.empty()) {
        const auto plain = std::find_if_not(text.begin(), text.end(), [](char ch) {
            return PlainByte(static_cast<unsigned char>(ch));
        });
        out.append(text.begin(), plain);
        text.remove_prefix(static_cast<std::size_t>(plain - text.begin()));
        if (text.empty()) return;
        const auto c = static_cast<unsigned char>(text.front());
        // The high four bits come first: byte 0x2F gives '2' and 'F'. The array has no terminator,
        // so the append must pass its size.
        const char escape[] = {'%', kHex[c >> 4], kHex[c & 0x0F]};
        out.append(escape, sizeof escape);
        text.remove_prefix(1);
    }
}

// Lower case is taken too, though this side writes upper case only. -1 marks a character that is
// no hex digit.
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
        // An escape needs three characters from the '%' on; "%4" at the end of a value is refused
        // here, before the two reads below could pass its end.
        if (text.size() - i < 3) return std::nullopt;
        const int high = HexDigit(text[i + 1]);
        const int low = HexDigit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        // Skips the two digits; the loop's own step skips the '%'.
        i += 2;
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> FromHex(std::string_view text) {
    // An odd length cannot be whole bytes, and the check also keeps text[i + 1] in range. Empty
    // text is valid and gives no bytes.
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
        // Reserving before the type is assigned lets the words that follow be appended without the
        // buffer growing, as long as the line keeps within the estimate.
        text_.reserve(kLineBytesHint + size_hint);
        text_ = type;
    }
    Line& Add(std::string_view key, std::string_view value) { return Add({}, key, value); }
    Line& Add(std::string_view group, std::string_view key, std::string_view value) {
        Key(group, key);
        AppendEscaped(text_, value);
        return *this;
    }
    Line& Number(std::string_view key, std::int64_t value) { return Number({}, key, value); }
    Line& Number(std::string_view group, std::string_view key, std::int64_t value) {
        // The longest 64-bit number, -9223372036854775808, takes 20 characters, so 24 are enough.
        char digits[24];
        const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
        Key(group, key);
        if (error == std::errc()) text_.append(digits, end);
        return *this;
    }
    Line& Flag(std::string_view key, bool value) { return Flag({}, key, value); }
    Line& Flag(std::string_view group, std::string_view key, bool value) {
        Key(group, key);
        text_ += value ? '1' : '0';
        return *this;
    }
    // Hex digits need no escape.
    Line& Hex(std::string_view key, std::span<const std::uint8_t> bytes) {
        Key({}, key);
        const std::size_t at = text_.size();
        text_.resize(at + 2 * bytes.size());
        // Taken after the resize, which may move the buffer; an earlier pointer could be left
        // dangling.
        char* out = text_.data() + at;
        for (std::uint8_t b : bytes) {
            *out++ = kHex[b >> 4];
            *out++ = kHex[b & 0x0F];
        }
        return *this;
    }
    // Callable only on an rvalue, hence std::move(line).Text() at the callers: the buffer is moved
    // out, and the Line is spent afterwards.
    std::string Text() && {
        text_ += '\n';
        return std::move(text_);
    }

private:
    // Room for a row (some 800 bytes, every field under its JSON path);
    // traffic takes this and its bytes.
    static constexpr std::size_t kLineBytesHint = 1024;

    // " key=", or " group.key=" for a field of a group (fields.h).
    void Key(std::string_view group, std::string_view key) {
        // Group and key are written unescaped, so neither may hold a space, an '=' or a line feed.
        // The joined form must equal StatusField::FeedKey(), by which DecodeRow looks the field
        // up.
        text_ += ' ';
        if (!group.empty()) {
            text_ += group;
            text_ += '.';
        }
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

// Every field of the status (fields.h) under its feed key, then the lamps.
std::string EncodeRow(const Row& row) {
    Line line("row");
    for (const StatusField& field : StatusFields()) {
        if (field.set == nullptr) continue;  // derived: what it is read from goes
        const FieldValue value = field.get(row.status);
        // A get that answers std::monostate matches none of the three branches, so an optional
        // field with nothing to tell puts no word on the line.
        if (const auto* number = std::get_if<std::int64_t>(&value)) {
            line.Number(field.group, field.key, *number);
        } else if (const auto* flag = std::get_if<bool>(&value)) {
            line.Flag(field.group, field.key, *flag);
        } else if (const auto* text = std::get_if<std::string>(&value)) {
            line.Add(field.group, field.key, *text);
        }
    }
    line.Flag("td", row.transmit_active).Flag("rd", row.receive_active);
    return std::move(line).Text();
}

// Has one overload for each alternative of Message; std::visit does not compile when one is
// lacking, so a new message type must be given its writer here. DecodeLine has no such check and
// needs its branch added by hand.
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
        // Counts are unsigned and may pass the largest signed number: written
        // as their digits, as they are read back.
        line.Add("messages", std::to_string(d.messages)).Add("bytes", std::to_string(d.bytes));
        return std::move(line).Text();
    }
    std::string operator()(const PairLine& p) const {
        Line line("pair");
        line.Add("name", p.name).Add("text", p.text);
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
        // find gives npos for the last word, and min turns that into the rest of the text.
        const std::size_t end = std::min(rest.find(' '), rest.size());
        const std::string_view word = rest.substr(0, end);
        rest.remove_prefix(end);
        const std::size_t equals = word.find('=');
        // Refuses a word without '=' or with an empty key. Two spaces in a row, or one at the end
        // of the line, make an empty word and fail here too.
        if (equals == std::string_view::npos || equals == 0) return std::nullopt;
        std::optional<std::string> value = Unescaped(word.substr(equals + 1));
        if (!value) return std::nullopt;
        // emplace keeps the value already there, so the first of two equal keys wins.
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
    std::string Text(std::string_view key) {
        const std::string* value = Find(key);
        if (value == nullptr) {
            ok_ = false;
            return {};
        }
        return *value;
    }
    // T sets the range: as std::uint16_t, "65535" is read, while "65536" and "-1" fail. On failure
    // the fallback is returned and ok() turns false for good, so callers may read several fields
    // and ask once.
    template <typename T>
    T Number(std::string_view key, T fallback = 0) {
        const std::string* value = Find(key);
        if (value == nullptr) {
            ok_ = false;
            return fallback;
        }
        T out{};
        auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), out);
        // from_chars stops at the first character it cannot use, so the end is compared as well;
        // otherwise "12x" would pass as 12.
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
    bool ok() const { return ok_; }

private:
    // Refers to the caller's map, which must outlive the Getter; DecodeLine keeps both as locals,
    // the map first.
    const Fields& fields_;
    bool ok_ = true;
};

std::optional<Message> DecodeRow(Getter& g) {
    Row row;
    for (const StatusField& field : StatusFields()) {
        if (field.set == nullptr) continue;
        const std::string key = field.FeedKey();
        // An optional field that is absent keeps the default of the fresh Row, which is how an
        // empty text or a missing peer comes across.
        if (g.Find(key) == nullptr) {
            if (!field.optional) return std::nullopt;
            continue;
        }
        FieldValue value;
        switch (field.type) {
            case FieldType::Number:
                value = g.Number<std::int64_t>(key);
                break;
            case FieldType::Flag:
                value = g.Flag(key);
                break;
            case FieldType::Text:
                value = g.Text(key);
                break;
        }
        // ok() is asked before set: a number that failed to parse has become the fallback 0, which
        // set might well accept. set may still refuse a number that parsed, such as 9 data bits.
        if (!g.ok() || !field.set(row.status, value)) return std::nullopt;
    }
    row.transmit_active = g.Flag("td");
    row.receive_active = g.Flag("rd");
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
        // A missing "bytes" gives empty text and so a valid empty block; it is the ok() check
        // below that refuses the line.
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
    if (type == "pair") {
        PairLine p;
        p.name = g.Text("name");
        p.text = g.Text("text");
        if (!g.ok() || p.name.empty()) return std::nullopt;
        return p;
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
        // A tail without its line feed is refused, so a payload cut off within a line is not taken
        // for a shorter message. An empty payload gives an empty list.
        if (end == std::string_view::npos) return std::nullopt;
        std::optional<Message> message = DecodeLine(payload.substr(0, end));
        if (!message) return std::nullopt;
        messages.push_back(std::move(*message));
        payload.remove_prefix(end + 1);
    }
    return messages;
}

}  // namespace portbios::feed
