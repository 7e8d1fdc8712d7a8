#include "compiler/lexer.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "variables/iec_text.h"
#include "variables/utf8.h"
#include "variables/variable_list_format.h"

namespace stc {

namespace {

constexpr int64_t kNsPerSecond = 1000000000;
constexpr int64_t kNsPerDay = 86400 * kNsPerSecond;
// TIME and the dates keep whole seconds in 32 bits; the long forms are 64 bits of nanoseconds.
constexpr __int128 kTimeLimitNs = static_cast<__int128>(INT32_MAX) * kNsPerSecond;
// Held in 128 bits like the short limit, so that parse_duration can form limit + 1 without
// overflow.
constexpr __int128 kLongTimeLimitNs = INT64_MAX;

// The long kinds get the 64-bit nanosecond limit and their own range messages in
// scan_time_literal.
bool is_long_time(Tok kind) {
    return kind == Tok::kLTime || kind == Tok::kLDate || kind == Tok::kLTimeOfDay ||
           kind == Tok::kLDateTime;
}

// Built once, on the first call. STC_TOKEN expands to nothing here, so the table holds the
// keywords alone. scan_word looks words up in upper case, so a spelling in tokens.def has to be in
// upper case to be found.
const std::unordered_map<std::string_view, Tok>& keywords() {
    static const std::unordered_map<std::string_view, Tok> table = {
#define STC_TOKEN(name, text)
#define STC_KEYWORD(name, spelling) {spelling, Tok::name},
#include "compiler/tokens.def"
    };
    return table;
}

// '_' counts as a letter, so it can start a word. The test is on ASCII ranges and does not depend
// on the locale; a byte of a UTF-8 letter outside comments and strings ends up in scan_operator,
// which refuses it.
bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
// 99 lies above every base in use, so the callers' tests `>= base` and `< 16` reject a character
// that is no digit without a case of its own.
int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 99;
}

// One pass over one file: the cursor only goes forward and is never reset, so an object serves for
// a single run().
class Lexer {
  public:
    Lexer(const Sources& sources, uint32_t file, Diagnostics& diagnostics)
        : text_(sources.file(file).text), file_(file), diagnostics_(diagnostics) {}

    std::vector<Token> run() {
        // A UTF-8 byte order mark that an editor put first is no part of the text; columns count
        // from after it, as the editor shows them.
        if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
        std::vector<Token> tokens;
        for (;;) {
            // The pointer into the vector is used up before the next push_back, which could move
            // the tokens.
            skip_space_and_comments(tokens.empty() ? nullptr : &tokens.back());
            Token token;
            token.position = position();
            if (!pragmas_.empty()) {
                token.pragmas = std::make_unique<std::vector<Pragma>>(std::move(pragmas_));
                pragmas_.clear();
            }
            if (at_end()) {
                token.kind = Tok::kEnd;
                tokens.push_back(std::move(token));
                return tokens;
            }
            if (diagnostics_.full()) {  // stop lexing: nothing more will be reported
                token.kind = Tok::kEnd;
                tokens.push_back(std::move(token));
                return tokens;
            }
            // False means that a character was reported and skipped without giving a token; the
            // loop then tries the next one.
            if (scan(token)) tokens.push_back(std::move(token));
        }
    }

  private:
    bool at_end() const { return pos_ >= text_.size(); }
    // Past the end it gives '\0', so looking ahead needs no bounds test. A zero byte in the text
    // looks the same, which is why loops that must reach the end ask at_end() too.
    char peek(size_t ahead = 0) const {
        return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
    }
    Position position() const { return Position{file_, line_, column_}; }
    // Apart from the byte order mark, the cursor moves here and nowhere else, which keeps line and
    // column in step with it. Columns count bytes: a two-byte UTF-8 character takes two.
    void advance() {
        if (at_end()) return;
        if (text_[pos_] == '\n') {
            ++line_;
            column_ = 1;
        } else {
            ++column_;
        }
        ++pos_;
    }
    template <class... A>
    void error(Position at, Diag kind, const A&... args) {
        diagnostics_.error(at, kind, args...);
    }

