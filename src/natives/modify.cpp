// Series modification: insert, append, change, remove, clear, copy, reverse,
// trim, split, uppercase, lowercase, collect/keep, and the layout natives.
//
// Every edit goes through the series primitives (open gap, remove), so the
// text kinds keep their NUL after the tail and a block's line-break flags
// move with their elements. Whatever is inserted is gathered first into a
// separate buffer: the source may be the target itself (insert s s), and a
// growing target may move its data.
#include <cctype>
#include <charconv>
#include <cstring>
#include <utility>

#include "core/native.h"
#include "core/context.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/series.h"
#include "core/symbol.h"
#include "eval/eval.h"
#include "natives/series_util.h"
#include "ports/ports.h"
#include "text/mold.h"

namespace tv {

// Most elements one insertion may add; larger requests fail as out of memory
// instead of looping or overflowing the 32-bit tail.
static constexpr int64_t MAX_INSERT = INT32_MAX / 2;

static inline bool is_text_or_binary(uint8_t t) { return is_string_type(t) || t == T_BINARY; }
static inline bool is_values_type(uint8_t t) { return t == T_BLOCK || t == T_PAREN; }

static inline int32_t clamp_pos(int64_t i, int32_t tail) {
    return int32_t(i < 0 ? 0 : i > tail ? tail : i);
}

static Value at(const Value& v, int64_t i) { return with_index(v, int32_t(i)); }

// ---- shared helpers --------------------------------------------------------

void append_form(Series* out, const Value& v) {
    if (is_string_type(v.type) && v.type != T_TAG) {
        const Series* s = v.ser.s;
        if (s && v.index < s->tail) series_append_bytes(out, s->bytes + v.index, size_t(s->tail - v.index));
    } else if (v.type == T_CHAR) {
        series_append_byte(out, uint8_t(v.i));
    } else {
        mold_append(out, v, false);
    }
}

void append_insert_text(Series* out, const Value& v) {
    if (v.type != T_BLOCK) return append_form(out, v);
    const Series* s = v.ser.s;
    for (int32_t i = v.index; s && i < s->tail; i++) append_form(out, s->values[i]);
}

void append_insert_bytes(Series* out, const Value& v) {
    switch (v.type) {
        case T_BINARY: case T_STRING: case T_FILE: case T_URL: case T_EMAIL: case T_TAG: {
            const Series* s = v.ser.s;
            if (s && v.index < s->tail) series_append_bytes(out, s->bytes + v.index, size_t(s->tail - v.index));
            break;
        }
        case T_CHAR:
            series_append_byte(out, uint8_t(v.i));
            break;
        default:
            mold_append(out, v, false);
    }
}

static Value copy_object(const Value& v) {
    Context* old = v.obj.ctx;
    if (!old) return v;
    Context* c = context_new(old->parent, old->count < 16 ? 16 : old->count);
    Value obj = make_object(c);
    for (uint32_t i = 0; i < old->count; i++) {
        // The copy's own self names the copy, not the original.
        bool self = old->canons[i] == sym::self && old->values[i].type == T_OBJECT && old->values[i].obj.ctx == old;
        context_add(c, old->syms[i], self ? obj : old->values[i]);
    }
    return obj;
}

Value copy_value(const Value& v, bool deep, int64_t limit) {
    if (v.type == T_OBJECT) return copy_object(v);
    if (!is_values_type(v.type) && !is_text_or_binary(v.type)) return v;
    const Series* s = v.ser.s;
    if (!s) return v;
    int64_t n = int64_t(s->tail) - v.index;
    if (n < 0) n = 0;
    if (limit >= 0 && limit < n) n = limit;
    int32_t from = v.index < 0 ? 0 : v.index;
    if (is_values_type(v.type)) {
        Series* c = series_new(SK_VALUES, int32_t(n));
        if (n) std::memcpy(c->values, s->values + from, sizeof(Value) * size_t(n));
        c->tail = int32_t(n);
        c->ends_with_newline = s->ends_with_newline;
        if (deep) {
            for (int32_t i = 0; i < c->tail; i++) {
                uint8_t flag = c->values[i].flags & VF_NEWLINE;
                c->values[i] = copy_value(c->values[i]);
                c->values[i].flags = uint8_t((c->values[i].flags & ~VF_NEWLINE) | flag);
            }
        }
        return make_series_value(v.type, c, 0);
    }
    Series* c = series_new(v.type == T_BINARY ? SK_BYTES : SK_TEXT, int32_t(n));
    series_append_bytes(c, s->bytes + from, size_t(n));
    return make_series_value(v.type, c, 0);
}

// The bytes an insertion puts into a byte series. A char or a text from
// another series is used where it lies; anything else is gathered first.
struct Bytes {
    const uint8_t* p;  // null with n > 0: the bytes are in buf
    int64_t n;
    uint8_t buf[24];   // a char, or a formed integer
};
enum BytesMode { AS_INSERT_TEXT, AS_FORM, AS_BINARY };

static Bytes bytes_of(const Value& v, const Series* target, BytesMode mode) {
    Bytes b{nullptr, 0, {}};
    if (v.type == T_CHAR) {
        b.buf[0] = uint8_t(v.i);
        b.n = 1;  // p stays null: insert_bytes points it at its own copy of buf
        return b;
    }
    if (v.type == T_INTEGER && mode != AS_BINARY) {  // formed without a scratch series
        char* end = std::to_chars(reinterpret_cast<char*>(b.buf), reinterpret_cast<char*>(b.buf) + sizeof b.buf, v.i).ptr;
        b.n = end - reinterpret_cast<char*>(b.buf);
        return b;
    }
    bool direct = mode == AS_BINARY ? (v.type == T_BINARY || (is_string_type(v.type) && v.type != T_ISSUE))
                                    : (is_string_type(v.type) && v.type != T_TAG);
    if (direct && v.ser.s && v.ser.s != target) {
        const Series* s = v.ser.s;
        if (v.index < s->tail) b.p = s->bytes + v.index, b.n = s->tail - v.index;
        return b;
    }
    Series* out = series_new(SK_TEXT, 32);
    if (mode == AS_INSERT_TEXT) append_insert_text(out, v);
    else if (mode == AS_FORM) append_form(out, v);
    else append_insert_bytes(out, v);
    b.p = out->bytes, b.n = out->tail;
    return b;
}

// Insert the bytes into s at pos, times copies; returns the position after
// the last inserted byte.
static int32_t insert_bytes(Series* s, int32_t pos, Bytes src, int64_t times) {
    if (src.p == nullptr && src.n > 0) src.p = src.buf;
    int64_t len = src.n;
    if (len == 0 || times <= 0) return pos;
    if (times > (MAX_INSERT - s->tail) / len) raise_no_memory();
    int64_t total = len * times;
    pos = series_open_gap(s, pos, total);
    for (int64_t k = 0; k < times; k++) std::memcpy(s->bytes + pos + k * len, src.p, size_t(len));
    return int32_t(pos + total);
}

// The elements a block insertion puts in: value's elements from its index
// (when spread), else value alone. The list never aliases the target.
struct ValueList {
    const Value* items;
    int32_t count;
};

static ValueList insert_list(const Value& value, bool spread, const Series* target, Value* one) {
    if (spread && value.type == T_BLOCK && value.ser.s) {
        const Series* s = value.ser.s;
        int32_t from = value.index < 0 ? 0 : value.index;
        int32_t n = s->tail > from ? s->tail - from : 0;
        if (s != target || n == 0) return {s->values + from, n};
        Value* snap = gc_new_array<Value>(size_t(n));
        std::memcpy(snap, s->values + from, sizeof(Value) * size_t(n));
        return {snap, n};
    }
    *one = value;
    return {one, 1};
}

// Insert the list at pos, times copies, every element without a line-break
// flag; returns the position after the last one.
static int32_t insert_values(Series* s, int32_t pos, ValueList list, int64_t times) {
    if (list.count == 0 || times <= 0) return pos;
    if (times > (MAX_INSERT - s->tail) / list.count) raise_no_memory();
    int64_t total = int64_t(list.count) * times;
    pos = series_open_gap(s, pos, total);
    Value* dst = s->values + pos;
    for (int64_t k = 0; k < times; k++)
        for (int32_t j = 0; j < list.count; j++) {
            copy_plain(*dst, list.items[j]);
            dst++;
        }
    return int32_t(pos + total);
}

// The /dup count: times to repeat, 1 without /dup or with a non-integer.
// Argument slots of insert and change (series value /part range /only
// /dup count), copy (value /part range /deep), remove and reverse
// (series /part range) and trim (series /head /tail /auto /lines /all
// /with str).
enum EditSlot { EDIT_PART = 2, EDIT_RANGE = 3, EDIT_ONLY = 4, EDIT_DUP = 5 };
enum PartSlot { PART = 1, PART_RANGE = 2, COPY_DEEP = 3 };
enum TrimSlot { TRIM_HEAD = 1, TRIM_TAIL, TRIM_AUTO, TRIM_LINES, TRIM_ALL, TRIM_WITH, TRIM_STR };

static int64_t dup_count(const Value* a, int ref_slot) {
    if (!ref_used(a, ref_slot) || a[ref_slot + 1].type != T_INTEGER) return 1;
    return a[ref_slot + 1].i;
}

// ---- insert, append, change ------------------------------------------------

static void n_insert(Value* r, Value* a, int count) {
    Value& target = a[0];
    const Value& value = a[1];
    // The common case, as append does it: one value at the tail of a block.
    if (target.type == T_BLOCK && target.ser.s && target.index >= target.ser.s->tail &&
        (value.type != T_BLOCK || ref_used(a, EDIT_ONLY)) && !ref_used(a, EDIT_DUP)) {
        Series* s = target.ser.s;
        int32_t p = s->tail;
        series_changed(s, p);
        if (p == s->capacity) series_ensure(s, int64_t(p) + 1);
        copy_plain(s->values[p], value);
        s->tail = p + 1;
        *r = at(target, p + 1);
        return;
    }
    if (is_port_object(target)) return port_series_action(PortAction::insert, r, a, count);
    bool only = ref_used(a, EDIT_ONLY);
    int64_t n = dup_count(a, EDIT_DUP);
    if (is_values_type(target.type) && target.ser.s) {
        Series* s = target.ser.s;
        int32_t p = clamp_pos(target.index, s->tail);
        Value one;
        *r = at(target, insert_values(s, p, insert_list(value, !only, s, &one), n));
    } else if (is_string_type(target.type) && target.ser.s) {
        Series* s = target.ser.s;
        int32_t p = clamp_pos(target.index, s->tail);
        *r = at(target, insert_bytes(s, p, bytes_of(value, s, AS_INSERT_TEXT), n));
    } else if (target.type == T_BINARY && target.ser.s) {
        Series* s = target.ser.s;
        int32_t p = clamp_pos(target.index, s->tail);
        insert_bytes(s, p, bytes_of(value, s, AS_BINARY), n);
        *r = at(target, p);
    } else {
        *r = target;
    }
}

static void n_append(Value* r, Value* a, int) {
    Value& target = a[0];
    const Value& value = a[1];
    *r = target;
    Series* s = target.ser.s;
    if (target.type == T_BLOCK && s) {
        Value one;
        insert_values(s, s->tail, insert_list(value, true, s, &one), 1);
    } else if (is_string_type(target.type) && s) {
        insert_bytes(s, s->tail, bytes_of(value, s, AS_FORM), 1);
    } else if (target.type == T_BINARY && s) {
        insert_bytes(s, s->tail, bytes_of(value, s, AS_BINARY), 1);
    }
}

static void n_change(Value* r, Value* a, int) {
    Value& target = a[0];
    const Value& value = a[1];
    int64_t k = ref_used(a, EDIT_PART) ? range_count(target, a[EDIT_RANGE]) : 1;
    bool only = ref_used(a, EDIT_ONLY);
    Series* s = target.ser.s;
    if ((is_string_type(target.type) || target.type == T_BINARY) && s) {
        // a binary changes like a string, taking bytes as insert gives them
        int32_t p = clamp_pos(target.index, s->tail);
        Bytes text = bytes_of(value, s, target.type == T_BINARY ? AS_BINARY : AS_INSERT_TEXT);
        series_remove(s, p, k);
        *r = at(target, insert_bytes(s, p, text, 1));
    } else if (is_values_type(target.type) && s) {
        int32_t p = clamp_pos(target.index, s->tail);
        int64_t n = dup_count(a, EDIT_DUP);
        if (n <= 0) {
            *r = at(target, p);
            return;
        }
        Value one;
        ValueList list = insert_list(value, !only, s, &one);
        // Each repetition removes k elements after what it inserted before,
        // so together they remove k * n of the original elements at p.
        int64_t removed = (k > 0 && n > INT64_MAX / k) ? INT64_MAX : k * n;
        series_remove(s, p, removed);
        *r = at(target, insert_values(s, p, list, n));
    } else {
        *r = target;
    }
}

// ---- remove, clear ---------------------------------------------------------

static bool removable(uint8_t t) { return t == T_BLOCK || t == T_BINARY || is_string_type(t); }

static void n_remove(Value* r, Value* a, int) {
    Value& target = a[0];
    *r = target;
    if (!removable(target.type) || !target.ser.s) return;
    int64_t count = ref_used(a, PART) ? range_count(target, a[PART_RANGE]) : 1;
    series_remove(target.ser.s, target.index, count);
}

static void n_clear(Value* r, Value* a, int) {
    Value& target = a[0];
    *r = target;
    if (!removable(target.type) || !target.ser.s) return;
    Series* s = target.ser.s;
    // A stale index past the tail has nothing after it to clear.
    if (target.index < s->tail) series_remove(s, target.index, s->tail - target.index);
}

// ---- copy, reverse ---------------------------------------------------------

static void n_copy(Value* r, Value* a, int count) {
    const Value& v = a[0];
    if (is_port_object(v)) return port_series_action(PortAction::copy, r, a, count);
    int64_t limit = ref_used(a, PART) ? range_count(v, a[PART_RANGE]) : -1;
    *r = copy_value(v, ref_used(a, COPY_DEEP), limit);
}

static void n_reverse(Value* r, Value* a, int) {
    const Value& v = a[0];
    *r = v;
    if (v.type == T_PAIR) {
        *r = make_pair(v.pair.y, v.pair.x);
        return;
    }
    if (!removable(v.type) || !v.ser.s) return;
    Series* s = v.ser.s;
    int64_t end = s->tail;
    if (ref_used(a, PART)) {
        const Value& range = a[PART_RANGE];
        if (range.type == T_INTEGER) end = int64_t(v.index) + range.i;
        else if (has_series(range.type) || range.type == T_IMAGE) end = range.index;
        if (end > s->tail) end = s->tail;
    }
    int64_t i = v.index, j = end - 1;
    if (i < j) series_changed(s, i);
    if (s->kind == SK_VALUES) {
        for (; i < j; i++, j--) {
            Value& x = s->values[i];
            Value& y = s->values[j];
            uint8_t fx = x.flags & VF_NEWLINE, fy = y.flags & VF_NEWLINE;
            Value t = x;
            x = y;
            y = t;
            x.flags = uint8_t((x.flags & ~VF_NEWLINE) | fx);
            y.flags = uint8_t((y.flags & ~VF_NEWLINE) | fy);
        }
    } else {
        for (; i < j; i++, j--) std::swap(s->bytes[i], s->bytes[j]);
    }
}

// ---- trim ------------------------------------------------------------------

static inline bool is_ws(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
static inline bool is_blank(uint8_t c) { return c == ' ' || c == '\t'; }

static void trim_auto(Series* out, const uint8_t* p, int32_t n) {
    // Drop leading blank lines (only spaces, tabs and CRs before a line feed).
    int32_t start = 0;
    for (int32_t i = 0; i < n; i++) {
        if (p[i] == '\n') start = i + 1;
        else if (!is_blank(p[i]) && p[i] != '\r') break;
    }
    int32_t indent = 0;
    while (start + indent < n && is_blank(p[start + indent])) indent++;
    bool line_start = true;
    int32_t dropped = 0;
    for (int32_t i = start; i < n; i++) {
        uint8_t c = p[i];
        if (line_start && dropped < indent && is_blank(c)) {
            dropped++;
            continue;
        }
        line_start = false;
        series_append_byte(out, c);
        if (c == '\n') line_start = true, dropped = 0;
    }
}

static void trim_lines(Series* out, const uint8_t* p, int32_t n) {
    bool pending = false;
    for (int32_t i = 0; i < n; i++) {
        if (is_ws(p[i])) {
            pending = out->tail > 0;
            continue;
        }
        if (pending) series_append_byte(out, ' ');
        pending = false;
        series_append_byte(out, p[i]);
    }
}

static void n_trim(Value* r, Value* a, int) {
    const Value& v = a[0];
    if (v.type != T_STRING || !v.ser.s) {
        *r = v;
        return;
    }
    bool head = ref_used(a, TRIM_HEAD), tail = ref_used(a, TRIM_TAIL), autom = ref_used(a, TRIM_AUTO),
         lines = ref_used(a, TRIM_LINES), all = ref_used(a, TRIM_ALL), with = ref_used(a, TRIM_WITH);
    const Series* s = v.ser.s;
    int32_t from = clamp_pos(v.index, s->tail);
    const uint8_t* p = s->bytes + from;
    int32_t n = s->tail - from;
    Series* out = series_new(SK_TEXT, n + 1);
    if (all || with) {
        bool drop[256] = {};
        drop[uint8_t(' ')] = drop[uint8_t('\t')] = drop[uint8_t('\r')] = drop[uint8_t('\n')] = true;
        const Value& w = a[TRIM_STR];
        if (with && w.type == T_CHAR) {
            drop[uint8_t(w.i)] = true;
        } else if (with && is_string_type(w.type) && w.ser.s) {
            for (int32_t i = w.index; i < w.ser.s->tail; i++) drop[w.ser.s->bytes[i]] = true;
        }
        for (int32_t i = 0; i < n; i++)
            if (!drop[p[i]]) series_append_byte(out, p[i]);
    } else if (autom) {
        trim_auto(out, p, n);
    } else if (lines) {
        trim_lines(out, p, n);
    } else {
        if (!head && !tail) head = tail = true;
        int32_t b = 0, e = n;
        if (head)
            while (b < e && is_ws(p[b])) b++;
        if (tail)
            while (e > b && is_ws(p[e - 1])) e--;
        series_append_bytes(out, p + b, size_t(e - b));
    }
    *r = make_series_value(T_STRING, out, 0);
}

// ---- split, case conversion ------------------------------------------------

static void n_split(Value* r, Value* a, int) {
    const Value& v = a[0];
    const Value& d = a[1];
    Value out = make_block();
    *r = out;
    if (v.type != T_STRING || !v.ser.s) return;
    uint8_t delim = ' ';
    if (d.type == T_CHAR) delim = uint8_t(d.i);
    else if (is_string_type(d.type) && d.ser.s && d.index < d.ser.s->tail) delim = d.ser.s->bytes[d.index];
    const Series* s = v.ser.s;
    int32_t start = clamp_pos(v.index, s->tail);
    for (int32_t i = start;; i++) {
        if (i == s->tail || s->bytes[i] == delim) {
            series_append_value(out.ser.s,
                                make_string_n(reinterpret_cast<const char*>(s->bytes + start), size_t(i - start)));
            if (i == s->tail) break;
            start = i + 1;
        }
    }
}

static void convert_case(Value* r, Value* a, int (*conv)(int)) {
    const Value& v = a[0];
    if (v.type == T_CHAR) {
        *r = make_char(uint8_t(conv(uint8_t(v.i))));
        return;
    }
    if (v.type != T_STRING || !v.ser.s) {
        *r = v;
        return;
    }
    Value c = copy_value(v);
    Series* s = c.ser.s;
    int64_t n = s->tail;
    if (ref_used(a, 1)) {
        const Value& range = a[2];
        if (range.type == T_INTEGER) n = range.i;
        else if (has_series(range.type) || range.type == T_IMAGE) n = int64_t(positional_tail(range)) - range.index;
        if (n < 0) n = 0;
        if (n > s->tail) n = s->tail;
    }
    series_changed(s, 0);
    for (int64_t i = 0; i < n; i++) s->bytes[i] = uint8_t(conv(s->bytes[i]));
    *r = c;
}

static int to_upper(int c) { return std::toupper(c); }
static int to_lower(int c) { return std::tolower(c); }
static void n_uppercase(Value* r, Value* a, int) { convert_case(r, a, to_upper); }
static void n_lowercase(Value* r, Value* a, int) { convert_case(r, a, to_lower); }

// ---- collect and keep ------------------------------------------------------

// The block `keep` appends to while a `collect` body runs (static data, so
// the collector sees it).
static Value g_collect_target;
static bool g_collecting = false;

static void n_collect(Value* r, Value* a, int) {
    Value saved = g_collect_target;
    bool saved_flag = g_collecting;
    // Put the outer target back however the body ends, so a failed inner
    // collect cannot divert the outer one's keeps.
    struct Restore {
        Value& target;
        bool& flag;
        Value saved;
        bool saved_flag;
        ~Restore() { target = saved, flag = saved_flag; }
    } restore{g_collect_target, g_collecting, saved, saved_flag};
    Value out = make_block();
    g_collect_target = out;
    g_collecting = true;
    if (a[0].type == T_BLOCK || a[0].type == T_PAREN) do_block(a[0]);
    *r = out;
}

static void n_keep(Value* r, Value* a, int) {
    if (g_collecting && g_collect_target.type == T_BLOCK)
        series_append_value(g_collect_target.ser.s, copy_value(a[0]));
    *r = a[0];
}

// ---- layout natives --------------------------------------------------------

static void n_first_arg(Value* r, Value* a, int) { *r = a[0]; }
static void n_false(Value* r, Value*, int) { *r = make_logic(false); }

static const NativeImpl modify_natives[] = {
    {"insert", n_insert},       {"append", n_append},       {"change", n_change},
    {"remove", n_remove},       {"clear", n_clear},         {"copy", n_copy},
    {"reverse", n_reverse},     {"trim", n_trim},           {"split", n_split},
    {"uppercase", n_uppercase}, {"lowercase", n_lowercase}, {"collect", n_collect},
    {"keep", n_keep},           {"entab", n_first_arg},     {"detab", n_first_arg},
    {"new-line", n_first_arg},  {"new-line?", n_false},
};
TV_REGISTER_NATIVES(modify_natives);

}  // namespace tv
