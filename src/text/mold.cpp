// The molder and former.
//
// Everything is appended to one text series through amortised-doubling
// appends; no output is ever re-scanned, so writing is linear in the size
// of the result. The indentation level and the path of records being
// written are process-wide (nested writes share them) and are restored by
// guards, so an error raised in the middle (stack overflow, out of memory)
// leaves the writer clean for the next call.
#include "text/mold.h"

#include <cctype>
#include <cmath>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/calendar.h"
#include "core/context.h"
#include "core/error.h"
#include "core/function_record.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "graphics/image.h"
#include "text/scan.h"

namespace tv {

namespace {

const char k_hex[] = "0123456789ABCDEF";
const char* const k_months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// ---- writer state ---------------------------------------------------------

int g_level = 0;   // indentation level
int g_active = 0;  // mold_append calls in progress

// Series and contexts being written on the current path. The first entries
// are searched linearly (paths are short); past that a hash set keeps the
// check constant so deep nesting stays linear.
struct WritePath {
    static constexpr size_t LINEAR = 64;
    std::vector<const void*> stack;
    std::unordered_set<const void*> deep;

    bool contains(const void* p) const {
        size_t n = stack.size() < LINEAR ? stack.size() : LINEAR;
        for (size_t i = 0; i < n; i++)
            if (stack[i] == p) return true;
        return stack.size() > LINEAR && deep.count(p);
    }
    void push(const void* p) {
        if (stack.size() >= LINEAR) deep.insert(p);
        stack.push_back(p);
    }
    void pop() {
        if (stack.size() > LINEAR) deep.erase(stack.back());
        stack.pop_back();
    }
    void clear() {
        stack.clear();
        deep.clear();
    }
};
WritePath g_path;

struct OnPath {
    explicit OnPath(const void* p) { g_path.push(p); }
    ~OnPath() { g_path.pop(); }
};
struct AtLevel {
    int saved;
    explicit AtLevel(int level) : saved(g_level) { g_level = level; }
    ~AtLevel() { g_level = saved; }
};
struct Active {
    Active() {
        if (g_active++ == 0) {  // a top-level write starts clean
            g_level = 0;
            g_path.clear();
        }
    }
    ~Active() { g_active--; }
};

// ---- output primitives ----------------------------------------------------

struct W {
    Series* out;
    bool mold;
    bool all = false;  // mold/all: every value in a text that reads back exactly
};

inline void put(W& w, const void* p, size_t n) { series_append_bytes(w.out, p, n); }
inline void put(W& w, const char* text) { series_append_bytes(w.out, text, std::strlen(text)); }
inline void put_ch(W& w, char c) { series_append_byte(w.out, uint8_t(c)); }

void put_blanks(W& w, int64_t n) {
    if (n <= 0) return;
    Series* s = w.out;
    series_changed(s, s->tail);
    series_ensure(s, int64_t(s->tail) + n);
    std::memset(s->bytes + s->tail, ' ', size_t(n));
    s->tail += int32_t(n);
    s->bytes[s->tail] = 0;
}

// A line feed and the indentation of a level (no blanks below level 0).
inline void newline_at(W& w, int level) {
    put_ch(w, '\n');
    put_blanks(w, int64_t(level) * 4);
}

void put_int(W& w, int64_t n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    put(w, buf, size_t(r.ptr - buf));
}

void put_hex_byte(W& w, uint8_t b) {
    char two[2] = {k_hex[b >> 4], k_hex[b & 15]};
    put(w, two, 2);
}

__attribute__((format(printf, 2, 3))) void putf(W& w, const char* fmt, ...) {
    char buf[128];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n > 0) put(w, buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
}

// The bytes of a byte series from the value's index to the tail. When the
// value is the output itself (a string formed into its own series), the
// appends below would move its data, so the text is read from a copy.
struct Span {
    const uint8_t* p;
    size_t n;
};
Span bytes_of(const W& w, const Value& v) {
    const Series* s = v.ser.s;
    if (!s || s->kind == SK_VALUES) return {nullptr, 0};
    int32_t from = v.index < 0 ? 0 : v.index;
    if (from >= s->tail) return {nullptr, 0};
    size_t n = size_t(s->tail - from);
    if (s != w.out) return {s->bytes + from, n};
    auto* copy = static_cast<uint8_t*>(gc_alloc_atomic(n));
    std::memcpy(copy, s->bytes + from, n);
    return {copy, n};
}

// Escapes in molded text: ^ ^/ ^- control bytes as ^ plus 64, 127 as ^~;
// the double-quote character only where it would end the text (chars).
inline bool needs_escape(uint8_t c, bool quote) {
    return c < 32 || c == '^' || c == 127 || (quote && c == '"');
}
void put_escape(W& w, uint8_t c) {
    if (c == 30) {  // ^ plus 64 would be ^^, the caret itself
        put(w, "^(1E)", 5);
        return;
    }
    char e[2] = {'^', char(c)};
    if (c == '\n') e[1] = '/';
    else if (c == '\t') e[1] = '-';
    else if (c == 127) e[1] = '~';
    else if (c < 32) e[1] = char(c + 64);
    put(w, e, 2);
}
void put_escaped(W& w, const uint8_t* p, size_t n, bool quote = false) {
    size_t run = 0;
    for (size_t i = 0; i < n; i++) {
        if (!needs_escape(p[i], quote)) continue;
        if (i > run) put(w, p + run, i - run);
        put_escape(w, p[i]);
        run = i + 1;
    }
    if (n > run) put(w, p + run, n - run);
}

// ---- scalars --------------------------------------------------------------

void write_decimal(W& w, double d) {
    // to_chars with a precision writes exactly what "%.15g" writes; without
    // one (mold/all) the shortest text that reads back as the same double.
    char buf[64];
    auto r = w.all ? std::to_chars(buf, buf + sizeof buf, d)
                   : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 15);
    size_t n = size_t(r.ptr - buf);
    if (w.all && (d == HUGE_VAL || d == -HUGE_VAL)) {  // reads back as infinity
        put(w, d < 0 ? "-1e9999" : "1e9999");
        return;
    }
    put(w, buf, n);
    if (!std::memchr(buf, '.', n) && !std::memchr(buf, 'e', n) && !std::memchr(buf, 'n', n) &&
        !std::memchr(buf, 'i', n))
        put(w, ".0", 2);
}

// Nine-digit nanoseconds with the trailing zeros dropped.
void put_nanos(W& w, int64_t nanos) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%09lld", (long long)nanos);
    size_t n = 9;
    while (n > 1 && buf[n - 1] == '0') n--;
    put(w, buf, n);
}