    // `last` is the token before (null at the start): a comment that begins on the line of a ';'
    // is its text.
    void skip_space_and_comments(Token* last) {
        // Two comments behind one ';' are joined by a space. One that is empty after cleaning adds
        // nothing, not even the space.
        auto keep = [&](Position start, size_t begin, size_t end) {
            if (last == nullptr || last->kind != Tok::kSemicolon ||
                last->position.line != start.line)
                return;
            std::string text =
                plc::clean_comment(std::string_view(text_).substr(begin, end - begin));
            if (text.empty()) return;
            if (!last->text.empty()) last->text += ' ';
            last->text += text;
        };
        for (;;) {
            char c = peek();
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
                advance();
            } else if (c == '(' && peek(1) == '*') {
                Position start = position();
                // Both characters are passed before the search for the end begins, so the star of
                // `(*)` cannot also serve as the start of a closing `*)`.
                advance();
                advance();
                size_t begin = pos_;
                size_t end = pos_;
                // These comments nest. In `(* a (* b *) c *)` the depth runs 1, 2, 1, 0, and `end`
                // moves to each `*)` in turn, so the text kept reaches up to the last one and
                // includes the inner comment.
                int depth = 1;
                while (!at_end() && depth > 0) {
                    if (peek() == '(' && peek(1) == '*') {
                        advance();
                        advance();
                        ++depth;
                    } else if (peek() == '*' && peek(1) == ')') {
                        end = pos_;
                        advance();
                        advance();
                        --depth;
                    } else {
                        advance();
                    }
                }
                if (depth > 0) {
                    // Reported where the comment opens: by now the cursor is at the end of the
                    // file, which would tell the user nothing.
                    error(start, Diag::kCommentNotClosed);
                } else {
                    keep(start, begin, end);
                }
            } else if (c == '/' && peek(1) == '*') {
                Position start = position();
                advance();
                advance();
                size_t begin = pos_;
                while (!at_end() && !(peek() == '*' && peek(1) == '/'))
                    advance();
                if (at_end()) {
                    error(start, Diag::kBlockCommentNotClosed);
                } else {
                    keep(start, begin, pos_);
                    advance();
                    advance();
                }
            } else if (c == '/' && peek(1) == '/') {
                Position start = position();
                advance();
                advance();
                size_t begin = pos_;
                // The newline stays for the outer loop, which passes it as a blank.
                while (!at_end() && peek() != '\n')
                    advance();
                keep(start, begin, pos_);
            } else if (c == '{') {  // a pragma: kept for the token after it
                Position start = position();
                size_t from = pos_ + 1;
                while (!at_end() && peek() != '}')
                    advance();
                if (at_end()) {
                    error(start, Diag::kPragmaNotClosed);
                } else {
                    std::string_view inside(text_.data() + from, pos_ - from);
                    size_t a = inside.find_first_not_of(" \t\r\n");
                    size_t b = inside.find_last_not_of(" \t\r\n");
                    pragmas_.push_back(
                        Pragma{start, a == std::string_view::npos
                                          ? std::string()
                                          : std::string(inside.substr(a, b - a + 1))});
                    advance();
                }
            } else {
                return;
            }
        }
    }

    // The first character decides the scanner. A double quote is not tested here but at the end of
    // scan_operator. The result is false only when no token came of the character.
    bool scan(Token& token) {
        char c = peek();
        if (is_letter(c)) return scan_word(token);
        if (is_digit(c)) return scan_number(token);
        if (c == '\'') return scan_string(token, '\'');
        return scan_operator(token);
    }

    // The word is gathered in upper case, which makes keywords and identifiers independent of case
    // from here on.
    bool scan_word(Token& token) {
        std::string word;
        while (is_letter(peek()) || is_digit(peek())) {
            word += upper(peek());
            advance();
        }
        // T, D, DT and the like are literal prefixes only with a '#' right behind them; without it
        // `T` is an ordinary word. Another prefix, as in `INT#5`, gives three tokens: the word,
        // kHash and the number.
        if (peek() == '#') {
            Tok literal = time_literal_kind(word);
            if (literal != Tok::kEnd) {
                advance();
                return scan_time_literal(token, literal, word);
            }
        }
        auto keyword = keywords().find(word);
        if (keyword != keywords().end()) {
            token.kind = keyword->second;
        } else {
            token.kind = Tok::kIdentifier;
            check_identifier(token.position, word);
        }
        token.text = std::move(word);
        return true;
    }

    // The common tools' operators spelled with two underscores first (__ISVALIDREF, and the
    // dynamic ones the checker refuses by name) are names for the checker, not malformed ones.
    static bool tool_operator(const std::string& word) {
        return word == "__ISVALIDREF" || word == "__NEW" || word == "__DELETE" ||
               word == "__QUERYINTERFACE" || word == "__QUERYPOINTER";
    }

