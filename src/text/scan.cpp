// Scanner and loader: source text to Values.
//
// Every read goes through Scanner::ch, which answers EOT at `end`, so nothing
// is ever read past it and a binary loaded as text needs no terminator. A NUL
// byte is ordinary text: kept inside strings (the molder writes it raw in
// braced strings), a blank between tokens. Blocks are built with an explicit
// stack of open blocks rather than recursion, so nesting depth is bounded
// only by memory. Nothing here raises an error except running out of memory.
#include "text/scan.h"

#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/calendar.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/series.h"
#include "core/symbol.h"

namespace tv {
namespace {

// ---- character classes ----------------------------------------------------
enum : uint8_t {
    C_DELIM = 1, C_SPACE = 2, C_DIGIT = 4, C_HEX = 8, C_ALPHA = 16,
    // Characters a word-like token is checked for (url, email, path)
    C_COLON = 32, C_AT = 64, C_SLASH = 128,
};

constexpr int EOT = 256;  // what Scanner::ch answers at the end of the text

struct CharTable {
    uint8_t t[257];
    constexpr CharTable() : t{} {
        for (const char* d = " \t\n\r\"[](){};"; *d; d++) t[uint8_t(*d)] |= C_DELIM;
        t[0] |= C_DELIM | C_SPACE;
        t[EOT] |= C_DELIM | C_SPACE;
        t[' '] |= C_SPACE, t['\t'] |= C_SPACE, t['\n'] |= C_SPACE, t['\r'] |= C_SPACE;
        for (int c = '0'; c <= '9'; c++) t[c] |= C_DIGIT | C_HEX;
        for (int c = 'a'; c <= 'f'; c++) t[c] |= C_HEX, t[c - 32] |= C_HEX;
        for (int c = 'a'; c <= 'z'; c++) t[c] |= C_ALPHA, t[c - 32] |= C_ALPHA;
        t[':'] |= C_COLON, t['@'] |= C_AT, t['/'] |= C_SLASH;
    }
};
constexpr CharTable k_cls;

inline bool is_delim(int c) { return k_cls.t[c] & C_DELIM; }
inline bool is_space(int c) { return k_cls.t[c] & C_SPACE; }
inline bool is_digit(int c) { return k_cls.t[c] & C_DIGIT; }
inline bool is_hex(int c) { return k_cls.t[c] & C_HEX; }
inline bool is_alpha(int c) { return k_cls.t[c] & C_ALPHA; }
inline int hex_val(int c) { return c <= '9' ? c - '0' : (c | 32) - 'a' + 10; }
inline int lower(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

constexpr int WORD_LIMIT = 510;
constexpr int FILE_LIMIT = 510;
constexpr int ISSUE_LIMIT = 60;
constexpr int CONSTRUCT_LIMIT = 30;
constexpr int URL_LIMIT = 500;
// Minutes, seconds, months and zones are capped so that the arithmetic on
// them can never overflow; no meaningful literal comes near these.
constexpr int64_t FIELD_CAP = 1000000000000LL;

struct Scanner {
    const char* p;
    const char* end;
    // Cache for the tag test "is there a '>' later in the text": the first
    // '>' at or after gt_from (null: none before the end of the text).
    const char* gt_from = nullptr;
    const char* gt = nullptr;
    bool stray = false;  // the last end marker came from a stray closer

    int ch(const char* q) const { return q < end ? uint8_t(*q) : EOT; }
    int cur() const { return ch(p); }
    const char* digits_end(const char* q) const {
        while (is_digit(ch(q))) q++;
        return q;
    }
    const char* token_end(const char* q) const {
        while (!is_delim(ch(q))) q++;
        return q;
    }
};

// Skip blanks, line breaks and comments; true when a line feed was crossed.
// Most gaps are one blank, or a line feed and an indentation, which is
// skipped four blanks a step.
inline __attribute__((always_inline)) bool skip_space(Scanner& s) {
    bool nl = false;
    const char* p = s.p;
    const char* end = s.end;
    while (p < end) {
        uint8_t c = uint8_t(*p);
        if (c == ' ') {
            p++;
        } else if (c == '\n') {
            nl = true;
            p++;
            uint32_t w;
            while (end - p >= 4 && (std::memcpy(&w, p, 4), w == 0x20202020u)) p += 4;
        } else if (k_cls.t[c] & C_SPACE) {  // tab, carriage return, NUL
            p++;
        } else if (c == ';') {
            const char* e = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
            p = e ? e : end;
        } else {
            break;
        }
    }
    s.p = p;
    return nl;
}

// ---- numbers ------------------------------------------------------------
uint64_t digits_u64(const char* a, const char* b) {
    uint64_t v = 0;
    for (; a < b; a++) {
        uint64_t d = uint64_t(*a - '0');
        if (v > (UINT64_MAX - d) / 10) return UINT64_MAX;
        v = v * 10 + d;
    }
    return v;
}

int64_t signed_sat(uint64_t mag, bool neg) {
    if (neg) return mag >= (uint64_t(1) << 63) ? INT64_MIN : -int64_t(mag);
    return mag > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(mag);
}

int64_t digits_capped(const char* a, const char* b) {
    uint64_t v = digits_u64(a, b);
    return v > uint64_t(FIELD_CAP) ? FIELD_CAP : int64_t(v);
}

// Nanoseconds from the digits of a fraction, rounded to the nearest
// nanosecond (may give 1e9, which the caller carries into the seconds).
int64_t fraction_nanos(const char* a, const char* b) {
    int64_t n = 0;
    for (int i = 0; i < 9; i++) n = n * 10 + (a + i < b ? a[i] - '0' : 0);
    if (a + 9 < b && a[9] >= '5') n++;
    return n;
}

// End of the longest decimal-number text at q: [sign] digits [. digits]
// [e [sign] digits]. Sets *any_digit when the mantissa has a digit.
const char* decimal_end(const Scanner& s, const char* q, bool* any_digit) {
    if (s.ch(q) == '+' || s.ch(q) == '-') q++;
    const char* d = q;
    q = s.digits_end(q);
    bool digit = q > d;
    if (s.ch(q) == '.') {
        const char* f = q + 1;
        q = s.digits_end(f);
        digit = digit || q > f;
    }
    if (digit && (s.ch(q) == 'e' || s.ch(q) == 'E')) {
        const char* e = q + 1;
        if (s.ch(e) == '+' || s.ch(e) == '-') e++;
        if (is_digit(s.ch(e))) q = s.digits_end(e);
    }
    if (any_digit) *any_digit = digit;
    return q;
}

double text_to_double(const char* a, const char* b) {
    char small[128];
    size_t n = size_t(b - a);
    if (n < sizeof small) {
        std::memcpy(small, a, n);
        small[n] = 0;
        return std::strtod(small, nullptr);
    }
    std::string big(a, n);
    return std::strtod(big.c_str(), nullptr);
}

int64_t round_to_int64(double d) {
    d = std::round(d);  // half away from zero
    if (!(d == d)) return 0;
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return int64_t(d);
}

// Hours, optional :minutes, optional :seconds, optional .fraction, starting
// at q (the hour digits); returns the end. Used by times and dates.
struct Clock {
    int64_t h = 0, m = 0, sec = 0, ns = 0;
};
const char* read_clock_tail(const Scanner& s, const char* q, Clock& c) {
    // q is just after the hour digits
    if (s.ch(q) == ':' && is_digit(s.ch(q + 1))) {
        const char* e = s.digits_end(q + 1);
        c.sec = digits_capped(q + 1, e);
        q = e;
    }
    if (s.ch(q) == '.' && is_digit(s.ch(q + 1))) {
        const char* e = s.digits_end(q + 1);
        c.ns = fraction_nanos(q + 1, e);
        q = e;
    }
    return q;
}

// Hours are not capped (any 64-bit time molds back to its hours), so the
// sum is taken in 128 bits and the caller clamps it.
__int128 clock_seconds(Clock& c) {
    __int128 total = __int128(c.h) * 3600 + c.m * 60 + c.sec;
    if (c.ns >= 1000000000) total++, c.ns -= 1000000000;
    return total;
}

int64_t clamp64(__int128 v) {
    if (v > INT64_MAX) return INT64_MAX;
    if (v < INT64_MIN) return INT64_MIN;
    return int64_t(v);
}

// Hours and the day and year of dates: every 64-bit quantity reads back.
int64_t digits_sat(const char* a, const char* b) { return signed_sat(digits_u64(a, b), false); }

// time: q at the ':' after the hour digits [ha, hb).
Value scan_time(Scanner& s, bool neg, const char* ha, const char* hb, const char* q) {
    Clock c;
    c.h = digits_sat(ha, hb);
    q++;  // the ':'
    const char* e = s.digits_end(q);
    c.m = digits_capped(q, e);
    q = read_clock_tail(s, e, c);
    int a = lower(s.ch(q));
    if ((a == 'a' || a == 'p') && lower(s.ch(q + 1)) == 'm') {
        if (a == 'a' && c.h == 12) c.h = 0;
        if (a == 'p' && c.h <= 11) c.h += 12;
        q += 2;
    }
    __int128 secs = clock_seconds(c);
    s.p = q;
    // The sign belongs to the whole time, so a molded negative time reads back.
    if (neg) return make_time(clamp64(-secs), -int32_t(c.ns));
    return make_time(clamp64(secs), int32_t(c.ns));
}

// After the day, month and year: an optional time of day and zone.
Value date_tail(Scanner& s, const char* q, int64_t y, int64_t m, int64_t d) {
    bool has_time = false;
    int64_t secs = 0, ns = 0;
    int32_t zone = 0;
    if ((s.ch(q) == '/' || s.ch(q) == 'T') && is_digit(s.ch(q + 1))) {
        Clock c;
        const char* e = s.digits_end(q + 1);
        c.h = digits_sat(q + 1, e);
        q = e;
        if (s.ch(q) == ':' && is_digit(s.ch(q + 1))) {
            e = s.digits_end(q + 1);
            c.m = digits_capped(q + 1, e);
            q = e;
        }
        q = read_clock_tail(s, q, c);
        secs = clamp64(clock_seconds(c));
        ns = c.ns;
        has_time = true;
    }
    int z = s.ch(q);
    if ((z == '+' || z == '-') && is_digit(s.ch(q + 1))) {
        const char* e = s.digits_end(q + 1);
        int64_t zh = digits_capped(q + 1, e), zm = 0;
        q = e;
        if (s.ch(q) == ':' && is_digit(s.ch(q + 1))) {
            e = s.digits_end(q + 1);
            zm = digits_capped(q + 1, e);
            q = e;
        }
        int64_t total = zh * 60 + zm;
        if (total > INT32_MAX) total = INT32_MAX;
        zone = int32_t(z == '-' ? -total : total);
    } else if (z == 'Z' || z == 'z') {
        q++;
    }
    s.p = q;
    return make_date(days_from_civil(y, m, d), has_time, secs, int32_t(ns), zone);
}

int month_of(int a, int b, int c) {
    static const char* const names[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    a = lower(a), b = lower(b), c = lower(c);
    for (int i = 0; i < 12; i++)
        if (names[i][0] == a && names[i][1] == b && names[i][2] == c) return i + 1;
    return 0;
}

// A numeric token at s.p: integer, decimal, time, date, tuple or pair.
Value scan_number(Scanner& s) {
    const char* start = s.p;
    const char* q = start;
    bool neg = false;
    if (s.ch(q) == '+' || s.ch(q) == '-') neg = *q++ == '-';
    const char* ra = q;
    const char* rb = s.digits_end(q);
    q = rb;
    int c = s.ch(q), c1 = s.ch(q + 1);
    auto integer = [&] {
        s.p = rb;
        return make_integer(signed_sat(digits_u64(ra, rb), neg));
    };

    if (c == ':') return scan_time(s, neg, ra, rb, q);

    if ((c == '-' || c == '/') && is_alpha(c1)) {
        int mon = is_alpha(s.ch(q + 2)) && is_alpha(s.ch(q + 3)) ? month_of(c1, s.ch(q + 2), s.ch(q + 3)) : 0;
        if (!mon) return integer();
        int64_t day = signed_sat(digits_u64(ra, rb), neg);
        q += 4;
        int64_t year = 0;
        if (s.ch(q) == '-' || s.ch(q) == '/') {
            const char* e = s.digits_end(q + 1);
            year = digits_sat(q + 1, e);
            q = e;
        }
        return date_tail(s, q, year, mon, day);
    }

    if ((c == '-' || c == '/') && is_digit(c1)) {
        const char* me = s.digits_end(q + 1);
        if (s.ch(me) != '-' || !is_digit(s.ch(me + 1))) return integer();
        const char* de = s.digits_end(me + 1);
        int64_t year = signed_sat(digits_u64(ra, rb), neg);
        return date_tail(s, de, year, digits_capped(q + 1, me), digits_capped(me + 1, de));
    }

    if (c == '.') {
        const char* r = s.digits_end(q + 1);
        if (s.ch(r) == '.') {
            uint8_t comp[10] = {0};
            int n = 0;
            auto clamp = [](uint64_t v, bool minus) -> uint8_t {
                if (minus && v) return 0;
                return v > 255 ? 255 : uint8_t(v);
            };
            comp[n++] = clamp(digits_u64(ra, rb), neg);
            while (s.ch(q) == '.') {
                const char* e = s.digits_end(q + 1);
                uint8_t v = clamp(digits_u64(q + 1, e), false);
                if (n < 10) comp[n++] = v;
                q = e;
            }
            s.p = q;
            return make_tuple_n(comp, n);
        }
        const char* e = decimal_end(s, start, nullptr);
        s.p = e;
        return make_decimal(text_to_double(start, e));
    }

    if ((c == 'e' || c == 'E') &&
        (is_digit(c1) || ((c1 == '+' || c1 == '-') && is_digit(s.ch(q + 2))))) {
        const char* e = decimal_end(s, start, nullptr);
        s.p = e;
        return make_decimal(text_to_double(start, e));
    }

    if ((c == 'x' || c == 'X') &&
        (is_digit(c1) || c1 == '.' || ((c1 == '+' || c1 == '-') && is_digit(s.ch(q + 2))))) {
        int64_t x = signed_sat(digits_u64(ra, rb), neg);
        const char* ya = q + 1;
        bool digit = false;
        const char* ye = decimal_end(s, ya, &digit);
        if (ye == ya) ye = ya + 1;  // a lone '.'
        s.p = ye;
        // Whole numbers are read exactly: a double would round y beyond 2^53.
        const char* yd = ya + (*ya == '+' || *ya == '-');
        if (digit && s.digits_end(yd) == ye) return make_pair(x, signed_sat(digits_u64(yd, ye), *ya == '-'));
        double y = digit ? text_to_double(ya, ye) : 0.0;
        return make_pair(x, round_to_int64(y));
    }

    return integer();
}

bool numeric_start(const Scanner& s, const char* q) {
    int c0 = s.ch(q), c1 = s.ch(q + 1);
    if (is_digit(c0)) return true;
    if (c0 == '.') return is_digit(c1);
    if (c0 == '+' || c0 == '-') return is_digit(c1) || (c1 == '.' && is_digit(s.ch(q + 2)));
    return false;
}

// Money: q just after '$'. Exact decimal arithmetic, half away from zero,
// so amounts of any size keep every one of their four decimals.
bool read_money(Scanner& s, const char* q, bool neg, Value* out) {
    if (s.ch(q) == '+' || s.ch(q) == '-') {
        if (*q == '-') neg = !neg;
        q++;
    }
    const char* ia = q;
    const char* ib = s.digits_end(q);
    q = ib;
    const char* fa = q;
    const char* fb = q;
    if (s.ch(q) == '.') {
        fa = q + 1;
        fb = s.digits_end(fa);
        q = fb;
    }
    if (ib == ia && fb == fa) return false;
    uint64_t whole = digits_u64(ia, ib);
    uint64_t frac = 0;
    for (int i = 0; i < 4; i++) frac = frac * 10 + uint64_t(fa + i < fb ? fa[i] - '0' : 0);
    bool up = fa + 4 < fb && fa[4] >= '5';
    uint64_t mag;
    if (whole > (UINT64_MAX - 10000) / 10000) {
        mag = UINT64_MAX;
    } else {
        mag = whole * 10000 + frac + (up ? 1 : 0);
    }
    s.p = q;
    *out = make_money(signed_sat(mag, neg));
    return true;
}

// ---- strings and escapes --------------------------------------------------
// The character of an escape; q is just after the '^' and is advanced.
// Returns -1 when the text ends right after the '^'.
int read_escape(const Scanner& s, const char*& q) {
    int c = s.ch(q);
    if (c == EOT) return -1;
    q++;
    switch (c) {
    case '-': return '\t';
    case '/': return '\n';
    case '~': return 127;
    case '(': {
        // 1 to 14 characters up to a ')': a hexadecimal code or a name
        int n = 0;
        while (n <= 14 && s.ch(q + n) != EOT && s.ch(q + n) != ')') n++;
        if (n >= 1 && n <= 14 && s.ch(q + n) == ')') {
            bool all_hex = true;
            for (int i = 0; i < n; i++) all_hex = all_hex && is_hex(uint8_t(q[i]));
            if (all_hex) {
                uint64_t v = 0;
                for (int i = 0; i < n; i++) v = (v << 4) | uint64_t(hex_val(uint8_t(q[i])));
                q += n + 1;
                return int(v & 0xFF);
            }
            static const struct { const char* name; int code; } names[] = {
                {"null", 0}, {"back", 8}, {"tab", 9},    {"line", 10}, {"page", 12},
                {"esc", 27}, {"del", 127}, {"space", 32}, {"cr", 13}};
            for (const auto& e : names) {
                if (names_equal_nocase(e.name, std::string_view(q, size_t(n)))) {
                    q += n + 1;
                    return e.code;
                }
            }
        }
        return '(';
    }
    default:
        if (c >= 64 && c <= 95 && c != '^') return c - 64;
        if (c >= 'a' && c <= 'z') return c - 96;
        return c;  // '"', '^', '{', '}' and anything else stand for themselves
    }
}

Value new_text(uint8_t type, int32_t capacity) {
    return make_series_value(type, series_new(SK_TEXT, capacity));
}

Value text_value(uint8_t type, const char* a, size_t n) {
    Series* ser = series_new(SK_TEXT, int32_t(n + 1));
    series_append_bytes(ser, a, n);
    return make_series_value(type, ser);
}

// Quoted (closer '"') or braced (closer '}', nesting) string; s.p is past
// the opener.
Value scan_string(Scanner& s, bool braced) {
    const char* q = s.p;
    // Most strings hold no escape and no nested braces: their text is one
    // run, copied once into a series of its size.
    const char* run_end;
    if (braced) {
        run_end = q;
        while (run_end < s.end && *run_end != '{' && *run_end != '}' && *run_end != '^') run_end++;
        if (run_end == s.end || *run_end == '}') {
            s.p = run_end == s.end ? run_end : run_end + 1;
            return text_value(T_STRING, q, size_t(run_end - q));
        }
    } else {
        const char* closer = static_cast<const char*>(std::memchr(q, '"', size_t(s.end - q)));
        run_end = closer ? closer : s.end;
        const char* escape = static_cast<const char*>(std::memchr(q, '^', size_t(run_end - q)));
        if (!escape) {
            s.p = closer ? closer + 1 : s.end;
            return text_value(T_STRING, q, size_t(run_end - q));
        }
        run_end = escape;
    }
    size_t first = size_t(run_end - q);
    Value v = new_text(T_STRING, first < 32 ? 32 : int32_t(first < size_t(INT32_MAX) / 2 ? first * 2 : first));
    Series* out = v.ser.s;
    int depth = 1;
    for (;;) {
        const char* run = q;
        int c;
        if (braced) {
            while ((c = s.ch(q)) != EOT && c != '{' && c != '}' && c != '^') q++;
        } else {
            while ((c = s.ch(q)) != EOT && c != '"' && c != '^') q++;
        }
        series_append_bytes(out, run, size_t(q - run));
        if (c == EOT) break;
        q++;
        if (c == '^') {
            int e = read_escape(s, q);
            if (e < 0) break;
            series_append_byte(out, uint8_t(e));
        } else if (c == '"') {
            break;
        } else if (c == '{') {
            depth++;
            series_append_byte(out, '{');
        } else {  // '}'
            if (--depth == 0) break;
            series_append_byte(out, '}');
        }
    }
    s.p = q;
    return v;
}

// #"x": s.p is past the '"'.
Value scan_char(Scanner& s) {
    const char* q = s.p;
    int c = s.ch(q);
    int value = 0;
    if (c == '"') {
        s.p = q + 1;
        return make_char(0);
    }
    if (c == '^') {
        q++;
        value = read_escape(s, q);
        if (value < 0) value = '^';
    } else if (c != EOT) {
        value = c;
        q++;
    }
    if (s.ch(q) == '"') q++;
    s.p = q;
    return make_char(uint8_t(value));
}

// ---- binaries --------------------------------------------------------------
Value scan_hex_binary(Scanner& s) {  // s.p past "#{"
    Value v = make_series_value(T_BINARY, series_new(SK_BYTES, 16));
    const char* q = s.p;
    for (;;) {
        int c = s.ch(q);
        if (c == EOT) break;
        if (c == '}') {
            q++;
            break;
        }
        if (is_hex(c)) {
            int d = s.ch(q + 1);
            if (is_hex(d)) {
                series_append_byte(v.ser.s, uint8_t(hex_val(c) << 4 | hex_val(d)));
                q += 2;
            } else {
                series_append_byte(v.ser.s, uint8_t(hex_val(c)));
                q++;
            }
        } else {
            q++;
        }
    }
    s.p = q;
    return v;
}

Value scan_base64(Scanner& s) {  // s.p past "64#"
    Value v = make_series_value(T_BINARY, series_new(SK_BYTES, 64));
    const char* q = s.p;
    if (s.ch(q) == '{' || s.ch(q) == '"') q++;
    uint32_t acc = 0;
    int bits = 0;
    for (;;) {
        int c = s.ch(q);
        if (c == EOT) break;
        q++;
        if (c == '}' || c == '"') break;
        int d = base64_digit(c);
        if (d < 0) continue;
        acc = (acc << 6 | uint32_t(d)) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            series_append_byte(v.ser.s, uint8_t(acc >> bits));
        }
    }
    s.p = q;
    return v;
}

// 2#{...}: the base-2 form the molder writes when binary-base is 2.
Value scan_base2(Scanner& s) {  // s.p past "2#{"
    Value v = make_series_value(T_BINARY, series_new(SK_BYTES, 16));
    const char* q = s.p;
    unsigned acc = 0;
    int bits = 0;
    for (;;) {
        int c = s.ch(q);
        if (c == EOT) break;
        q++;
        if (c == '}') break;
        if (c != '0' && c != '1') continue;
        acc = (acc << 1 | unsigned(c - '0')) & 0xFF;
        if (++bits == 8) {
            series_append_byte(v.ser.s, uint8_t(acc));
            bits = 0;
        }
    }
    s.p = q;
    return v;
}

// ---- # forms -------------------------------------------------------------
Value word_of(uint8_t type, const char* a, const char* b);
Value make_path(const char* a, const char* b);

// #[url! "..."] and the like: the form mold writes for a url, email, issue,
// tag or word whose text does not read back bare. False (cursor untouched)
// when the text is not of that shape.
bool scan_typed_construct(Scanner& s, Value* out) {
    static const struct {
        const char* name;
        uint8_t type;
    } types[] = {{"url!", T_URL},           {"email!", T_EMAIL},       {"issue!", T_ISSUE},
                 {"tag!", T_TAG},           {"word!", T_WORD},         {"set-word!", T_SET_WORD},
                 {"get-word!", T_GET_WORD}, {"lit-word!", T_LIT_WORD}, {"refinement!", T_REFINEMENT},
                 {"path!", T_PATH},         {"set-path!", T_SET_PATH}, {"get-path!", T_GET_PATH},
                 {"lit-path!", T_LIT_PATH}};
    const char* q = s.p;
    const char* e = s.token_end(q);
    uint8_t type = 0;
    for (const auto& t : types)
        if (names_equal_nocase(t.name, std::string_view(q, size_t(e - q)))) type = t.type;
    if (!type || !is_space(s.ch(e)) || e == s.end) return false;
    Scanner sub = s;
    sub.p = e;
    skip_space(sub);
    if (sub.cur() != '"') return false;
    sub.p++;
    Value text = scan_string(sub, false);
    skip_space(sub);
    if (sub.cur() != ']') return false;
    bool word = is_word_type(type);
    if (is_path_type(type)) {
        // The bare text of a path, taken as a path whatever its first byte.
        const Series* t = text.ser.s;
        const char* a = reinterpret_cast<const char*>(t->bytes);
        if (t->tail == 0 || !std::memchr(a, '/', size_t(t->tail))) return false;
        Value path = make_path(a, a + t->tail);
        if (path.type != type) return false;
        s.p = sub.p + 1;
        *out = path;
        return true;
    }
    s.p = sub.p + 1;
    if (word) {
        const Series* t = text.ser.s;
        const char* a = reinterpret_cast<const char*>(t->bytes);
        *out = word_of(type, a, a + t->tail);
        return true;
    }
    text.type = type;
    *out = text;
    return true;
}

Value scan_construct(Scanner& s) {  // s.p past "#["
    if (Value typed; scan_typed_construct(s, &typed)) return typed;
    const char* a = s.p;
    const char* q = a;
    int c;
    while ((c = s.ch(q)) != EOT && c != ']') q++;
    size_t n = size_t(q - a);
    if (c == ']') q++;
    s.p = q;
    if (n > CONSTRUCT_LIMIT) n = CONSTRUCT_LIMIT;
    std::string_view t(a, n);
    if (t == "none") return make_none();
    if (t == "true") return make_logic(true);
    if (t == "false") return make_logic(false);
    if (t == "unset") return make_unset();
    return text_value(T_ISSUE, a, n);
}

Value scan_issue(Scanner& s) {  // s.p past '#'
    const char* a = s.p;
    const char* q = a;
    while (q - a < ISSUE_LIMIT && !is_delim(s.ch(q))) q++;
    s.p = q;
    size_t n = size_t(q - a);
    if (n == 6) {
        bool hex = true;
        for (size_t i = 0; i < 6; i++) hex = hex && is_hex(uint8_t(a[i]));
        if (hex) {
            uint8_t rgb[3];
            for (int i = 0; i < 3; i++) rgb[i] = uint8_t(hex_val(uint8_t(a[2 * i])) << 4 | hex_val(uint8_t(a[2 * i + 1])));
            return make_tuple(rgb[0], rgb[1], rgb[2], 255);
        }
    }
    return text_value(T_ISSUE, a, n);
}

// ---- words, paths, tags, urls ---------------------------------------------
Value word_of(uint8_t type, const char* a, const char* b) {
    uint32_t canon;
    uint32_t sym = intern(std::string_view(a, size_t(b - a)), &canon);
    Value v = make_value(type);
    v.word.sym = sym;
    v.word.canon = canon;
    return v;
}

Value path_segment(const char* a, const char* b) {
    size_t n = size_t(b - a);
    if (n > 1 && *a == ':') return word_of(T_GET_WORD, a + 1, b);
    if (n > 1 && *a == '\'') return word_of(T_LIT_WORD, a + 1, b);
    const char* d = a;
    if (*d == '+' || *d == '-') d++;
    if (d < b) {
        const char* e = d;
        while (e < b && is_digit(uint8_t(*e))) e++;
        if (e == b) return make_integer(signed_sat(digits_u64(d, b), *a == '-'));
    }
    return word_of(T_WORD, a, b);
}

Value make_path(const char* a, const char* b) {
    uint8_t type = T_PATH;
    if (b - a > 1 && b[-1] == ':') {
        type = T_SET_PATH;
        b--;
    }
    if (*a == '\'' || *a == ':') {
        if (type == T_PATH) type = *a == '\'' ? T_LIT_PATH : T_GET_PATH;
        a++;
    }
    int32_t pieces = 1;
    for (const char* q = a; q < b; q++) pieces += *q == '/';
    Value path = make_series_value(type, series_new_values_whole(pieces));
    while (a < b) {
        const char* e = static_cast<const char*>(std::memchr(a, '/', size_t(b - a)));
        if (!e) e = b;
        if (e > a) series_append_value(path.ser.s, path_segment(a, e), false);
        a = e + 1;
    }
    return path;
}

// A word-like token [a, tend): words of every kind, refinements and paths.
// has_slash: whether the token holds a '/' at all.
Value scan_word(Scanner& s, const char* a, const char* tend, bool has_slash) {
    s.p = tend;
    size_t len = size_t(tend - a);
    const char* b = a + (len > WORD_LIMIT ? WORD_LIMIT : len);
    if (len == 1 && (*a == '\'' || *a == ':')) return word_of(T_WORD, a, b);
    if (*a == '/') {
        if (b - a > 1 && (is_alpha(uint8_t(a[1])) || a[1] == '_')) return word_of(T_REFINEMENT, a + 1, b);
        return word_of(T_WORD, a, b);
    }
    if (has_slash && std::memchr(a, '/', size_t(b - a))) return make_path(a, b);
    uint8_t type = T_WORD;
    if (*a == '\'') {
        type = T_LIT_WORD;
        a++;
    } else if (*a == ':') {
        type = T_GET_WORD;
        a++;
    }
    if (b - a > 1 && b[-1] == ':') {
        type = T_SET_WORD;
        b--;
    }
    return word_of(type, a, b);
}

// A token at a that is no number, money or tag: url, email, or what
// scan_word makes of it. One pass finds its end and the characters that
// decide between those.
Value scan_word_like(Scanner& s, const char* a, int c0) {
    const char* q = a;
    uint8_t seen = 0;
    while (q < s.end) {
        uint8_t k = k_cls.t[uint8_t(*q)];
        if (k & C_DELIM) break;
        seen |= k;
        q++;
    }
    size_t len = size_t(q - a);
    if (is_alpha(c0) && len < URL_LIMIT) {
        if ((seen & C_COLON) && std::string_view(a, len).find("://") != std::string_view::npos) {
            s.p = q;
            return text_value(T_URL, a, len);
        }
        if (seen & C_AT) {
            s.p = q;
            return text_value(T_EMAIL, a, len);
        }
    }
    return scan_word(s, a, q, seen & C_SLASH);
}

// First '>' at or after q before the end of the text, or null.
const char* find_gt(Scanner& s, const char* q) {
    if (s.gt_from && q >= s.gt_from && (!s.gt || s.gt >= q)) return s.gt;
    const char* r = q < s.end ? static_cast<const char*>(std::memchr(q, '>', size_t(s.end - q))) : nullptr;
    s.gt_from = q;
    s.gt = r;
    return r;
}

Value scan_token(Scanner& s) {
    const char* a = s.p;
    int c0 = s.ch(a), c1 = s.ch(a + 1);
    if (numeric_start(s, a)) return scan_number(s);
    if (c0 == '$' || ((c0 == '-' || c0 == '+') && c1 == '$')) {
        Value m;
        const char* q = c0 == '$' ? a + 1 : a + 2;
        if (read_money(s, q, c0 == '-', &m)) return m;
    }
    if (c0 == '<' && c1 != '=' && c1 != '>' && !is_space(c1)) {
        if (const char* r = find_gt(s, a + 1)) {
            s.p = r + 1;
            return text_value(T_TAG, a + 1, size_t(r - a - 1));
        }
    }
    return scan_word_like(s, a, c0);
}

// One value other than a block or paren; s.p is at a non-blank character.
Value scan_atom(Scanner& s) {
    const char* a = s.p;
    int c0 = s.ch(a);
    // A letter starts no number, money, tag or other special form.
    if (is_alpha(c0)) return scan_word_like(s, a, c0);
    int c1 = s.ch(a + 1);
    switch (c0) {
    case EOT: return make_unset();
    case '"': s.p++; return scan_string(s, false);
    case '{': s.p++; return scan_string(s, true);
    case ']':
    case ')':
        s.p++;
        s.stray = true;
        return make_unset();
    case '}': s.p++; return make_none();
    case '#':
        s.p += 2;
        if (c1 == '"') return scan_char(s);
        if (c1 == '{') return scan_hex_binary(s);
        if (c1 == '[') return scan_construct(s);
        s.p = a + 1;
        return scan_issue(s);
    case '%': {
        if (c1 == '"') {  // a quoted file name holds any byte, with escapes
            s.p += 2;
            Value v = scan_string(s, false);
            v.type = T_FILE;
            return v;
        }
        const char* tend = s.token_end(a + 1);
        size_t n = size_t(tend - a - 1);
        s.p = tend;
        return text_value(T_FILE, a + 1, n > FILE_LIMIT ? FILE_LIMIT : n);
    }
    case '6':
        if (c1 == '4' && s.ch(a + 2) == '#') {
            s.p += 3;
            return scan_base64(s);
        }
        break;
    case '2':
        if (c1 == '#' && s.ch(a + 2) == '{') {
            s.p += 3;
            return scan_base2(s);
        }
        break;
    }
    return scan_token(s);
}

// Elements of the blocks still open, gathered in one scratch list; each block
// gets its series when it closes, of just its size (most loaded blocks are
// never appended to), so no intermediate copies are made. The list
// starts on the stack (seen by the collector there), so loading a short
// text allocates nothing but its own series.
struct Gather {
    static constexpr size_t LOCAL = 128;
    Value* items;
    size_t size = 0;
    size_t cap = LOCAL;
    Value local[LOCAL];

    Gather() : items(local) {}
    Gather(const Gather&) = delete;
    Gather& operator=(const Gather&) = delete;

    void grow() {
        if (cap > size_t(INT32_MAX) / 2) raise_no_memory();
        Value* bigger = gc_new_array<Value>(cap * 2);
        std::memcpy(bigger, items, size * sizeof(Value));
        items = bigger;
        cap *= 2;
    }
    void add(Value v, bool newline) {
        if (size == cap) grow();
        v.flags = uint8_t((v.flags & ~VF_NEWLINE) | (newline ? VF_NEWLINE : 0));
        items[size++] = v;
    }
    Series* take(size_t from) {
        size_t n = size - from;
        if (n > size_t(INT32_MAX / 2)) raise_no_memory();
        Series* ser = series_new_values_whole(int32_t(n));
        if (n) std::memcpy(ser->values, items + from, n * sizeof(Value));
        ser->tail = int32_t(n);
        size = from;
        return ser;
    }
};

// A block or paren at s.p, and everything nested in it, without recursion.
Value scan_block(Scanner& s, Gather& g) {
    struct Open {
        size_t from;     // its first element in the scratch list
        uint8_t type;
        char closer;
        bool newline;    // line-break flag the block gets in its parent
        bool ends_nl;
    };
    // Open holds no collected pointers; most nesting fits the local part.
    Open local[32];
    std::vector<Open> more;
    size_t depth = 0;
    auto top = [&]() -> Open& { return depth <= 32 ? local[depth - 1] : more[depth - 33]; };
    auto open = [&](bool newline) {
        bool paren = s.cur() == '(';
        s.p++;
        Open o{g.size, uint8_t(paren ? T_PAREN : T_BLOCK), paren ? ')' : ']', newline, false};
        if (depth < 32) local[depth] = o;
        else if (depth - 32 < more.size()) more[depth - 32] = o;
        else more.push_back(o);
        depth++;
    };
    open(false);
    for (;;) {
        bool nl = skip_space(s);
        int c = s.cur();
        char closer = top().closer;
        bool done = false;
        if (c == EOT || c == closer) {
            if (c != EOT) s.p++;
            top().ends_nl = nl;
            done = true;
        } else if (c == '[' || c == '(') {
            open(nl);
            continue;
        } else {
            s.stray = false;
            Value v = scan_atom(s);
            if (v.type == T_UNSET) {
                if (s.stray && s.cur() == closer) s.p++;
                done = true;
            } else {
                g.add(v, nl);
            }
        }
        if (done) {
            Open fin = top();
            depth--;
            Series* ser = g.take(fin.from);
            ser->ends_with_newline = fin.ends_nl;
            Value v = make_series_value(fin.type, ser);
            if (depth == 0) return v;
            g.add(v, fin.newline);
        }
    }
}

Value scan_any(Scanner& s, Gather& g) {
    skip_space(s);
    int c = s.cur();
    if (c == '[' || c == '(') return scan_block(s, g);
    return scan_atom(s);
}

}  // namespace

Value scan_value(const char*& cursor, const char* end) {
    Scanner s{cursor, end};
    Gather g;
    Value v = scan_any(s, g);
    cursor = s.p;
    return v;
}

Value load_text_whole(const char* text, size_t len) {
    Scanner s{text, text + len};
    Gather g;
    for (;;) {
        skip_space(s);
        if (s.cur() == EOT) break;
        Value v = scan_any(s, g);
        if (v.type == T_UNSET) break;
        g.add(v, false);
    }
    Series* out = g.take(0);
    out->ends_with_newline = 1;
    return make_series_value(T_BLOCK, out);
}

Value take_header(Value block, Value* header) {
    Series* out = block.ser.s;
    Value head = make_none();
    if (out->tail > 1) {
        const Value& w = out->values[0];
        const Value& h = out->values[1];
        if (w.type == T_WORD && w.word.canon == sym::tavro && h.type == T_BLOCK) {
            head = h;
            head.flags = 0;
            series_remove(out, 0, 2);
        }
    }
    if (header) *header = head;
    return block;
}

Value load_text(const char* text, size_t len, Value* header) {
    return take_header(load_text_whole(text, len), header);
}

Value load_file(const char* path, Value* header) {
    FILE* f = std::fopen(path, "rb");
    struct stat st;
    if (f && (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode))) {
        std::fclose(f);
        f = nullptr;
    }
    if (!f) raise_error("cannot-open", path);
    std::string data;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    std::fclose(f);
    return load_text(data.data(), data.size(), header);
}

}  // namespace tv