void write_time(W& w, const Value& v) {
    int64_t secs = v.time.secs;
    int64_t nanos = v.time.nanos;
    if (secs < 0 || (secs == 0 && nanos < 0)) put_ch(w, '-');
    uint64_t s = secs < 0 ? 0 - uint64_t(secs) : uint64_t(secs);
    if (nanos < 0) nanos = -nanos;
    if (s == 0 && nanos == 0) {
        put(w, "0:00");
        return;
    }
    unsigned long long h = s / 3600;
    unsigned m = unsigned(s / 60 % 60), sec = unsigned(s % 60);
    if (sec || nanos)
        putf(w, "%llu:%02u:%02u", h, m, sec);
    else
        putf(w, "%llu:%02u", h, m);
    if (nanos) {
        put_ch(w, '.');
        put_nanos(w, nanos);
    }
}

void write_zone(W& w, int32_t zone) {
    int64_t z = zone < 0 ? -int64_t(zone) : zone;
    putf(w, "%s%lld:%02lld", zone < 0 ? "-" : "+", (long long)(z / 60), (long long)(z % 60));
}

void write_date(W& w, const Value& v) {
    int64_t y, m, d;
    civil_from_days(v.date.day, &y, &m, &d);
    const char* mon = m >= 1 && m <= 12 ? k_months[m - 1] : "Jan";
    if (y < 0)  // the day-month-year form has no sign for the year
        putf(w, "%lld-%02lld-%02lld", (long long)y, (long long)m, (long long)d);
    else
        putf(w, "%lld-%s-%04lld", (long long)d, mon, (long long)y);
    int32_t zone = date_zone(v);
    if (!date_has_time(v)) {
        // Display leaves the zone of a date without time out; mold/all keeps it.
        if (w.all && zone) write_zone(w, zone);
        return;
    }
    int64_t secs = v.date.secs;
    long long h = secs / 3600;
    int mi = int(secs / 60 % 60), s = int(secs % 60);
    if (mi < 0) mi = -mi;
    if (s < 0) s = -s;
    if (v.date.nanos) {
        putf(w, "/%lld:%02d:%02d.", h, mi, s);
        put_nanos(w, v.date.nanos < 0 ? -int64_t(v.date.nanos) : v.date.nanos);
    } else if (s == 0) {
        putf(w, "/%lld:%02d", h, mi);
    } else {
        putf(w, "/%lld:%02d:%02d", h, mi, s);
    }
    if (zone) write_zone(w, zone);
}