    // Reports at most one fault per word, the first that applies: `A__` is a double underscore and
    // not also a trailing one. The size test in the second case leaves a lone '_' to the third.
    // The token stays an identifier whatever is reported.
    void check_identifier(Position at, const std::string& word) {
        if (tool_operator(word)) return;
        if (word.find("__") != std::string::npos) {
            error(at, Diag::kDoubleUnderscore, word);
        } else if (word.size() > 1 && word.back() == '_') {
            error(at, Diag::kTrailingUnderscore, word);
        } else if (word == "_") {
            error(at, Diag::kLoneUnderscore);
        } else if (word.size() > 127) {
            error(at, Diag::kIdentifierTooLong);
        }
    }

    // Expects the word in upper case, as scan_word builds it. kEnd, which is no literal's kind,
    // stands for "not a time prefix".
    static Tok time_literal_kind(const std::string& word) {
        if (word == "T" || word == "TIME") return Tok::kTime;
        if (word == "D" || word == "DATE") return Tok::kDate;
        if (word == "TOD" || word == "TIME_OF_DAY") return Tok::kTimeOfDay;
        if (word == "DT" || word == "DATE_AND_TIME") return Tok::kDateTime;
        if (word == "LT" || word == "LTIME") return Tok::kLTime;
        if (word == "LD" || word == "LDATE") return Tok::kLDate;
        if (word == "LTOD" || word == "LTIME_OF_DAY") return Tok::kLTimeOfDay;
        if (word == "LDT" || word == "LDATE_AND_TIME") return Tok::kLDateTime;
        return Tok::kEnd;
    }

    // The short form of a long time literal's kind (LTIME: TIME), which reads the same text.
    static Tok short_form(Tok kind) {
        switch (kind) {
            case Tok::kLTime:
                return Tok::kTime;
            case Tok::kLDate:
                return Tok::kDate;
            case Tok::kLTimeOfDay:
                return Tok::kTimeOfDay;
            case Tok::kLDateTime:
                return Tok::kDateTime;
            default:
                return kind;
        }
    }

    bool scan_time_literal(Token& token, Tok kind, const std::string& prefix) {
        std::string body;
        const __int128 limit = is_long_time(kind) ? kLongTimeLimitNs : kTimeLimitNs;
        // A sign is taken only as the first character of a duration, so `T#5s-T#3s` stops before
        // the '-' and lexes as a subtraction. In dates the '-' is a separator and belongs to the
        // literal. Letters are allowed in durations alone, for the units.
        auto allowed = [&](char c) {
            if (is_digit(c) || c == '_') return true;
            switch (short_form(kind)) {
                case Tok::kTime:
                    return is_letter(c) || c == '.' || ((c == '-' || c == '+') && body.empty());
                case Tok::kDate:
                    return c == '-';
                case Tok::kTimeOfDay:
                    return c == ':' || c == '.';
                default:
                    return c == '-' || c == ':' || c == '.';
            }
        };
        while (!at_end() && allowed(peek()) && body.size() < 200) {
            body += peek();
            advance();
        }
        // Kind and text are set before the value is read, so a malformed literal still reaches the
        // parser as a literal of its kind.
        token.kind = kind;
        token.text = prefix + "#" + body;
        Parsed parsed = Parsed::kMalformed;
        switch (short_form(kind)) {
            case Tok::kTime:
                parsed = parse_duration(body, limit, token.time_value);
                break;
            case Tok::kDate:
                parsed = parse_date(body, limit, token.time_value);
                break;
            case Tok::kTimeOfDay:
                // A time of day has no range to exceed: parse_clock keeps it below 24 hours, so a
                // bad one is malformed.
                parsed =
                    parse_time_of_day(body, token.time_value) ? Parsed::kOk : Parsed::kMalformed;
                break;
            default:
                parsed = parse_date_and_time(body, limit, token.time_value);
                break;
        }
        if (parsed == Parsed::kMalformed)
            error(token.position, Diag::kMalformedLiteral, token.text);
        if (parsed == Parsed::kOutOfRange) {
            Diag range = kind == Tok::kTime    ? Diag::kTimeOutOfRange
                         : kind == Tok::kLTime ? Diag::kLongTimeOutOfRange
                         : is_long_time(kind)  ? Diag::kLongDateOutOfRange
                                               : Diag::kDateOutOfRange;
            error(token.position, range, token.text);
        }
        return true;
    }

    // What a literal's text is: a value, no literal of its kind at all, or a literal of a value
    // the 32-bit seconds of the time record cannot hold.
    enum class Parsed { kOk, kMalformed, kOutOfRange };

