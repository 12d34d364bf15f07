// `to` and the to-* natives: converting a value to the type a datatype
// names. Every to-* native is `to` with its target fixed, so both forms run
// the one conversion table in to_type.
//
// Texts are read from the value's index, with their length (a string may
// hold NUL bytes). Numbers from text are read by hand rather than by
// strtod/strtoll alone, so that "inf", "nan" and hex forms are not numbers.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/native.h"
#include "core/context.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/series.h"
#include "core/symbol.h"
#include "eval/eval.h"
#include "graphics/graphics.h"
#include "graphics/image.h"
#include "natives/convert.h"
#include "text/mold.h"
#include "text/scan.h"

namespace tv {

namespace {

// 2^63 as a double: the smallest double beyond INT64_MAX, so a value compared as >= this one no
// longer fits an int64_t.
constexpr double TWO_63 = 9223372036854775808.0;
constexpr int64_t NANOS = 1000000000;

// Clamps a double into int64_t instead of letting an out-of-range cast happen: NaN gives 0, 1e30
// gives INT64_MAX, -1e30 gives INT64_MIN; -2^63 itself passes through exactly.
int64_t saturate(double d) {
    if (d != d) return 0;
    if (d >= TWO_63) return INT64_MAX;
    if (d < -TWO_63) return INT64_MIN;
    return int64_t(d);
}

// On overflow the result takes the sign the true product would have: differing operand signs give
// INT64_MIN, equal signs INT64_MAX. For example, INT64_MAX * 10000 gives INT64_MAX.
int64_t saturating_mul(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
    return r;
}

// Text of a byte series from its index; "" for anything else (never a null
// pointer, so it may go straight to memcpy).
std::string_view text_span(const Value& v) {
    // Block-like series (SK_VALUES) hold Values, not bytes, so they read as empty text just as
    // non-series values do.
    Series* s = v.ser.s;
    std::string_view none("", 0);
    if (!is_byte_series(v.type) || !s || s->kind == SK_VALUES) return none;
    // A negative index reads from the head; an index at or past the tail gives the empty view.
    int32_t i = v.index < 0 ? 0 : v.index;
    if (i >= s->tail) return none;
    return {reinterpret_cast<const char*>(s->bytes + i), size_t(s->tail - i)};
}

Value formed(const Value& v) { return mold_value(v, false); }

// The formed series is stored in *keep so that the returned view, which points into that series,
// stays valid while the caller holds keep.
std::string_view formed_text(const Value& v, Value* keep) {
    *keep = formed(v);
    return text_span(*keep);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the decimal number at the start of t (sign, digits, optional
// fraction, optional exponent); 0 when no digit is there.
size_t number_length(std::string_view t) {
    size_t i = 0, digits = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) i++;
    while (i < t.size() && is_digit(t[i])) i++, digits++;
    if (i < t.size() && t[i] == '.') {
        size_t j = i + 1, frac = 0;
        while (j < t.size() && is_digit(t[j])) j++, frac++;
        if (digits || frac) i = j, digits += frac;
    }
    if (!digits) return 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        size_t j = i + 1;
        if (j < t.size() && (t[j] == '+' || t[j] == '-')) j++;
        if (j < t.size() && is_digit(t[j])) {
            while (j < t.size() && is_digit(t[j])) j++;
            i = j;
        }
    }
    return i;
}

// The number at the start of t as a double; *len receives its length.
double read_number(std::string_view t, size_t* len) {
    *len = number_length(t);
    if (!*len) return 0.0;
    // The copy puts a NUL right after the measured length, so strtod cannot read past the number
    // into the rest of the text.
    std::string s(t.substr(0, *len));
    return std::strtod(s.c_str(), nullptr);
}

std::string_view skip_blanks(std::string_view t) {
    size_t i = 0;
    while (i < t.size() && is_blank(t[i])) i++;
    return t.substr(i);
}

// The first value a text loads as.
Value first_loaded(const Value& v) {
    std::string_view t = text_span(v);
    // A null data pointer becomes "" so that scan_value always gets a valid begin/end pair.
    const char* p = t.data() ? t.data() : "";
    return scan_value(p, p + t.size());
}

// ---- numbers ------------------------------------------------------------------

Value to_integer(const Value& v) {
    switch (v.type) {
        case T_LOGIC: return make_integer(v.i ? 1 : 0);
        case T_INTEGER: return v;
        // trunc rounds toward zero before saturating, so -2.7 gives -2.
        case T_DECIMAL: return make_integer(saturate(std::trunc(v.d)));
        case T_CHAR: return make_integer(uint8_t(v.i));
        case T_PAIR: return make_integer(v.pair.x);
        case T_TIME: return make_integer(v.time.secs);
        // Money counts ten-thousandths, the same scale to_money uses, so $12.34 (123400) gives 12,
        // with C++ division truncating toward zero.
        case T_MONEY: return make_integer(v.i / 10000);
        case T_STRING: {
            std::string_view t = skip_blanks(text_span(v));
            size_t i = 0;
            bool neg = false;
            // Blanks may come before the sign but not after it: " -12" reads, "- 12" raises
            // invalid-arg. Anything after the digits is ignored, so "12abc" gives 12.
            if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
            if (i >= t.size() || !is_digit(t[i])) raise_error("invalid-arg", "to-integer", value_text(v));
            // Too many digits saturate, as the C conversions do.
            uint64_t n = 0;
            // A negative number may reach 2^63, one past INT64_MAX, so that "-9223372036854775808"
            // gives INT64_MIN through the unsigned negation below.
            uint64_t limit = neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
            for (; i < t.size() && is_digit(t[i]); i++) {
                uint64_t d = uint64_t(t[i] - '0');
                // Once the next step would pass the limit, n sticks at the limit: twenty 9s give
                // INT64_MAX.
                n = n > (limit - d) / 10 ? limit : n * 10 + d;
            }
            return make_integer(neg ? int64_t(0 - n) : int64_t(n));
        }
        default: return make_integer(0);
    }
}

Value to_decimal(const Value& v) {
    switch (v.type) {
        case T_INTEGER: return make_decimal(double(v.i));
        case T_DECIMAL: return v;
        case T_STRING: {
            size_t len;
            // Text with no number at its start, after blanks, gives 0.0 without an error, unlike
            // to_integer.
            return make_decimal(read_number(skip_blanks(text_span(v)), &len));
        }
        case T_TIME: return make_decimal(double(v.time.secs) + double(v.time.nanos) / 1e9);
        case T_MONEY: return make_decimal(double(v.i) / 10000.0);
        default: return make_decimal(0.0);
    }
}

Value to_char(const Value& v) {
    switch (v.type) {
        case T_CHAR: return v;
        // Only the low byte is kept: 300 gives the char with code 44.
        case T_INTEGER: return make_char(uint8_t(v.i & 255));
        case T_STRING: {
            std::string_view t = text_span(v);
            return make_char(t.empty() ? 0 : uint8_t(t[0]));
        }
        default: return make_char(0);
    }
}

Value to_tuple(const Value& v) {
    switch (v.type) {
        case T_INTEGER:
        case T_DECIMAL:
        case T_CHAR: {
            // The low 32 bits, most significant byte first: 258 gives 0.0.1.2.
            uint64_t n = uint64_t(number_as_integer(v));
            return make_tuple(uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n));
        }
        case T_TUPLE: return v;
        // Each coordinate keeps only its low byte; the third byte is 0 and the fourth 255.
        case T_PAIR: return make_tuple(uint8_t(v.pair.x), uint8_t(v.pair.y), 0, 255);
        case T_STRING: {
            std::string_view t = skip_blanks(text_span(v));
            uint8_t b[10] = {};
            int n = 0;
            size_t i = 0;
            while (n < 10) {
                size_t j = i;
                bool neg = false;
                if (j < t.size() && (t[j] == '+' || t[j] == '-')) neg = t[j++] == '-';
                // Parsing stops at the first component without a digit, so "1.2.x" gives 1.2
                // padded out, and text with no digit gives 0.0.0.
                if (j >= t.size() || !is_digit(t[j])) break;
                int64_t x = 0;
                for (; j < t.size() && is_digit(t[j]); j++)
                    if (x < 1000) x = x * 10 + (t[j] - '0');
                // A negative component becomes 0 and one over 255 becomes 255: "1.-2.300" gives
                // 1.0.255.
                b[n++] = uint8_t(neg ? 0 : x > 255 ? 255 : x);
                i = j;
                if (i < t.size() && t[i] == '.') i++;
                else break;
            }
            // The tuple has at least three components; unread ones stay 0 from the zeroed array,
            // so "7" gives 7.0.0.
            return make_tuple_n(b, n < 3 ? 3 : n);
        }
        case T_BINARY: {
            std::string_view t = text_span(v);
            uint8_t b[4] = {};
            // At most the first four bytes are used, with fewer than three padded by zeros.
            size_t n = t.size() < 4 ? t.size() : 4;
            std::memcpy(b, t.data(), n);
            return make_tuple_n(b, n < 3 ? 3 : int(n));
        }
        default: return v;
    }
}

Value to_pair(const Value& v) {
    switch (v.type) {
        case T_INTEGER:
        case T_DECIMAL:
        case T_CHAR: {
            int64_t n = number_as_integer(v);
            return make_pair(n, n);
        }
        case T_TUPLE: return make_pair(v.bytes[0], tuple_count(v) >= 2 ? v.bytes[1] : 0);
        case T_PAIR: return v;
        case T_STRING: {
            std::string_view t = skip_blanks(text_span(v));
            size_t len;
            // Both coordinates are rounded, not truncated: "2.6x-1.4" gives 3x-1. Without an 'x'
            // after the first number, both coordinates get it, so "5" gives 5x5.
            int64_t x = saturate(std::round(read_number(t, &len)));
            t = t.substr(len);
            if (!t.empty() && (t[0] == 'x' || t[0] == 'X')) {
                int64_t y = saturate(std::round(read_number(t.substr(1), &len)));
                return make_pair(x, y);
            }
            return make_pair(x, x);
        }
        case T_BLOCK:
        case T_PAREN: {
            Series* s = v.ser.s;
            int32_t i = v.index < 0 ? 0 : v.index;
            // A block counts from its index; with one element both coordinates take it, and an
            // empty block gives 0x0.
            int32_t n = s && s->kind == SK_VALUES && i < s->tail ? s->tail - i : 0;
            if (n == 0) return make_pair(0, 0);
            int64_t x = number_as_integer(s->values[i]);
            return make_pair(x, n >= 2 ? number_as_integer(s->values[i + 1]) : x);
        }
        default: return make_pair(0, 0);
    }
}

Value to_money(const Value& v) {
    switch (v.type) {
        case T_MONEY: return v;
        case T_INTEGER: return make_money(saturating_mul(v.i, 10000));
        // The decimal is first rounded to whole hundredths and then scaled to ten-thousandths: 2.5
        // gives 250 * 100 = 25000.
        case T_DECIMAL: return make_money(saturating_mul(saturate(std::round(v.d * 100.0)), 100));
        case T_STRING: {
            // The first value the text loads as, when it is a number.
            Value first = first_loaded(v);
            if (first.type == T_MONEY || first.type == T_INTEGER || first.type == T_DECIMAL) return to_money(first);
            return make_money(0);
        }
        default: return make_money(0);
    }
}

// ---- series ---------------------------------------------------------------------

Value new_text(uint8_t type, std::string_view t) {
    // make_string_n gets a non-null pointer even for an empty view.
    Value s = make_string_n(t.data() ? t.data() : "", t.size());
    s.type = type;
    return s;
}

Value to_string_type(uint8_t type, const Value& v) {
    // A binary's bytes are its text; everything else is formed.
    if (v.type == T_STRING || v.type == T_BINARY) return new_text(type, text_span(v));
    Value s = formed(v);
    s.type = type;
    return s;
}

Value to_binary(const Value& v) {
    switch (v.type) {
        case T_CHAR: {
            uint8_t c = uint8_t(v.i);
            return make_binary(&c, 1);
        }
        case T_TUPLE: {
            int n = tuple_count(v);
            if (n > 10) n = 10;
            return make_binary(v.bytes, size_t(n < 0 ? 0 : n));
        }
        case T_STRING: {
            std::string_view t = text_span(v);
            return make_binary(t.data(), t.size());
        }
        case T_BINARY: return v;
        case T_IMAGE: {
            ImageBuffer* b = v.img.buf;
            if (!b || !b->pixels) return make_binary("", 0);
            // Four bytes are written per pixel, with the first and third bytes of each pixel
            // swapped: stored bytes 1 2 3 4 come out as 3 2 1 4.
            size_t count = size_t(b->width) * size_t(b->height);
            Series* s = series_new(SK_BYTES, int32_t(count * 4));
            for (size_t k = 0; k < count; k++) {
                const uint8_t* p = b->pixels + k * 4;
                uint8_t bgra[4] = {p[2], p[1], p[0], p[3]};
                series_append_bytes(s, bgra, 4);
            }
            return make_series_value(T_BINARY, s);
        }
        default: {
            Value keep;
            std::string_view t = formed_text(v, &keep);
            return make_binary(t.data(), t.size());
        }
    }
}

// The wrapped value loses its line-break flag, so the new one-element block starts on the same
// line.
Value block_holding(uint8_t type, const Value& v) {
    Value b = make_block();
    b.type = type;
    Value e = v;
    e.flags &= uint8_t(~VF_NEWLINE);
    series_append_value(b.ser.s, e);
    return b;
}

Value to_block(const Value& v) {
    switch (v.type) {
        case T_BLOCK: return v;
        case T_STRING: {
            std::string_view t = text_span(v);
            // The line-break flag at the end of the loaded series is cleared, so the new block
            // holds only the loaded values.
            Value b = load_text(t.data() ? t.data() : "", t.size());
            if (b.ser.s) b.ser.s->ends_with_newline = 0;
            return b;
        }
        case T_BINARY: {
            Series* s = v.ser.s;
            if (!s || s->kind == SK_VALUES) return make_block();
            // A binary is loaded from the head of its series up to the tail, not from its index.
            return load_text(reinterpret_cast<const char*>(s->bytes), size_t(s->tail));
        }
        default: return block_holding(T_BLOCK, v);
    }
}

Value to_paren(const Value& v) {
    // Copying the Value keeps the same series pointer and index, so the paren and the original
    // block share their elements.
    if (v.type == T_BLOCK || v.type == T_PAREN) {
        Value p = v;
        p.type = T_PAREN;
        return p;
    }
    return block_holding(T_PAREN, v);
}

Value to_word_type(uint8_t type, const Value& v) {
    // A word of any kind keeps its symbol and changes only its type; a string's text is interned
    // from its index.
    if (is_word_type(v.type)) return make_word_sym(type, v.word.sym);
    if (v.type == T_STRING) return make_word_sym(type, intern(text_span(v)));
    Value keep;
    return make_word_sym(type, intern(formed_text(v, &keep)));
}

// A digits-only path segment that fits 64 bits becomes an integer.
bool digits_value(std::string_view t, int64_t* out) {
    if (t.empty()) return false;
    uint64_t n = 0;
    for (char c : t) {
        if (!is_digit(c)) return false;
        // A segment whose value would pass INT64_MAX fails here and is kept as a word instead of
        // wrapping.
        if (n > (uint64_t(INT64_MAX) - uint64_t(c - '0')) / 10) return false;
        n = n * 10 + uint64_t(c - '0');
    }
    *out = int64_t(n);
    return true;
}

Value to_path_type(uint8_t type, const Value& v) {
    if (v.type == T_BLOCK || v.type == T_PAREN) {
        Series* s = v.ser.s;
        int32_t i = v.index < 0 ? 0 : v.index;
        // A block or paren is copied from its index to the tail into a new series. An empty one,
        // or one whose index is past the tail, gives an empty path.
        Series* c = s && s->kind == SK_VALUES && i < s->tail ? series_copy_range(s, i, s->tail) : series_new(SK_VALUES, 1);
        return make_series_value(type, c);
    }
    Value p = make_series_value(type, series_new(SK_VALUES, 4));
    if (v.type == T_STRING) {
        std::string_view t = text_span(v);
        size_t start = 0;
        // Splits on '/' and drops empty pieces: "a//12/007/" gives the path a/12/7. Using <= lets
        // the piece after the last slash be read; start then passes the size and the loop ends.
        while (start <= t.size()) {
            size_t end = t.find('/', start);
            if (end == std::string_view::npos) end = t.size();
            std::string_view piece = t.substr(start, end - start);
            if (!piece.empty()) {
                int64_t n;
                series_append_value(p.ser.s, digits_value(piece, &n) ? make_integer(n) : make_word_sym(T_WORD, intern(piece)));
            }
            start = end + 1;
        }
    } else if (is_word_type(v.type)) {
        // Any word kind becomes a plain word as the only segment; other types give an empty path.
        Value w = v;
        w.type = T_WORD;
        series_append_value(p.ser.s, w);
    }
    return p;
}

// ---- other types ------------------------------------------------------------------

Value to_datatype(const Value& v) {
    // A datatype forms without its "!", so it answers for itself.
    if (v.type == T_DATATYPE) return v;
    Value keep;
    std::string_view t = formed_text(v, &keep);
    // Context lookup only runs for text that is non-empty, shorter than 256 bytes and free of NUL;
    // it must find a word bound to a datatype.
    if (!t.empty() && t.size() < 256 && t.find('\0') == std::string_view::npos) {
        Value* slot = current_find(sym_canon(intern(t)));
        if (slot && slot->type == T_DATATYPE) return *slot;
    }
    // Otherwise the text is compared with each type name up to T_BITSET, ignoring case. With no
    // match the result is the none datatype.
    for (int id = 0; id <= T_BITSET; id++)
        if (names_equal_nocase(type_id_name(id), t)) return make_datatype(id);
    return make_datatype(T_NONE);
}

// Whole seconds by floor, the rest rounded to the nearest nanosecond; the
// result keeps its nanoseconds with the sign of the whole, as all times do.
Value time_from_decimal(double d) {
    // Infinities saturate to the largest or smallest whole-second count, and NaN gives zero.
    if (!std::isfinite(d)) return make_time(d != d ? 0 : d > 0 ? INT64_MAX : INT64_MIN, 0);
    double whole = std::floor(d);
    // Worked example: d = -1.25 gives whole -2 and fraction 0.75, so total = -2000000000 +
    // 750000000 = -1250000000. Truncating division then gives -1 second and -250000000
    // nanoseconds. A fraction that rounds up to 1e9 carries into the seconds here.
    __int128 total = __int128(saturate(whole)) * NANOS + saturate(std::round((d - whole) * 1e9));
    if (total > __int128(INT64_MAX) * NANOS) return make_time(INT64_MAX, 0);
    return make_time(int64_t(total / NANOS), int32_t(total % NANOS));
}

Value to_time(const Value& v) {
    switch (v.type) {
        case T_TIME: return v;
        case T_STRING: {
            Value t = first_loaded(v);
            // Text whose first loaded value is not a time gives zero time.
            return t.type == T_TIME ? t : make_time(0, 0);
        }
        // An integer counts whole seconds.
        case T_INTEGER: return make_time(v.i, 0);
        case T_DECIMAL: return time_from_decimal(v.d);
        default: return make_time(0, 0);
    }
}

Value to_date(const Value& v) {
    switch (v.type) {
        case T_DATE: return v;
        case T_STRING: {
            Value d = first_loaded(v);
            return d.type == T_DATE ? d : make_date(0, false, 0, 0, 0);
        }
        case T_INTEGER: return make_date(v.i, false, 0, 0, 0);
        case T_BLOCK:
        case T_PAREN: return date_from_block(v);
        default: return make_date(0, false, 0, 0, 0);
    }
}

}  // namespace

