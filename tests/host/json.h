// A strict reader of the flat JSON objects that plc-run prints, one per line: string, number,
// true, false and null values; anything else fails.
#pragma once

#include <cctype>
#include <map>
#include <optional>
#include <string>

namespace host_test {

// Turns one line into a map from key to tagged value in a single pass from left to right.
// parse_json_line() makes a reader for the line, and object() alternates string() for keys with
// value() for values, both built on the small steps take() and word(). These share the position
// at_, which moves only past accepted text. A failure at any depth comes back as nullopt and is
// passed up, so there is never a partial object. White space between tokens is not skipped, and so
// makes a line fail.
struct JsonValue {
    // Says where the value is: in text for string and number, in flag for boolean, in neither for
    // null.
    enum Kind { string, number, boolean, null } kind;
    std::string text;  // the string's characters, or the number's digits
    bool flag = false;
};
using JsonObject = std::map<std::string, JsonValue>;

// Good for one call of object(), since the position is not reset. The text is held by reference
// and has to outlive the reader.
class JsonReader {
  public:
    explicit JsonReader(const std::string& text) : text_(text) {}

    std::optional<JsonObject> object() {
        JsonObject out;
        if (!take('{')) return std::nullopt;
        if (take('}')) return end(out);
        for (;;) {
            std::optional<std::string> key = string();
            if (!key || !take(':')) return std::nullopt;
            // The this-> is needed: the new variable is already in scope in its own initializer
            // and hides the method of that name.
            std::optional<JsonValue> value = this->value();
            // A repeated key fails the line instead of overwriting the first value.
            if (!value || out.count(*key) != 0) return std::nullopt;
            out[*key] = *value;
            if (take('}')) return end(out);
            // After a comma the loop demands another key, so {"a":1,} fails at the closing brace.
            if (!take(',')) return std::nullopt;
        }
    }

  private:
    std::optional<JsonObject> end(const JsonObject& out) {
        // The closing brace must be the last character; even a trailing blank or carriage return
        // is refused.
        return at_ == text_.size() ? std::optional<JsonObject>(out) : std::nullopt;
    }
    bool take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool word(const char* w) {
        std::string wanted = w;
        // compare() clamps at the end of the text, so a remainder that is too short just differs.
        // What follows the word is left to object(): in "truex" the x is neither a brace nor a
        // comma, and the line fails.
        if (text_.compare(at_, wanted.size(), wanted) != 0) return false;
        at_ += wanted.size();
        return true;
    }
    std::optional<std::string> string() {
        if (!take('"')) return std::nullopt;
        std::string out;
        while (at_ < text_.size()) {
            char c = text_[at_++];
            if (c == '"') return out;
            // Without the cast, bytes from 0x80 up would be negative where char is signed, and
            // UTF-8 text would be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) return std::nullopt;
            char e = text_[at_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'u': {
                    if (at_ + 4 > text_.size()) return std::nullopt;
                    unsigned code = 0;
                    for (int i = 0; i < 4; ++i) {
                        char h = text_[at_++];
                        if (!std::isxdigit(static_cast<unsigned char>(h))) return std::nullopt;
                        // Adds one hexadecimal digit at a time: 0041 goes 0, 0, 4, 4 * 16 + 1 =
                        // 65, the letter A.
                        code = code * 16 +
                               static_cast<unsigned>(
                                   std::isdigit(static_cast<unsigned char>(h))
                                       ? h - '0'
                                       : std::tolower(static_cast<unsigned char>(h)) - 'a' + 10);
                    }
                    // Codes below 0x100 become a single byte, others a question mark: 20ac gives
                    // "?".
                    out += code < 0x100 ? static_cast<char>(code) : '?';
                    break;
                }
                default:
                    return std::nullopt;
            }
        }
        // The text ended before the closing quote.
        return std::nullopt;
    }
    std::optional<JsonValue> value() {
        if (at_ < text_.size() && text_[at_] == '"') {
            std::optional<std::string> s = string();
            if (!s) return std::nullopt;
            return JsonValue{JsonValue::string, *s};
        }
        if (word("true")) return JsonValue{JsonValue::boolean, "", true};
        if (word("false")) return JsonValue{JsonValue::boolean, "", false};
        if (word("null")) return JsonValue{JsonValue::null, ""};
        size_t start = at_;
        take('-');
        // Marks the place behind an optional minus, so a lone "-" has no digits and fails. So does
        // a nested object or array, which gets this far because it is neither a string nor a word.
        size_t digits = at_;
        while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_])))
            ++at_;
        if (at_ == digits) return std::nullopt;
        if (take('.')) {
            while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_])))
                ++at_;
        }
        // Keeps the number as written, sign and fraction included, without conversion or rounding.
        return JsonValue{JsonValue::number, text_.substr(start, at_ - start)};
    }

    const std::string& text_;
    // Index of the next unread character; it never goes back and never passes the end of the text.
    size_t at_ = 0;
};

inline std::optional<JsonObject> parse_json_line(const std::string& line) {
    return JsonReader(line).object();
}

}  // namespace host_test