    // T#: [sign] then number-unit pairs (d, h, m, s, ms, us, ns) from the largest unit down, '_'
    // between them allowed; only the last number may have a fraction (T#1.5h, not T#1.5h30m).
    static Parsed parse_duration(const std::string& body, __int128 limit, int64_t& out) {
        size_t i = 0;
        bool negative = false;
        if (i < body.size() && (body[i] == '-' || body[i] == '+')) {
            negative = body[i] == '-';
            ++i;
        }
        // Beyond the limit the sums stay just past it: the text is checked to its end first.
        const __int128 past_limit = limit + 1;
        __int128 total = 0;
        int pairs = 0;
        // Above every unit's rank, so the first pair may have any unit. After that ranks must
        // fall: `1h30m` goes 5, 4 and passes, `30m1h` and `1h2h` do not.
        int last_rank = 100;
        bool fraction_seen = false;
        while (i < body.size()) {
            if (body[i] == '_') {
                ++i;
                continue;
            }
            if (fraction_seen) return Parsed::kMalformed;  // a pair after a fraction
            // A number with an optional fraction.
            __int128 whole = 0;
            __int128 fraction = 0;
            __int128 scale = 1;
            size_t digits = 0;
            while (i < body.size() && (is_digit(body[i]) || body[i] == '_')) {
                if (body[i] != '_') {
                    // Holding the number at past_limit keeps any count of digits from overflowing.
                    // For LTIME that is about 9.2e18; times the 8.64e13 ns of a day it comes to
                    // about 8e32, well within 128 bits.
                    whole = std::min(whole * 10 + (body[i] - '0'), past_limit);
                    ++digits;
                }
                ++i;
            }
            if (i < body.size() && body[i] == '.') {
                ++i;
                fraction_seen = true;
                while (i < body.size() && is_digit(body[i])) {
                    // The first 18 digits of the fraction count. Later ones are read and dropped,
                    // which keeps the product with the unit's nanoseconds within 128 bits.
                    if (scale < static_cast<__int128>(1000000000000000000LL)) {
                        fraction = fraction * 10 + (body[i] - '0');
                        scale *= 10;
                    }
                    ++digits;
                    ++i;
                }
            }
            // Digits on one side of the point are enough, so `.5s` and `5.s` pass; a unit with no
            // number before it does not.
            if (digits == 0) return Parsed::kMalformed;
            std::string unit;
            // is_letter takes '_' as a letter, so it is excluded here: in `1h_30m` it separates
            // the pairs and must not become part of the unit.
            while (i < body.size() && is_letter(body[i]) && body[i] != '_') {
                unit += upper(body[i]);
                ++i;
            }
            int64_t ns_per_unit;
            int rank;
            if (unit == "D") {
                ns_per_unit = kNsPerDay, rank = 6;
            } else if (unit == "H") {
                ns_per_unit = 3600 * kNsPerSecond, rank = 5;
            } else if (unit == "M") {
                ns_per_unit = 60 * kNsPerSecond, rank = 4;
            } else if (unit == "S") {
                ns_per_unit = kNsPerSecond, rank = 3;
            } else if (unit == "MS") {
                ns_per_unit = 1000000, rank = 2;
            } else if (unit == "US") {
                ns_per_unit = 1000, rank = 1;
            } else if (unit == "NS") {
                ns_per_unit = 1, rank = 0;
            } else {
                return Parsed::kMalformed;
            }
            if (rank >= last_rank) return Parsed::kMalformed;  // from the largest down, each once
            last_rank = rank;
            // `1.5h` has whole 1, fraction 5 and scale 10: 3.6e12 + 5 * 3.6e12 / 10 = 5.4e12 ns.
            // The fraction is multiplied before it is divided, to keep its precision, and what is
            // left below a nanosecond is cut off: `1.5ns` is 1 ns.
            total =
                std::min(total + whole * ns_per_unit + fraction * ns_per_unit / scale, past_limit);
            ++pairs;
        }
        // An empty body, or one of only a sign or underscores, gets here without a pair.
        if (pairs == 0) return Parsed::kMalformed;
        // The size is compared before the sign is applied, so the range is the same on both sides
        // of zero and the cast below cannot overflow.
        if (total > limit) return Parsed::kOutOfRange;
        out = static_cast<int64_t>(negative ? -total : total);
        return Parsed::kOk;
    }