// ---- the table -----------------------------------------------------------------------

Value to_type(int type, const Value& v) {
    switch (type) {
        // The result follows the language's own truth test, not the value's content, so any value
        // converts.
        case T_LOGIC: return make_logic(is_true(v));
        case T_INTEGER: return to_integer(v);
        case T_DECIMAL: return to_decimal(v);
        case T_CHAR: return to_char(v);
        case T_TUPLE: return to_tuple(v);
        case T_PAIR: return to_pair(v);
        // A string to string returns the same value, which shares its series; other types are
        // copied or formed.
        case T_STRING: return v.type == T_STRING ? v : to_string_type(T_STRING, v);
        case T_BINARY: return to_binary(v);
        case T_BLOCK: return to_block(v);
        case T_PAREN: return to_paren(v);
        case T_WORD:
        case T_SET_WORD:
        case T_GET_WORD:
        case T_LIT_WORD:
        case T_REFINEMENT: return to_word_type(uint8_t(type), v);
        case T_PATH:
        case T_SET_PATH:
        case T_GET_PATH:
        case T_LIT_PATH: return to_path_type(uint8_t(type), v);
        case T_FILE: return v.type == T_FILE ? v : to_string_type(T_FILE, v);
        case T_URL:
        case T_EMAIL:
            if (v.type == type) return v;
            return to_string_type(uint8_t(type), v);
        case T_ISSUE:
        case T_TAG:
            // The same type gives a new value of its text: a formed tag
            // would bring its angle brackets into the new tag's text.
            if (v.type == type) return new_text(uint8_t(type), text_span(v));
            return to_string_type(uint8_t(type), v);
        // Only a block gives its spec to the new object; any other value gives an object built
        // from nothing.
        case T_OBJECT: return v.type == T_BLOCK ? make_object_from(&v, nullptr) : make_object_from(nullptr, nullptr);
        case T_DATATYPE: return to_datatype(v);
        case T_TIME: return to_time(v);
        case T_DATE: return to_date(v);
        case T_MONEY: return to_money(v);
        // Only an object (a face) is rendered; any other value, image or not, comes back
        // unchanged.
        case T_IMAGE: return v.type == T_OBJECT ? face_to_image(v) : v;
        case T_BITSET: return v.type == T_BITSET ? v : bitset_from(v);
        // Types with no entry here return the value itself, not an error.
        default: return v;
    }
}