void write_money(W& w, int64_t amount) {
    // Hundredths are cut, not rounded: the last two stored decimals go,
    // except under mold/all, which writes every stored decimal.
    uint64_t a = amount < 0 ? 0 - uint64_t(amount) : uint64_t(amount);
    unsigned long long whole = a / 10000, frac = a % 10000;
    const char* sign = amount < 0 ? "-" : "";
    if (!w.all || frac % 100 == 0)
        putf(w, "%s$%llu.%02llu", sign, whole, frac / 100);
    else if (frac % 10 == 0)
        putf(w, "%s$%llu.%03llu", sign, whole, frac / 10);
    else
        putf(w, "%s$%llu.%04llu", sign, whole, frac);
}

void write_tuple(W& w, const Value& v) {
    int n = tuple_count(v);
    if (n < 1) n = 3;
    if (n > 10) n = 10;
    for (int i = 0; i < n; i++) {
        if (i) put_ch(w, '.');
        put_int(w, v.bytes[i]);
    }
}

// ---- strings and binaries -------------------------------------------------

void write_string(W& w, const Value& v) {
    Span t = bytes_of(w, v);
    size_t quotes = 0, lines = 0, depth = 0;
    bool nested = true;  // every } closes an earlier {, and all are closed
    for (size_t i = 0; i < t.n; i++) {
        switch (t.p[i]) {
            case '"': quotes++; break;
            case '\n': lines++; break;
            case '{': depth++; break;
            case '}':
                if (depth == 0) nested = false;
                else depth--;
                break;
        }
    }
    if (t.n <= 50 && quotes == 0 && lines < 3) {
        put_ch(w, '"');
        put_escaped(w, t.p, t.n);
        put_ch(w, '"');
        return;
    }
    // Braced: only ^ is escaped, and every brace when they do not nest (a
    // } before its { would end the string early).
    bool escape_braces = !nested || depth != 0;
    put_ch(w, '{');
    size_t run = 0;
    for (size_t i = 0; i < t.n; i++) {
        uint8_t c = t.p[i];
        if (c != '^' && !(escape_braces && (c == '{' || c == '}'))) continue;
        if (i > run) put(w, t.p + run, i - run);
        char e[2] = {'^', char(c)};
        put(w, e, 2);
        run = i + 1;
    }
    if (t.n > run) put(w, t.p + run, t.n - run);
    put_ch(w, '}');
}

// Whether the text of a file, url, email, issue or tag, written bare after
// its marker, scans back as the same value. Bytes that would need an escape
// never go bare: the bare forms take no escapes.
bool reads_back_bare(uint8_t type, Span t) {
    static constexpr std::string_view delims = " \"[](){};";
    bool has_at = false, has_gt = false;
    for (size_t i = 0; i < t.n; i++) {
        uint8_t c = t.p[i];
        if (needs_escape(c, false)) return false;
        if (type != T_TAG && delims.find(char(c)) != std::string_view::npos) return false;
        has_at |= c == '@';
        has_gt |= c == '>';
    }
    std::string_view s(reinterpret_cast<const char*>(t.p), t.n);
    bool letter = t.n && ((t.p[0] | 32) >= 'a' && (t.p[0] | 32) <= 'z');
    bool scheme = s.find("://") != std::string_view::npos;
    switch (type) {
        case T_FILE: return t.n <= 510;
        case T_URL: return letter && t.n < 500 && scheme;
        case T_EMAIL: return letter && t.n < 500 && !scheme && has_at;
        case T_ISSUE: {
            if (t.n > 60) return false;
            if (t.n != 6) return true;
            for (uint8_t c : s)  // six hexadecimal digits scan as a colour
                if (!std::isxdigit(c)) return true;
            return false;
        }
        case T_TAG: return t.n && t.p[0] != '=' && t.p[0] != ' ' && !has_gt;
    }
    return false;
}

// mold of a file, url, email, issue or tag: the bare form when it reads back,
// else a quoted one: %"..." for files, #[type! "..."] for the others.
void write_text_literal(W& w, uint8_t type, Span t) {
    if (reads_back_bare(type, t)) {
        if (type == T_FILE) put_ch(w, '%');
        else if (type == T_ISSUE) put_ch(w, '#');
        else if (type == T_TAG) put_ch(w, '<');
        put(w, t.p, t.n);
        if (type == T_TAG) put_ch(w, '>');
        return;
    }
    if (type == T_FILE) {
        put(w, "%\"", 2);
    } else {
        put(w, "#[");
        put(w, type_id_name(type));
        put(w, " \"", 2);
    }
    put_escaped(w, t.p, t.n, true);
    put_ch(w, '"');
    if (type != T_FILE) put_ch(w, ']');
}