    // Reads exactly `count` digits (underscores not allowed inside dates and times).
    static bool read_digits(const std::string& s, size_t& i, size_t min, size_t max,
                            int64_t& value) {
        // Takes between `min` and `max` digits and leaves `i` at the first character not taken. A
        // digit too many is left for the caller, where it fails the test for a separator or for
        // the end of the text. The callers ask for four at most, so `value` cannot overflow.
        value = 0;
        size_t n = 0;
        while (i < s.size() && is_digit(s[i]) && n < max) {
            value = value * 10 + (s[i] - '0');
            ++i;
            ++n;
        }
        return n >= min;
    }

    // Reads YYYY-M-D, with one or two digits for month and day, and leaves `i` behind the day:
    // parse_date then wants the end of the text, parse_date_and_time a '-' and the clock.
    static bool parse_civil_date(const std::string& s, size_t& i, int64_t& days) {
        int64_t y, m, d;
        // The bounds test comes before `s[i++]` in each condition, so a text that ends early is
        // refused without reading past it.
        if (!read_digits(s, i, 4, 4, y) || i >= s.size() || s[i++] != '-') return false;
        if (!read_digits(s, i, 1, 2, m) || i >= s.size() || s[i++] != '-') return false;
        if (!read_digits(s, i, 1, 2, d)) return false;
        // The digits alone would admit a day such as 99, so the date is checked before it is
        // converted.
        if (!plc::detail::is_calendar_day(y, m, d)) return false;
        days = plc::detail::days_from_civil(y, m, d);
        return true;
    }

    static bool in_time_range(__int128 ns, __int128 limit) { return ns <= limit && ns >= -limit; }

    static Parsed parse_date(const std::string& s, __int128 limit, int64_t& out) {
        size_t i = 0;
        int64_t days;
        if (!parse_civil_date(s, i, days) || i != s.size()) return Parsed::kMalformed;
        // The years 0000 to 9999 span about 3.65 million days, some 3.2e20 ns, and 64 bits hold
        // 9.2e18. The product is therefore made in 128 bits and narrowed only after the range
        // check.
        __int128 ns = static_cast<__int128>(days) * kNsPerDay;
        if (!in_time_range(ns, limit)) return Parsed::kOutOfRange;
        out = static_cast<int64_t>(ns);
        return Parsed::kOk;
    }

    // HH:MM[:SS[.fraction]]
    static bool parse_clock(const std::string& s, size_t& i, int64_t& out) {
        int64_t h, m, sec = 0;
        if (!read_digits(s, i, 1, 2, h) || i >= s.size() || s[i++] != ':') return false;
        if (!read_digits(s, i, 1, 2, m)) return false;
        int64_t fraction_ns = 0;
        if (i < s.size() && s[i] == ':') {
            ++i;
            if (!read_digits(s, i, 1, 2, sec)) return false;
            if (i < s.size() && s[i] == '.') {
                ++i;
                // Each digit adds its own decimal place: `.25` gives 2 * 100000000 + 5 * 10000000
                // = 250000000 ns. After the ninth digit the scale is 0, so further digits are
                // accepted but add nothing.
                int64_t scale = 100000000;
                size_t n = 0;
                while (i < s.size() && is_digit(s[i])) {
                    fraction_ns += (s[i] - '0') * scale;
                    scale /= 10;
                    ++i;
                    ++n;
                }
                // A point must have a digit behind it here, unlike in a duration.
                if (n == 0) return false;
            }
        }
        // read_digits yields no negative values, so the upper bounds suffice. `24:00` and a second
        // of 60 are refused.
        if (h > 23 || m > 59 || sec > 59) return false;
        out = ((h * 60 + m) * 60 + sec) * kNsPerSecond + fraction_ns;
        return true;
    }

    // The clock must use up the whole text; anything left over makes the literal malformed.
    static bool parse_time_of_day(const std::string& s, int64_t& out) {
        size_t i = 0;
        return parse_clock(s, i, out) && i == s.size();
    }

    static Parsed parse_date_and_time(const std::string& s, __int128 limit, int64_t& out) {
        size_t i = 0;
        int64_t days, clock;
        // A third '-' joins the date to the clock, as in `2024-01-02-10:30`.
        if (!parse_civil_date(s, i, days) || i >= s.size() || s[i++] != '-') {
            return Parsed::kMalformed;
        }
        if (!parse_clock(s, i, clock) || i != s.size()) return Parsed::kMalformed;
        __int128 ns = static_cast<__int128>(days) * kNsPerDay + clock;
        if (!in_time_range(ns, limit)) return Parsed::kOutOfRange;
        out = static_cast<int64_t>(ns);
        return Parsed::kOk;
    }