Value to_hex_issue(const Value& v) {
    uint32_t n = 0;
    // Only the low 32 bits are used, so -1 gives "FFFFFFFF" and 255 gives "000000FF". Any other
    // type prints as "00000000".
    if (v.type == T_INTEGER || v.type == T_CHAR || v.type == T_DECIMAL) n = uint32_t(uint64_t(number_as_integer(v)));
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08llX", static_cast<unsigned long long>(n));
    return new_text(T_ISSUE, buf);
}

// as-string / as-binary share the series: edits through one show in the
// other (both byte kinds keep a NUL after the tail, so either reading holds).
Value as_string_value(const Value& v) {
    // Only a binary is reinterpreted; anything else, a string included, comes back as it is.
    if (v.type != T_BINARY) return v;
    return make_series_value(T_STRING, v.ser.s, 0);
}

Value as_binary_value(const Value& v) {
    // Only a string is reinterpreted; anything else, a binary included, comes back as it is.
    if (v.type != T_STRING) return v;
    return make_series_value(T_BINARY, v.ser.s, 0);
}

// ---- natives ---------------------------------------------------------------------------

static void n_to(Value* r, Value* a, int) {
    Value v = a[1];
    // The line-break flag is cleared so that a result which is the value itself does not carry the
    // source's line position.
    v.flags &= uint8_t(~VF_NEWLINE);
    *r = a[0].type == T_DATATYPE ? to_type(int(a[0].i), v) : v;
}

