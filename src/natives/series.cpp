// Series access: moving positions (head, tail, next, back, skip, at),
// position queries, length?, the ordinals, pick and poke.
//
// Positions are 0-based inside a value and 1-based at the script level. A
// value's index may lie past its tail when the series was shortened through
// another value; every reader here checks it against the tail, so a stale
// index reads as "nothing there" rather than past the data.
#include <cstring>

#include "core/native.h"
#include "core/calendar.h"
#include "core/context.h"
#include "core/error.h"
#include "core/series.h"
#include "core/symbol.h"
#include "eval/function.h"
#include "graphics/image.h"
#include "natives/series_util.h"
#include "ports/ports.h"

namespace tv {

// Reads and moves positions in series, images, tuples, pairs, dates, times, objects and functions,
// and writes single elements through poke, all registered as natives in the table at the end.
// Positional readers check or clamp an index against positional_tail, which counts pixels for an
// image and cells or bytes for a series, so an index left past a shortened tail yields none or the
// tail rather than reading past the data. Script-level 1-based arguments go through pick_index or
// offset_arg before element_at or pixel_at see a 0-based absolute position. Ports are handed to
// port_series_action for first, length? and pick. Writes to blocks and text are reported through
// series_cell_changing or series_changed before the bytes or cells change, which drops any search
// index built over the series.
int32_t positional_tail(const Value& v) {
    if (v.type == T_IMAGE) {
        const ImageBuffer* b = v.img.buf;
        return b ? b->width * b->height : 0;
    }
    return v.ser.s ? v.ser.s->tail : 0;
}

// How many elements a range argument spans from target's position, never below 0. A number counts
// as itself: a decimal truncates, NaN gives 0, and magnitudes past 2e18 give INT64_MAX or 0. A
// series or image over the same data as target counts the gap between the two indexes, so target
// at 2 and range at 5 gives 3. Any other series counts from its own index to its tail.
int64_t range_count(const Value& target, const Value& range) {
    int64_t n = 0;
    switch (range.type) {
        case T_INTEGER: case T_CHAR: case T_LOGIC:
            n = range.i;
            break;
        case T_DECIMAL:
            n = range.d != range.d ? 0
                : (range.d >= 2e18 || range.d <= -2e18) ? (range.d > 0 ? INT64_MAX : 0) : int64_t(range.d);
            break;
        default:
            if (is_positional(range.type) || has_series(range.type)) {
                bool same = range.type == T_IMAGE ? (target.type == T_IMAGE && range.img.buf == target.img.buf)
                                                  : (has_series(target.type) && range.ser.s == target.ser.s);
                n = same ? int64_t(range.index) - target.index : int64_t(positional_tail(range)) - range.index;
            }
    }
    return n < 0 ? 0 : n;
}

// ---- element readers -------------------------------------------------------

static Value pixel_at(const Value& img, int64_t pos) {
    const ImageBuffer* b = img.img.buf;
    if (!b || pos < 0 || pos >= int64_t(b->width) * b->height) return make_none();
    // Pixels are four bytes each, so position 3 reads bytes 12 to 15 as a 4-part tuple.
    const uint8_t* p = b->pixels + pos * 4;
    uint8_t c[4] = {p[0], p[1], p[2], p[3]};
    return make_tuple_n(c, 4);
}

// The element at absolute position pos of a text, binary, block or paren
// value; none outside 0..tail.
static Value element_at(const Value& v, int64_t pos) {
    const Series* s = v.ser.s;
    if (!s || pos < 0 || pos >= s->tail) return make_none();
    if (v.type == T_BINARY) return make_integer(s->bytes[pos]);
    if (is_string_type(v.type)) return make_char(s->bytes[pos]);
    Value e = s->values[pos];
    // The copy handed out loses the cell's newline flag, so it carries no line break from its
    // place in the block.
    e.flags &= uint8_t(~VF_NEWLINE);
    return e;
}

static bool is_element_series(uint8_t t) {
    return is_string_type(t) || t == T_BINARY || t == T_BLOCK || t == T_PAREN;
}

// The block starts with a self word bound to the context, then every other word in context order,
// each bound to c. Self's own slot is skipped, so self appears only once, first.
static Value object_words(const Value& obj) {
    Context* c = obj.obj.ctx;
    Value out = make_block(int(c ? c->count : 0) + 1);
    Value self = make_word_sym(T_WORD, sym::self);
    self.word.binding = c;
    series_append_value(out.ser.s, self);
    for (uint32_t i = 0; c && i < c->count; i++) {
        if (c->syms[i] == sym::self) continue;
        Value w = make_word_sym(T_WORD, c->syms[i]);
        w.word.binding = c;
        series_append_value(out.ser.s, w);
    }
    return out;
}

// The object itself stands first, in the place of self's value, followed by the value of each
// other slot in context order.
static Value object_values(const Value& obj) {
    Context* c = obj.obj.ctx;
    Value out = make_block(int(c ? c->count : 0) + 1);
    series_append_value(out.ser.s, obj);
    for (uint32_t i = 0; c && i < c->count; i++)
        if (c->syms[i] != sym::self) series_append_value(out.ser.s, c->values[i]);
    return out;
}

// Set-word and value pairs for every slot but self, hence room for count * 2 + 1 cells.
static Value object_body(const Value& obj) {
    Context* c = obj.obj.ctx;
    Value out = make_block(int(c ? c->count * 2 : 0) + 1);
    for (uint32_t i = 0; c && i < c->count; i++) {
        if (c->syms[i] == sym::self) continue;
        series_append_value(out.ser.s, make_word_sym(T_SET_WORD, c->syms[i]));
        series_append_value(out.ser.s, c->values[i]);
    }
    return out;
}

// Hours, minutes and seconds, with the nanoseconds as a fraction of the seconds: 3725 seconds and
// 500000000 nanoseconds give 1, 2 and 5.5.
static Value time_part(const Value& v, int o) {
    int64_t s = v.time.secs;
    switch (o) {
        case 0: return make_integer(s / 3600);
        case 1: return make_integer((s % 3600) / 60);
        case 2: return make_decimal(double(s % 60) + v.time.nanos / 1e9);
    }
    return make_none();
}

// Year, month and day come from the day count through civil_from_days; offsets past 2 give none.
static Value date_part(const Value& v, int o) {
    if (o > 2) return make_none();
    int64_t y, m, d;
    civil_from_days(v.date.day, &y, &m, &d);
    return make_integer(o == 0 ? y : o == 1 ? m : d);
}

// The ordinal at offset o (0 = first ... 9 = tenth), past-end rule aside.
static Value ordinal(const Value& v, int o) {
    switch (v.type) {
        case T_TUPLE:
            return o < tuple_count(v) ? make_integer(v.bytes[o]) : make_none();
        case T_PAIR:
            return o == 0 ? make_integer(v.pair.x) : o == 1 ? make_integer(v.pair.y) : make_none();
        case T_TIME:
            return time_part(v, o);
        case T_DATE:
            return date_part(v, o);
        case T_IMAGE:
            return pixel_at(v, int64_t(v.index) + o);
        case T_OBJECT:
            if (o == 0) return object_words(v);
            if (o == 1) return object_values(v);
            if (o == 2) return object_body(v);
            return make_none();
        // A function answers its spec first, while a native or routine answers itself; then come
        // body and spec.
        case T_FUNCTION: case T_NATIVE: case T_ROUTINE: {
            const FunctionRecord* r = v.fn.rec;
            if (!r) return make_none();
            if (o == 0) return v.type == T_FUNCTION ? r->spec : v;
            if (o == 1) return r->body;
            if (o == 2) return r->spec;
            return make_none();
        }
        case T_STRUCT:
            if (o == 0) return v;
            return struct_ordinal(v, o);
        default:
            if (is_element_series(v.type)) return element_at(v, int64_t(v.index) + o);
            return o == 0 ? v : make_none();
    }
}

static void do_first(Value* r, Value* a, int count) {
    const Value& v = a[0];
    if (is_port_object(v)) return port_series_action(PortAction::first, r, a, count);
    // Only first raises past-end on an empty or exhausted series; the other ordinals answer none
    // there through element_at.
    if (is_element_series(v.type) && (!v.ser.s || v.index >= v.ser.s->tail)) raise_error("past-end");
    *r = ordinal(v, 0);
}

template <int O>
static void n_ordinal(Value* r, Value* a, int) { *r = ordinal(a[0], O); }

static void n_last(Value* r, Value* a, int) {
    const Value& v = a[0];
    // The last element is always at tail - 1, whatever the index; the index only decides whether
    // anything is left to read.
    if (is_element_series(v.type)) {
        const Series* s = v.ser.s;
        *r = (s && v.index < s->tail) ? element_at(v, s->tail - 1) : make_none();
    } else if (v.type == T_TUPLE) {
        *r = make_integer(v.bytes[tuple_count(v) > 0 ? tuple_count(v) - 1 : 0]);
    } else {
        *r = make_none();
    }
}

static void n_length(Value* r, Value* a, int count) {
    const Value& v = a[0];
    if (is_port_object(v)) return port_series_action(PortAction::length, r, a, count);
    // Series count the cells left after the index, but an image counts every pixel, whatever its
    // index.
    if (is_element_series(v.type)) *r = make_integer(int64_t(positional_tail(v)) - v.index);
    else if (v.type == T_TUPLE) *r = make_integer(tuple_count(v));
    else if (v.type == T_OBJECT) *r = make_integer(v.obj.ctx ? v.obj.ctx->count : 0);
    else if (v.type == T_FUNCTION || v.type == T_NATIVE) *r = make_integer(2);
    else if (v.type == T_IMAGE) *r = make_integer(positional_tail(v));
    else *r = make_integer(1);
}

// ---- navigation ------------------------------------------------------------

static Value at_index(const Value& v, int64_t i) {
    int64_t t = positional_tail(v);
    // i is clamped into 0..tail before it is narrowed to 32 bits, so moving past either end lands
    // on the head or the tail.
    return with_index(v, int32_t(i < 0 ? 0 : i > t ? t : i));
}

// skip and at read the low 32 bits of an integer payload; a decimal offset
// counts by its whole part and a pair by its x.
static int32_t offset_arg(const Value& o) {
    switch (o.type) {
        case T_INTEGER: case T_CHAR: case T_LOGIC: case T_MONEY:
            // Going through uint32_t keeps only the low 32 bits, so 4294967297 skips by 1.
            return int32_t(uint32_t(uint64_t(o.i)));
        case T_DECIMAL:
            if (o.d != o.d) return 0;
            // Decimals stop at the 32-bit limits instead of overflowing the cast.
            return o.d >= 2147483647.0 ? INT32_MAX : o.d <= -2147483648.0 ? INT32_MIN : int32_t(o.d);
        case T_PAIR:
            return int32_t(uint32_t(uint64_t(o.pair.x)));
    }
    return 0;
}

static void n_head(Value* r, Value* a, int) { *r = is_positional(a[0].type) ? at_index(a[0], 0) : a[0]; }
static void n_tail(Value* r, Value* a, int) {
    *r = is_positional(a[0].type) ? at_index(a[0], positional_tail(a[0])) : a[0];
}
static void n_next(Value* r, Value* a, int) {
    *r = is_positional(a[0].type) ? at_index(a[0], int64_t(a[0].index) + 1) : a[0];
}
static void n_back(Value* r, Value* a, int) {
    const Value& v = a[0];
    if (!is_positional(v.type)) {
        *r = v;
        return;
    }
    *r = v;
    // back stops at the head: an index of 0 stays 0.
    if (r->index > 0) r->index--;
}
static void n_skip(Value* r, Value* a, int) {
    *r = is_positional(a[0].type) ? at_index(a[0], int64_t(a[0].index) + offset_arg(a[1])) : a[0];
}
static void n_at(Value* r, Value* a, int) {
    *r = is_positional(a[0].type) ? at_index(a[0], int64_t(offset_arg(a[1])) - 1) : a[0];
}

static void n_index_q(Value* r, Value* a, int) {
    *r = make_integer(is_positional(a[0].type) ? int64_t(a[0].index) + 1 : 1);
}
static void n_head_q(Value* r, Value* a, int) { *r = make_logic(is_positional(a[0].type) && a[0].index == 0); }
static void n_tail_q(Value* r, Value* a, int) {
    *r = make_logic(!is_positional(a[0].type) || a[0].index >= positional_tail(a[0]));
}
static void n_empty_q(Value* r, Value* a, int) {
    *r = make_logic(is_positional(a[0].type) ? positional_tail(a[0]) == 0 : a[0].type == T_NONE);
}

// ---- pick and poke ---------------------------------------------------------

// A 1-based index: integers in full, true as 1 and false as 2, a decimal by
// its whole part. ok is false for anything else.
static int64_t pick_index(const Value& i, bool* ok) {
    *ok = true;
    switch (i.type) {
        case T_INTEGER: return i.i;
        case T_LOGIC: return i.i ? 1 : 2;
        case T_DECIMAL:
            if (!(i.d > -9e18 && i.d < 9e18)) return 0;  // NaN too
            return int64_t(i.d);
    }
    *ok = false;
    return 0;
}

static Value pick_value(const Value& v, const Value& iv) {
    // An object is picked by word, looked up by its canon in the context. Other values take a
    // 1-based index, and zero, negatives and unusable index types give none.
    if (v.type == T_OBJECT) {
        if (!is_word_type(iv.type) || !v.obj.ctx) return make_none();
        int32_t slot = context_find(v.obj.ctx, iv.word.canon);
        return slot < 0 ? make_none() : v.obj.ctx->values[slot];
    }
    bool ok;
    int64_t i = pick_index(iv, &ok);
    if (!ok || i <= 0) return make_none();
    switch (v.type) {
        case T_TUPLE:
            return i <= tuple_count(v) ? make_integer(v.bytes[i - 1]) : make_none();
        case T_PAIR:
            return i == 1 ? make_integer(v.pair.x) : i == 2 ? make_integer(v.pair.y) : make_none();
        case T_TIME:
            return i <= 3 ? time_part(v, int(i - 1)) : make_none();
        case T_DATE:
            return i <= 3 ? date_part(v, int(i - 1)) : make_none();
        case T_IMAGE:
            return pixel_at(v, i - 1);
        default:
            if (is_element_series(v.type)) {
                // Indexes past 32 bits give none before they are added to the series index.
                if (i > int64_t(INT32_MAX)) return make_none();
                return element_at(v, int64_t(v.index) + i - 1);
            }
            return make_none();
    }
}

static void n_pick(Value* r, Value* a, int count) {
    if (is_port_object(a[0])) return port_series_action(PortAction::pick, r, a, count);
    *r = pick_value(a[0], a[1]);
}

// poke answers the data written, or none when the index is out of range or the data cannot be
// stored in the target.
static void n_poke(Value* r, Value* a, int) {
    Value& v = a[0];
    const Value& data = a[2];
    bool ok;
    int64_t i = pick_index(a[1], &ok);
    *r = make_none();
    if (is_element_series(v.type) || v.type == T_IMAGE) {
        if (!ok || i <= 0) return;
    }
    if (v.type == T_BLOCK || v.type == T_PAREN) {
        Series* s = v.ser.s;
        // The slot must lie in the part after the index: with index 2 and tail 5, i may run from 1
        // to 3.
        if (!s || i > int64_t(s->tail) - v.index) return;
        // The change is reported with its position and the incoming data before the cell is
        // overwritten.
        series_cell_changing(s, v.index + i - 1, data);
        Value& slot = s->values[v.index + i - 1];
        // The slot keeps its own newline flag and drops the data's, so the block's layout stays
        // where it was.
        uint8_t keep = slot.flags & VF_NEWLINE;
        slot = data;
        slot.flags = uint8_t((slot.flags & ~VF_NEWLINE) | keep);
        *r = data;
    } else if (is_string_type(v.type) || v.type == T_BINARY) {
        // Bytes are stored from a char's code or an integer's low byte.
        Series* s = v.ser.s;
        if (!s || i > int64_t(s->tail) - v.index) return;
        if (data.type != T_CHAR && data.type != T_INTEGER) return;
        series_changed(s, v.index + i - 1);
        // Only the low byte of the char code or integer is kept: 300 stores 44.
        s->bytes[v.index + i - 1] = uint8_t(data.i);
        *r = data;
    } else if (v.type == T_IMAGE) {
        ImageBuffer* b = v.img.buf;
        // Image positions count from the first pixel, not from the value's index as blocks and
        // text do.
        if (!b || i > int64_t(b->width) * b->height) return;
        uint8_t* p = b->pixels + (i - 1) * 4;
        if (data.type == T_TUPLE) {
            p[0] = data.bytes[0], p[1] = data.bytes[1], p[2] = data.bytes[2];
            // A 3-part tuple leaves alpha at 0; an integer writes the same byte to all three color
            // channels, also with alpha 0.
            p[3] = tuple_count(data) >= 4 ? data.bytes[3] : 0;
        } else if (data.type == T_INTEGER) {
            p[0] = p[1] = p[2] = uint8_t(data.i);
            p[3] = 0;
        } else {
            return;
        }
        *r = data;
    } else if (v.type == T_PAIR || v.type == T_TUPLE || v.type == T_TIME || v.type == T_DATE) {
        *r = pick_value(v, a[1]);
    }
}

// Each script name maps to its handler; second through tenth share one template with the offset
// fixed at compile time.
static const NativeImpl series_natives[] = {
    {"first", do_first},          {"second", n_ordinal<1>},  {"third", n_ordinal<2>},
    {"fourth", n_ordinal<3>},     {"fifth", n_ordinal<4>},   {"sixth", n_ordinal<5>},
    {"seventh", n_ordinal<6>},    {"eighth", n_ordinal<7>},  {"ninth", n_ordinal<8>},
    {"tenth", n_ordinal<9>},      {"last", n_last},          {"length?", n_length},
    {"pick", n_pick},             {"poke", n_poke},          {"head", n_head},
    {"tail", n_tail},             {"next", n_next},          {"back", n_back},
    {"skip", n_skip},             {"at", n_at},              {"index?", n_index_q},
    {"head?", n_head_q},          {"tail?", n_tail_q},       {"empty?", n_empty_q},
};
TV_REGISTER_NATIVES(series_natives);

}  // namespace tv