    // Digits of `base` with single '_' between them, appended to `digits` without the '_'. A
    // based number also takes the letters that follow, so that 2#102 or 16#FG is reported whole.
    bool read_digit_run(int base, std::string& digits, bool& malformed) {
        // `malformed` is set here but never cleared, so a caller can pass one flag through several
        // runs and report once. `_1`, `1__0` and `1_` all set it. The result tells whether there
        // was any digit or letter, valid or not.
        bool last_underscore = false;
        bool any = false;
        while (!at_end()) {
            char c = peek();
            if (c == '_') {
                if (!any || last_underscore) malformed = true;
                last_underscore = true;
                advance();
                continue;
            }
            // In base 10 a letter ends the run, which leaves the 'E' of `10E3` for scan_number to
            // read as an exponent.
            bool part = is_digit(c) || (base != 10 && is_letter(c));
            if (!part) break;
            // A digit too large for the base is passed but not appended: `2#102` leaves "10" and
            // the flag. The loops that compute values thus never meet an invalid digit.
            if (digit_value(c) >= base) {
                malformed = true;
            } else {
                digits += c;
            }
            any = true;
            last_underscore = false;
            advance();
        }
        if (last_underscore) malformed = true;
        return any;
    }

    // The first run of decimal digits may turn out to be a base, a whole integer or the front of a
    // real; what follows it decides.
    bool scan_number(Token& token) {
        std::string digits;
        bool malformed = false;
        read_digit_run(10, digits, malformed);
        // A based integer: 2#..., 8#..., 16#...
        if (peek() == '#') {
            advance();
            uint64_t base = 0;
            for (char c : digits)
                base = base * 10 + static_cast<uint64_t>(c - '0');
            // The length test also catches a long run of digits whose value has wrapped round to
            // one of the three bases.
            if (digits.size() > 2 || (base != 2 && base != 8 && base != 16)) {
                error(token.position, Diag::kIntegerBase);
                // Reading goes on in base 16, which accepts the digits of the other two as well.
                // Clearing the flag keeps an underscore fault in the base from being reported on
                // top of the base itself.
                base = 16;
                malformed = false;
            }
            std::string based;
            // A missing number, as in `16#`, is malformed too, hence the test of the result beside
            // the flag.
            if (!read_digit_run(static_cast<int>(base), based, malformed) || malformed) {
                error(token.position, Diag::kMalformedInteger);
            }
            token.kind = Tok::kInteger;
            token.text = digits + "#" + based;
            // 128 bits hold the largest 64-bit value times 16 plus 15, so testing after each digit
            // sees the excess before anything wraps. A number too large is reported once and goes
            // on as 0.
            unsigned __int128 value = 0;
            for (char c : based) {
                value = value * base + static_cast<unsigned>(digit_value(c));
                if (value > UINT64_MAX) {
                    error(token.position, Diag::kIntegerTooLarge);
                    value = 0;
                    break;
                }
            }
            token.int_value = static_cast<uint64_t>(value);
            return true;
        }
        // A real: digits '.' digits [exponent], or digits exponent.
        bool is_real = false;
        std::string real = digits;
        // The point belongs to the number only when a digit follows. In `1..10` it does not, so
        // the range operator is left whole for scan_operator.
        if (peek() == '.' && is_digit(peek(1))) {
            is_real = true;
            advance();
            real += '.';
            read_digit_run(10, real, malformed);
        }
        // An 'E' starts an exponent only when a digit follows, directly or behind a sign. In `1E`
        // it is left over and reported below as a letter after the number.
        if ((peek() == 'E' || peek() == 'e') &&
            (is_digit(peek(1)) || ((peek(1) == '+' || peek(1) == '-') && is_digit(peek(2))))) {
            is_real = true;
            real += 'e';
            advance();
            if (peek() == '+' || peek() == '-') {
                real += peek();
                advance();
            }
            read_digit_run(10, real, malformed);
        }
        if (malformed) error(token.position, Diag::kMalformedNumber);
        if (is_letter(peek())) {
            error(position(), Diag::kLetterAfterNumber);
            // The rest of the word is dropped, so `12abc` gives one error and not a stray
            // identifier behind the number as well.
            while (is_letter(peek()) || is_digit(peek()))
                advance();
        }
        token.text = real;
        if (is_real) {
            token.kind = Tok::kReal;
            double value = 0;
            // from_chars reads the text the same way in any locale. The underscores are already
            // gone, which it would not accept.
            auto result = std::from_chars(real.data(), real.data() + real.size(), value);
            if (result.ec != std::errc()) {
                error(token.position, Diag::kRealOutOfRange);
                value = 0;
            }
            token.real_value = value;
            return true;
        }
        token.kind = Tok::kInteger;
        unsigned __int128 value = 0;
        for (char c : digits) {
            value = value * 10 + static_cast<unsigned>(c - '0');
            if (value > UINT64_MAX) {
                error(token.position, Diag::kIntegerTooLarge);
                value = 0;
                break;
            }
        }
        token.int_value = static_cast<uint64_t>(value);
        return true;
    }