// Each table entry below instantiates this once with its target type fixed, taking the value from
// the first argument.
template <int T>
void n_to_fixed(Value* r, Value* a, int) {
    Value v = a[0];
    v.flags &= uint8_t(~VF_NEWLINE);
    *r = to_type(T, v);
}

static void n_to_hex(Value* r, Value* a, int) { *r = to_hex_issue(a[0]); }
static void n_as_string(Value* r, Value* a, int) { *r = as_string_value(a[0]); }
static void n_as_binary(Value* r, Value* a, int) { *r = as_binary_value(a[0]); }

// to-hash, to-list, to-map and to-typeset all run the block conversion, so each gives a block.
static const NativeImpl to_natives[] = {
    {"to", n_to},
    {"to-integer", n_to_fixed<T_INTEGER>},
    {"to-decimal", n_to_fixed<T_DECIMAL>},
    {"to-string", n_to_fixed<T_STRING>},
    {"to-block", n_to_fixed<T_BLOCK>},
    {"to-binary", n_to_fixed<T_BINARY>},
    {"to-char", n_to_fixed<T_CHAR>},
    {"to-logic", n_to_fixed<T_LOGIC>},
    {"to-word", n_to_fixed<T_WORD>},
    {"to-lit-word", n_to_fixed<T_LIT_WORD>},
    {"to-set-word", n_to_fixed<T_SET_WORD>},
    {"to-get-word", n_to_fixed<T_GET_WORD>},
    {"to-refinement", n_to_fixed<T_REFINEMENT>},
    {"to-file", n_to_fixed<T_FILE>},
    {"to-tuple", n_to_fixed<T_TUPLE>},
    {"to-pair", n_to_fixed<T_PAIR>},
    {"to-hex", n_to_hex},
    {"to-hash", n_to_fixed<T_BLOCK>},
    {"to-list", n_to_fixed<T_BLOCK>},
    {"to-map", n_to_fixed<T_BLOCK>},
    {"to-typeset", n_to_fixed<T_BLOCK>},
    {"to-path", n_to_fixed<T_PATH>},
    {"to-set-path", n_to_fixed<T_SET_PATH>},
    {"to-get-path", n_to_fixed<T_GET_PATH>},
    {"to-lit-path", n_to_fixed<T_LIT_PATH>},
    {"to-datatype", n_to_fixed<T_DATATYPE>},
    {"to-date", n_to_fixed<T_DATE>},
    {"to-time", n_to_fixed<T_TIME>},
    {"to-money", n_to_fixed<T_MONEY>},
    {"to-email", n_to_fixed<T_EMAIL>},
    {"to-url", n_to_fixed<T_URL>},
    {"to-tag", n_to_fixed<T_TAG>},
    {"to-issue", n_to_fixed<T_ISSUE>},
    {"to-object", n_to_fixed<T_OBJECT>},
    {"to-paren", n_to_fixed<T_PAREN>},
    {"to-bitset", n_to_fixed<T_BITSET>},
    {"as-string", n_as_string},
    {"as-binary", n_as_binary},
};
TV_REGISTER_NATIVES(to_natives);

}  // namespace tv