// system/options/binary-base when it holds 2 or 64, else 16.
int binary_base() {
    if (!g_global) return 16;
    int32_t i = context_find(g_global, sym::system);
    if (i < 0) return 16;
    const Value& sys = g_global->values[i];
    if (sys.type != T_OBJECT || !sys.obj.ctx) return 16;
    int32_t j = context_find(sys.obj.ctx, sym::options);
    if (j < 0) return 16;
    const Value& opts = sys.obj.ctx->values[j];
    if (opts.type != T_OBJECT || !opts.obj.ctx) return 16;
    int32_t k = context_find(opts.obj.ctx, sym::binary_base);
    if (k < 0) return 16;
    const Value& b = opts.obj.ctx->values[k];
    if (b.type == T_INTEGER && (b.i == 2 || b.i == 64)) return int(b.i);
    return 16;
}

void write_binary(W& w, const Value& v) {
    Span t = bytes_of(w, v);
    int base = binary_base();
    if (base == 2) {
        put(w, "2#{");
        for (size_t i = 0; i < t.n; i++) {
            char bits[8];
            for (int b = 0; b < 8; b++) bits[b] = (t.p[i] >> (7 - b)) & 1 ? '1' : '0';
            put(w, bits, 8);
        }
        put_ch(w, '}');
        return;
    }
    if (base == 64) {
        static const char k_b64[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        size_t len = (t.n + 2) / 3 * 4;
        bool split = len > 64;
        put(w, "64#{");
        if (split) put_ch(w, '\n');
        size_t col = 0;
        auto emit = [&](char c) {
            put_ch(w, c);
            if (split && ++col % 64 == 0) put_ch(w, '\n');
        };
        for (size_t i = 0; i < t.n; i += 3) {
            uint32_t n = uint32_t(t.p[i]) << 16;
            if (i + 1 < t.n) n |= uint32_t(t.p[i + 1]) << 8;
            if (i + 2 < t.n) n |= t.p[i + 2];
            emit(k_b64[(n >> 18) & 63]);
            emit(k_b64[(n >> 12) & 63]);
            emit(i + 1 < t.n ? k_b64[(n >> 6) & 63] : '=');
            emit(i + 2 < t.n ? k_b64[n & 63] : '=');
        }
        if (split && len % 64) put_ch(w, '\n');
        put_ch(w, '}');
        return;
    }
    put(w, "#{");
    if (t.n < 32) {
        for (size_t i = 0; i < t.n; i++) put_hex_byte(w, t.p[i]);
    } else {
        put_ch(w, '\n');
        for (size_t i = 0; i < t.n; i++) {
            put_hex_byte(w, t.p[i]);
            if ((i + 1) % 32 == 0 && i + 1 < t.n) put_ch(w, '\n');
        }
        put_ch(w, '\n');
    }
    put_ch(w, '}');
}

void write_bitset(W& w, const Value& v) {
    put(w, "make bitset! #{\n");
    const Series* s = v.ser.s;
    int32_t n = s && s->kind != SK_VALUES ? (s->tail < 32 ? s->tail : 32) : 0;
    for (int32_t i = 0; i < n; i++) put_hex_byte(w, s->bytes[i]);
    if (n == 32) put_ch(w, '\n');
    put_ch(w, '}');
}

void write_image(W& w, const Value& v) {
    const ImageBuffer* img = v.img.buf;
    if (!img) {
        put(w, "make image! []");
        return;
    }
    int64_t count = img->width > 0 && img->height > 0 ? int64_t(img->width) * img->height : 0;
    const uint8_t* px = img->pixels;
    if (!px) count = 0;
    putf(w, "make image! [%dx%d #{", img->width, img->height);
    bool alpha = false;
    for (int64_t i = 0; i < count; i++) {
        if (i % 10 == 0) put_ch(w, '\n');
        const uint8_t* p = px + i * 4;
        put_hex_byte(w, p[0]);
        put_hex_byte(w, p[1]);
        put_hex_byte(w, p[2]);
        if (p[3]) alpha = true;
    }
    put(w, "\n}");
    if (alpha) {
        put(w, " #{");
        for (int64_t i = 0; i < count; i++) {
            if (i % 10 == 0) put_ch(w, '\n');
            put_hex_byte(w, px[i * 4 + 3]);
        }
        put(w, "\n}");
    }
    put_ch(w, ']');
}

// ---- words, paths ---------------------------------------------------------

// A word or set-word written bare from < reads back only while no > follows
// anywhere later in the text (else it opens a tag); only <, <= and <> and
// names going on from those are safe. Such words, and any other whose bare
// form scans as something else, mold as #[word! "..."] and the like.
bool may_open_tag(const Value& v, const char* name, size_t n) {
    if (n == 0 || name[0] != '<') return false;
    if (n == 1) return v.type == T_SET_WORD;  // "<:"
    return name[1] != '=' && name[1] != '>';
}

// Whether the word, written bare with its marker, scans back as itself.
// Names of letters, digits and the usual punctuation always do; any other
// name is tried on the scanner.
bool plain_name(const char* name, size_t n) {
    bool plain = n && n <= 510 && ((name[0] | 32) >= 'a' && (name[0] | 32) <= 'z');
    for (size_t i = 1; plain && i < n; i++) {
        uint8_t c = uint8_t(name[i]);
        plain = ((c | 32) >= 'a' && (c | 32) <= 'z') || (c >= '0' && c <= '9') ||
                (c && std::strchr("-_?!*+=.~&|'>", c) != nullptr);
    }
    return plain;
}

bool word_reads_back(const Value& v, const char* name, size_t n) {
    if ((v.type == T_WORD || v.type == T_SET_WORD) && may_open_tag(v, name, n)) return false;
    if (plain_name(name, n)) return true;
    // Operator names (+ <= <> ...) read back as words of every kind but
    // refinements (the ones that could open a tag are caught above).
    if (v.type != T_REFINEMENT && n && std::strspn(name, "+-*=<>?!~&|") == n) return true;
    std::string text;
    if (v.type == T_GET_WORD) text += ':';
    else if (v.type == T_LIT_WORD) text += '\'';
    else if (v.type == T_REFINEMENT) text += '/';
    text.append(name, n);
    if (v.type == T_SET_WORD) text += ':';
    const char* p = text.data();
    const char* end = p + text.size();
    Value back = scan_value(p, end);
    return p == end && back.type == v.type && back.word.sym == v.word.sym;
}

void write_word(W& w, const Value& v, bool mold, bool alone = true) {
    const char* name = sym_name(v.word.sym);
    size_t n = sym_length(v.word.sym);
    if (mold && alone && !word_reads_back(v, name, n)) {
        put(w, "#[");
        put(w, type_id_name(v.type));
        put(w, " \"", 2);
        put_escaped(w, reinterpret_cast<const uint8_t*>(name), n, true);
        put(w, "\"]", 2);
        return;
    }
    if (mold) {
        if (v.type == T_GET_WORD) put_ch(w, ':');
        else if (v.type == T_LIT_WORD) put_ch(w, '\'');
        else if (v.type == T_REFINEMENT) put_ch(w, '/');
    }
    put(w, name, n);
    if (mold && v.type == T_SET_WORD) put_ch(w, ':');
}

// A path written bare from a head word such as < or <a opens a tag when a
// > follows anywhere later in the text, which a trial scan of the path
// alone cannot see.
bool path_may_open_tag(const Value& v, const Series* s, int32_t n) {
    if ((v.type != T_PATH && v.type != T_SET_PATH) || n < 1 || s->values[0].type != T_WORD) return false;
    const char* name = sym_name(s->values[0].word.sym);
    size_t len = sym_length(s->values[0].word.sym);
    return len && name[0] == '<' && (len == 1 || (name[1] != '=' && name[1] != '>'));
}

// Segments that always read back as written: plain words (got or quoted
// ones too) and integers, with a plain word first where no marker leads.
bool plain_path(const Value& v, const Series* s, int32_t n) {
    if (n < 2) return false;  // the slash rules for short paths are tried instead
    for (int32_t i = 0; i < n; i++) {
        const Value& seg = s->values[i];
        bool bare_head = i == 0 && (v.type == T_PATH || v.type == T_SET_PATH);
        if (seg.type == T_INTEGER && !bare_head) continue;
        if (seg.type != T_WORD && (bare_head || (seg.type != T_GET_WORD && seg.type != T_LIT_WORD))) return false;
        if (!plain_name(sym_name(seg.word.sym), sym_length(seg.word.sym))) return false;
    }
    return true;
}

// Whether `text` scans, whole, as a path of the same type and segments.
bool path_scans_back(const Value& v, const char* text, size_t len) {
    const char* p = text;
    const char* end = text + len;
    Value back = scan_value(p, end);
    if (p != end || back.type != v.type) return false;
    const Series* a = v.ser.s;
    const Series* b = back.ser.s;
    int32_t n = a && a->kind == SK_VALUES ? a->tail : 0;
    if (!b || b->tail != n) return false;
    for (int32_t i = 0; i < n; i++) {
        const Value& x = a->values[i];
        const Value& y = b->values[i];
        if (x.type != y.type) return false;
        if (x.type == T_INTEGER ? x.i != y.i : !is_word_type(x.type) || x.word.sym != y.word.sym) return false;
    }
    return true;
}

// Paths are written from their head, the same in both modes. Segments
// other than words and integers show as "?", so a path never recurses.
void write_path_bare(W& w, const Value& v) {
    const Series* s = v.ser.s;
    int32_t n = s && s->kind == SK_VALUES ? s->tail : 0;
    // In mold, one segment, or none behind a marker, takes a slash to scan
    // as a path; an empty set-path is :/: (a bare /: would be a word).
    bool slash = w.mold && (n == 1 || (n == 0 && v.type != T_PATH));
    // A set-path starting with anything but a plain word (a number, say)
    // takes a leading colon, which the scanner drops from a set-path.
    bool colon = v.type == T_GET_PATH || (slash && v.type == T_SET_PATH && n == 0);
    if (w.mold && v.type == T_SET_PATH && n > 0) {
        const Value& first = s->values[0];
        colon = first.type != T_WORD || !plain_name(sym_name(first.word.sym), sym_length(first.word.sym));
    }
    if (colon) put_ch(w, ':');
    else if (v.type == T_LIT_PATH) put_ch(w, '\'');
    // A last segment ending in a colon would make any path a set-path.
    if (w.mold && n > 1 && v.type != T_SET_PATH && is_word_type(s->values[n - 1].type)) {
        uint32_t last = s->values[n - 1].word.sym;
        size_t len = sym_length(last);
        slash = len && sym_name(last)[len - 1] == ':';
    }
    for (int32_t i = 0; i < n; i++) {
        if (i) put_ch(w, '/');
        const Value& seg = s->values[i];
        if (seg.type == T_INTEGER) put_int(w, seg.i);
        else if (is_word_type(seg.type)) write_word(w, seg, true, false);
        else put_ch(w, '?');
    }
    if (slash) put_ch(w, '/');
    if (v.type == T_SET_PATH) put_ch(w, ':');
}

// Takes back what was written from `start` on.
void cut_to(W& w, int32_t start) {
    series_changed(w.out, start);
    w.out->tail = start;
    w.out->bytes[start] = 0;
}

// mold of a path: the bare form when it scans back, else #[path! "..."]
// (and set-path!, get-path!, lit-path!) holding the bare text, which the
// scanner cuts at its slashes whatever the segments look like. A path no
// text can give back (a segment holding a slash, a string) stays bare.
void write_path(W& w, const Value& v) {
    const Series* s = v.ser.s;
    int32_t n = s && s->kind == SK_VALUES ? s->tail : 0;
    if (!w.mold || plain_path(v, s, n)) {
        write_path_bare(w, v);
        return;
    }
    int32_t start = w.out->tail;
    write_path_bare(w, v);
    std::string bare(reinterpret_cast<const char*>(w.out->bytes) + start, size_t(w.out->tail - start));
    if (!path_may_open_tag(v, s, n) && path_scans_back(v, bare.data(), bare.size())) return;
    cut_to(w, start);
    put(w, "#[");
    put(w, type_id_name(v.type));
    put(w, " \"", 2);
    put_escaped(w, reinterpret_cast<const uint8_t*>(bare.data()), bare.size(), true);
    put(w, "\"]", 2);
    const char* typed = reinterpret_cast<const char*>(w.out->bytes) + start;
    if (path_scans_back(v, typed, size_t(w.out->tail - start))) return;
    cut_to(w, start);
    put(w, bare.data(), bare.size());
}

// ---- blocks, objects, functions --------------------------------------------

// Where a block is met: its placement decides the leading line break.
enum Place { FIRST, LATER, BROKEN };

void write_value(W& w, const Value& v, Place place);

inline bool flagged(const Value& e) { return e.flags & VF_NEWLINE; }

// True when an element after the head's first, in [lo, hi), has a flag.
bool flag_in(const Series* s, int32_t lo, int32_t hi) {
    if (lo < 1) lo = 1;
    for (int32_t i = lo; i < hi; i++)
        if (flagged(s->values[i])) return true;
    return false;
}

// The elements from `from` to the tail at level L + 1; returns whether any
// of them (other than the head element) carries a line-break flag.
bool write_contents(W& w, const Series* s, int32_t from, int L) {
    AtLevel at(L + 1);
    bool seen = false;
    for (int32_t i = from; i < s->tail; i++) {
        const Value& e = s->values[i];
        if (i > from) {
            put_ch(w, ' ');
            if (flagged(e)) newline_at(w, L + 1);
        }
        if (i >= 1 && flagged(e)) seen = true;
        write_value(w, e, i > from ? LATER : FIRST);
    }
    return seen;
}

// The word < right before a closer would start a tag running to the next >.
bool is_lone_lt(const Value& e) {
    return e.type == T_WORD && sym_length(e.word.sym) == 1 && sym_name(e.word.sym)[0] == '<';
}

void mold_block(W& w, const Value& v, char open, char close, Place place) {
    put_ch(w, open);
    const Series* s = v.ser.s;
    if (!s || s->kind != SK_VALUES) {
        put_ch(w, close);
        return;
    }
    if (g_path.contains(s)) {  // the block holds itself: do not go round again
        put(w, "...");
        put_ch(w, close);
        return;
    }
    OnPath on(s);
    int L = g_level;
    int32_t from = v.index < 0 ? 0 : v.index;
    bool any = from < s->tail;
    if (any && (place == BROKEN || (place == LATER && flagged(s->values[from])))) {
        newline_at(w, L + 1);
        write_contents(w, s, from, L);
        newline_at(w, L);
        put_ch(w, close);
        return;
    }
    bool before_close = s->ends_with_newline || flag_in(s, 1, from < s->tail ? from : s->tail);
    if (write_contents(w, s, from, L)) before_close = true;
    if (before_close) newline_at(w, L);
    else if (any && is_lone_lt(s->values[s->tail - 1])) put_ch(w, ' ');
    put_ch(w, close);
}

// form: elements separated by blanks, nested blocks without brackets.
void form_block(W& w, const Value& v) {
    const Series* s = v.ser.s;
    if (!s || s->kind != SK_VALUES) return;
    if (g_path.contains(s)) {
        put(w, "...");
        return;
    }
    OnPath on(s);
    int32_t from = v.index < 0 ? 0 : v.index;
    for (int32_t i = from; i < s->tail; i++) {
        if (i > from) put_ch(w, ' ');
        const Value& e = s->values[i];
        if (e.type == T_BLOCK) {
            check_stack();
            form_block(w, e);
        } else {
            write_value(w, e, FIRST);
        }
    }
}

bool is_port_context(const Context* c) {
    int32_t i = context_find(c, sym::port_marker);
    return i >= 0 && is_logic_true(c->values[i]);
}

// The port markers are internal and never shown.
bool hidden_port_field(uint32_t canon) {
    static const uint32_t kind = intern("__kind"), sys = intern("__sys");
    return canon == sym::port_marker || canon == kind || canon == sys;
}

void write_object(W& w, const Value& v) {
    Context* c = v.obj.ctx;
    bool port = c && is_port_context(c);
    const char* opener = port ? "make port! [" : "make object! [";
    put(w, opener);
    if (!c) {
        put_ch(w, ']');
        return;
    }
    if (g_path.contains(c)) {
        put(w, "...]");
        return;
    }
    OnPath on(c);
    int L = g_level;
    {
        AtLevel at(L + 1);
        for (uint32_t i = 0; i < c->count; i++) {
            uint32_t name = c->syms[i];
            if (name == sym::self) continue;  // exactly "self": the object itself
            if (port && hidden_port_field(c->canons[i])) continue;
            newline_at(w, L + 1);
            put(w, sym_name(name), sym_length(name));
            put(w, ": ", 2);
            const Value& f = c->values[i];
            if (f.type == T_WORD) {  // a word field reads back as a lit-word
                if (w.mold) put_ch(w, '\'');
                put(w, sym_name(f.word.sym), sym_length(f.word.sym));
            } else {
                write_value(w, f, FIRST);
            }
        }
    }
    newline_at(w, L);
    put_ch(w, ']');
}

void write_function(W& w, const Value& v) {
    const FunctionRecord* r = v.fn.rec;
    if (!r) {
        put(w, "?function");
        return;
    }
    W m{w.out, true, w.all};  // argument block and body are molded in either mode
    put(w, "func ", 5);
    write_value(m, r->spec, FIRST);
    const Value& body = r->body;
    const Series* s = body.ser.s;
    if (body.type == T_BLOCK && s && s->kind == SK_VALUES) {
        // A body written over lines keeps its line layout.
        int32_t from = body.index < 0 ? 0 : body.index;
        bool broken = from < s->tail && (s->ends_with_newline || flag_in(s, 1, s->tail));
        check_stack();
        mold_block(m, body, '[', ']', broken ? BROKEN : FIRST);
    } else {
        write_value(m, body, FIRST);
    }
}

void write_error(W& w, const Value& v) {
    put(w, "make error! \"");
    if (const ErrorRecord* r = v.err.rec) {
        // The id and the argument texts, blank-separated.
        bool first = true;
        auto part = [&](const char* t) {
            if (!t) return;
            if (!first) put_ch(w, ' ');
            first = false;
            put_escaped(w, reinterpret_cast<const uint8_t*>(t), std::strlen(t), true);
        };
        part(r->id);
        for (const char* a : r->args) part(a);
    }
    put_ch(w, '"');
}

void write_datatype(W& w, const Value& v, bool mold) {
    const char* name = type_id_name(int(v.i));
    size_t n = std::strlen(name);
    if (!mold) {
        if (n && name[n - 1] == '!') n--;
        if (n > 63) n = 63;
    }
    put(w, name, n);
}

void write_value(W& w, const Value& v, Place place) {
    check_stack();
    bool mold = w.mold;
    switch (v.type) {
        // mold/all writes the forms that load as these values, not as words
        case T_NONE: put(w, w.all ? "#[none]" : "none"); break;
        case T_UNSET: put(w, "unset", 5); break;
        case T_LOGIC:
            if (w.all) put(w, v.i ? "#[true]" : "#[false]");
            else put(w, v.i ? "true" : "false");
            break;
        case T_INTEGER: put_int(w, v.i); break;
        case T_DECIMAL: write_decimal(w, v.d); break;
        case T_CHAR: {
            uint8_t c = uint8_t(v.i);
            if (!mold) {
                put_ch(w, char(c));
                break;
            }
            put(w, "#\"", 2);
            if (needs_escape(c, true)) put_escape(w, c);
            else put_ch(w, char(c));
            put_ch(w, '"');
            break;
        }
        case T_TUPLE: write_tuple(w, v); break;
        case T_PAIR:
            put_int(w, v.pair.x);
            put_ch(w, 'x');
            put_int(w, v.pair.y);
            break;
        case T_STRING:
            if (mold) {
                write_string(w, v);
            } else {
                Span t = bytes_of(w, v);
                put(w, t.p, t.n);
            }
            break;
        case T_FILE:
        case T_URL:
        case T_EMAIL:
        case T_ISSUE:
        case T_TAG: {
            Span t = bytes_of(w, v);
            if (mold) {
                write_text_literal(w, v.type, t);
                break;
            }
            if (v.type == T_TAG) put_ch(w, '<');
            put(w, t.p, t.n);
            if (v.type == T_TAG) put_ch(w, '>');
            break;
        }
        case T_BINARY: write_binary(w, v); break;
        case T_BLOCK:
            if (mold) mold_block(w, v, '[', ']', place);
            else form_block(w, v);
            break;
        case T_PAREN:
            if (mold) {
                mold_block(w, v, '(', ')', place);
            } else {
                put_ch(w, '(');
                form_block(w, v);
                put_ch(w, ')');
            }
            break;
        case T_WORD:
        case T_SET_WORD:
        case T_GET_WORD:
        case T_LIT_WORD:
        case T_REFINEMENT: write_word(w, v, mold); break;
        case T_PATH:
        case T_SET_PATH:
        case T_GET_PATH:
        case T_LIT_PATH: write_path(w, v); break;
        case T_OBJECT: write_object(w, v); break;
        case T_FUNCTION: write_function(w, v); break;
        case T_NATIVE: put(w, "?native"); break;
        case T_DATATYPE: write_datatype(w, v, mold); break;
        case T_ERROR: write_error(w, v); break;
        case T_TIME: write_time(w, v); break;
        case T_DATE: write_date(w, v); break;
        case T_MONEY: write_money(w, v.i); break;
        case T_IMAGE: write_image(w, v); break;
        case T_BITSET: write_bitset(w, v); break;
        case T_LIBRARY: put(w, "library"); break;
        case T_ROUTINE: put(w, "routine"); break;
        case T_STRUCT:
            mold_struct(w.out, v, mold);
            break;
        default: put_ch(w, '?'); break;  // op!, vector! and anything unknown
    }
}

}  // namespace

void mold_append(Series* out, const Value& v, bool mold, bool all) {
    if (!out || out->kind == SK_VALUES) return;
    Active active;
    W w{out, mold, mold && all};
    write_value(w, v, FIRST);
}

Value mold_value(const Value& v, bool mold, bool all) {
    Value s = make_series_value(T_STRING, series_new(SK_TEXT, 32));
    mold_append(s.ser.s, v, mold, all);
    return s;
}

const char* mold_text(const Value& v, bool mold) { return value_text(mold_value(v, mold)); }

static const char* form_for_error(const Value& v) { return mold_text(v, false); }
static const bool k_error_mold_installed = (g_error_mold = form_for_error, true);

}  // namespace tv