    // '...' (a STRING's bytes, $hh a byte) or "..." (a WSTRING: the characters of the source,
    // $hhhh a character's code), with the other '$' escapes in both.
    bool scan_string(Token& token, char quote) {
        bool wide = quote == '"';
        advance();  // the opening quote
        std::string bytes;
        for (;;) {
            // A string cannot run over the end of its line. The newline is not consumed, so the
            // next line is lexed as usual and one missing quote does not swallow the rest of the
            // file.
            if (at_end() || peek() == '\n') {
                error(token.position, Diag::kStringNotClosed);
                break;
            }
            char c = peek();
            if (c == quote) {
                advance();
                break;
            }
            if (c == '$') {
                Position at = position();
                advance();
                // Escape letters work in either case. None of L, N, P, R and T is a hexadecimal
                // digit, so the default case can take what remains as a character code.
                char e = upper(peek());
                switch (e) {
                    case '$':
                    case '\'':
                    case '"':
                        bytes += e;
                        advance();
                        break;
                    case 'L':
                    case 'N':
                        bytes += '\n';
                        advance();
                        break;
                    case 'P':
                        bytes += '\f';
                        advance();
                        break;
                    case 'R':
                        bytes += '\r';
                        advance();
                        break;
                    case 'T':
                        bytes += '\t';
                        advance();
                        break;
                    default: {
                        size_t digits = wide ? 4 : 2;
                        uint32_t code = 0;
                        size_t n = 0;
                        // Looks ahead without moving, so a bad escape uses up only the '$'. In
                        // `'$4'` the closing quote is not a digit and still closes the string, and
                        // the 4 stays as plain text. `$41` gives 4 * 16 + 1 = 65, an 'A'.
                        while (n < digits && digit_value(peek(n)) < 16)
                            code = code * 16 + static_cast<uint32_t>(digit_value(peek(n++)));
                        if (n < digits) {
                            error(at, wide ? Diag::kUnknownWideEscape : Diag::kUnknownEscape);
                            break;
                        }
                        for (size_t k = 0; k < digits; ++k)
                            advance();
                        // In a wide string the code is stored as UTF-8, like the source characters
                        // around it; in a plain one it is a single byte, stored as it is.
                        if (wide) {
                            char utf8[4];
                            bytes.append(utf8, plc::utf8::encode(code, utf8));
                        } else {
                            bytes += static_cast<char>(code);
                        }
                    }
                }
                continue;
            }
            bytes += c;
            advance();
        }
        token.kind = wide ? Tok::kWString : Tok::kString;
        token.text = std::move(bytes);
        return true;
    }

    // %X3: the unit's letter, then decimal digits.
    bool scan_partial_access(Token& token) {
        // Called only once scan_operator has seen the '%', a unit letter and a digit, so nothing
        // is checked again here.
        advance();  // '%'
        token.kind = Tok::kPartialAccess;
        token.text = std::string(1, upper(peek()));
        advance();
        std::string digits;
        bool malformed = false;
        read_digit_run(10, digits, malformed);
        uint64_t value = 0;
        for (char c : digits) {
            value = value * 10 + static_cast<uint64_t>(c - '0');
            // Stopping here also keeps the value from wrapping: `%X1000` ends with 100, which is
            // still out of range.
            if (value > 64) break;  // beyond every width: the checker says so
        }
        if (malformed) error(token.position, Diag::kMalformedNumber);
        token.int_value = value;
        return true;
    }

