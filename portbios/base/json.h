// The little JSON the trace (and `portbiosd status --json`) writes: one
// object per line, its values strings, whole numbers, fixed-point decimals,
// true and false, and nested objects. Strings are kept
// valid whatever bytes they hold: quotes, backslashes and control codes are
// escaped, UTF-8 passes through, and a byte that is not part of a valid
// UTF-8 sequence becomes U+FFFD, so that every line parses.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace portbios {

// `text` as a JSON string literal, quotes included.
std::string JsonString(std::string_view text);

// Bytes as upper-case hex digits, two per byte, as the programs show them.
std::string HexBytes(std::span<const std::uint8_t> bytes);

// Fields in the order they are added.
class JsonObject {
public:
    JsonObject& Add(std::string_view key, std::string_view text);
    JsonObject& Add(std::string_view key, const char* text) {
        return Add(key, std::string_view(text));
    }
    JsonObject& AddNumber(std::string_view key, std::int64_t number);
    JsonObject& AddBool(std::string_view key, bool value);
    // `units` / 10^`digits`, written with exactly `digits` decimals.
    JsonObject& AddFixed(std::string_view key, std::int64_t units, int digits);
    JsonObject& AddObject(std::string_view key, const JsonObject& object);
    JsonObject& AddArray(std::string_view key, std::span<const JsonObject> objects);

    bool empty() const { return fields_.empty(); }
    // The object, "{...}".
    std::string Text() const { return "{" + fields_ + "}"; }

private:
    JsonObject& AddRaw(std::string_view key, std::string_view json);

    std::string fields_;
};

}  // namespace portbios