    bool scan_operator(Token& token) {
        char c = peek();
        char n = peek(1);
        auto two = [&](Tok kind) {
            advance();
            advance();
            token.kind = kind;
            return true;
        };
        auto one = [&](Tok kind) {
            advance();
            token.kind = kind;
            return true;
        };
        // The two-character operators are tried before the single ones, so `:=` is not split into
        // ':' and '='.
        switch (c) {
            case ':':
                return n == '=' ? two(Tok::kAssign) : one(Tok::kColon);
            case '=':
                return n == '>' ? two(Tok::kArrow) : one(Tok::kEq);
            case ';':
                return one(Tok::kSemicolon);
            case ',':
                return one(Tok::kComma);
            case '(':
                return one(Tok::kLParen);
            case ')':
                return one(Tok::kRParen);
            case '[':
                return one(Tok::kLBracket);
            case ']':
                return one(Tok::kRBracket);
            case '.':
                return n == '.' ? two(Tok::kRange) : one(Tok::kDot);
            case '#':
                return one(Tok::kHash);
            case '+':
                return one(Tok::kPlus);
            case '-':
                return one(Tok::kMinus);
            case '*':
                return n == '*' ? two(Tok::kPower) : one(Tok::kStar);
            case '/':
                return one(Tok::kSlash);
            case '<':
                if (n == '>') return two(Tok::kNe);
                return n == '=' ? two(Tok::kLe) : one(Tok::kLt);
            case '>':
                return n == '=' ? two(Tok::kGe) : one(Tok::kGt);
            case '&':
                return one(Tok::kAmpersand);
            case '^':
                return one(Tok::kCaret);
            default:
                break;
        }
        Position at = position();
        // strchr also finds the zero that ends its string, so a '\0' from peek, as at the end of
        // the text, has to be ruled out first. The digit directly after the letter tells `%X3`
        // from an address such as `%IX0.0`.
        if (c == '%' && n != '\0' && std::strchr("XBWDL", upper(n)) != nullptr && is_digit(peek(2)))
            return scan_partial_access(token);
        if (c == '%') {
            // The parser reads it (after AT) and io/address.h's rules check it.
            std::string address(1, c);
            advance();
            while (is_letter(peek()) || is_digit(peek()) || peek() == '.' || peek() == '*') {
                address += peek();
                advance();
            }
            token.kind = Tok::kDirectAddress;
            token.text = std::move(address);
            return true;
        }
        if (c == '?' && n == '=') {
            error(at, Diag::kAssignmentAttempt);
            advance();
            token.kind = Tok::kAssign;  // parsed on as an assignment: the rest is checked too
            advance();
            return true;
        }
        if (c == '"') return scan_string(token, '"');
        // As an unsigned value, a byte of 0x80 or more prints as two hexadecimal digits instead of
        // a sign-extended number. A UTF-8 character of two bytes is reported as two of them.
        unsigned char byte = static_cast<unsigned char>(c);
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02X", byte);
        if (byte >= 0x20 && byte < 0x7F) {
            error(at, Diag::kUnexpectedCharacter, std::string(1, c));
        } else {
            error(at, Diag::kUnexpectedByte, hex);
        }
        // The byte must be passed even though it gives no token, or run() would meet it again
        // without end.
        advance();
        return false;
    }

    // A reference to the text in Sources, not a copy: it must stay in place while the lexer runs.
    const std::string& text_;
    std::vector<Pragma> pragmas_;  // met since the last token
    uint32_t file_;
    Diagnostics& diagnostics_;
    size_t pos_ = 0;
    uint32_t line_ = 1;
    uint32_t column_ = 1;
};

}  // namespace

// The names are indexed by the token's number, so Tok must list its values in the order of
// tokens.def.
const char* token_name(Tok kind) {
    static constexpr const char* kNames[] = {
#define STC_TOKEN(name, text) text,
#define STC_KEYWORD(name, spelling) spelling,
#include "compiler/tokens.def"
    };
    return kNames[static_cast<size_t>(kind)];
}

// The list is never empty: its last token is kEnd, even for an empty file or after a stop because
// the diagnostics are full.
std::vector<Token> lex(const Sources& sources, uint32_t file, Diagnostics& diagnostics) {
    return Lexer(sources, file, diagnostics).run();
}

// Lexes the text as a file of its own, with diagnostics of its own that are thrown away, so
// nothing is reported to the user. Two tokens means the literal and kEnd: `T#1s T#2s` fails, and
// so does an LTIME literal, by its kind. Blanks or comments around the literal do no harm, as the
// lexer skips them. `ns` is left untouched on failure.
bool time_literal_value(const std::string& text, int64_t& ns) {
    Sources sources;
    sources.add("", text);
    Diagnostics quiet(sources);
    std::vector<Token> tokens = lex(sources, 0, quiet);
    if (quiet.has_errors() || tokens.size() != 2 || tokens[0].kind != Tok::kTime) return false;
    ns = tokens[0].time_value;
    return true;
}

}  // namespace stc
