// `make`: new values from a datatype and a spec, or from an example value
// (an object to clone, a series whose type and capacity the new one takes).
//
// The evaluator gathers make's arguments itself (function! takes two or
// three more values, routine! three, struct! one or two), so the native
// sees a plain array and a count. Unsupported targets give the datatype
// back: conversions between types are `to`'s job.
#include <cmath>
#include <cstring>
#include <string>

#include "core/native.h"
#include "core/calendar.h"
#include "core/context.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/series.h"
#include "core/symbol.h"
#include "eval/eval.h"
#include "eval/function.h"
#include "graphics/image.h"
#include "natives/convert.h"
#include "text/mold.h"

namespace tv {

namespace {

constexpr double TWO_63 = 9223372036854775808.0;
constexpr int64_t NANOS = 1000000000;
// A series capacity taken from a script is only a hint; past this it is
// ignored rather than reserved.
constexpr int64_t MAX_CAPACITY_HINT = int64_t(1) << 20;
// Largest image make will allocate (pixels, and pixels per side).
constexpr int64_t MAX_IMAGE_PIXELS = int64_t(1) << 25;
constexpr int64_t MAX_IMAGE_SIDE = int64_t(1) << 20;

int64_t saturate(double d) {
    if (d != d) return 0;
    if (d >= TWO_63) return INT64_MAX;
    if (d < -TWO_63) return INT64_MIN;
    return int64_t(d);
}

const Value* block_elems(const Value& b, int32_t* n) {
    Series* s = b.ser.s;
    if (!is_block_like(b.type) || !s || s->kind != SK_VALUES) {
        *n = 0;
        return nullptr;
    }
    int32_t i = b.index < 0 ? 0 : b.index;
    *n = i < s->tail ? s->tail - i : 0;
    return s->values + i;
}

// Bytes of a byte series from its index (text of a string, data of a
// binary); an empty span still points somewhere, for memcpy's sake.
void byte_span(const Value& v, const uint8_t** p, size_t* n) {
    Series* s = v.ser.s;
    *p = reinterpret_cast<const uint8_t*>("");
    *n = 0;
    if (!s || s->kind == SK_VALUES) return;
    int32_t i = v.index < 0 ? 0 : v.index;
    if (i >= s->tail) return;
    *p = s->bytes + i;
    *n = size_t(s->tail - i);
}

int64_t capacity_hint(const Value& spec, int64_t least) {
    int64_t n = spec.type == T_INTEGER ? spec.i : 0;
    if (n > MAX_CAPACITY_HINT) n = MAX_CAPACITY_HINT;
    return n < least ? least : n;
}

Value word_from(uint8_t type, const Value& spec) {
    if (is_word_type(spec.type)) return make_word_sym(type, spec.word.sym);
    if (spec.type == T_STRING) {
        const uint8_t* p;
        size_t n;
        byte_span(spec, &p, &n);
        return make_word_sym(type, intern(std::string_view(reinterpret_cast<const char*>(p), n)));
    }
    Value text = mold_value(spec, false);
    return make_word_sym(type, intern(std::string_view(value_text(text), size_t(series_len(text)))));
}

Value string_of_bytes(uint8_t type, const uint8_t* p, size_t n) {
    Value v = make_string_n(reinterpret_cast<const char*>(p), n);
    v.type = type;
    return v;
}

// New text of a spec: a string's (or binary's) bytes from its index, else
// the formed text.
Value text_of(uint8_t type, const Value& spec) {
    if (spec.type == T_STRING || spec.type == T_BINARY) {
        const uint8_t* p;
        size_t n;
        byte_span(spec, &p, &n);
        return string_of_bytes(type, p, n);
    }
    Value v = mold_value(spec, false);
    v.type = type;
    return v;
}

// ---- time! and date! ---------------------------------------------------------

// Times keep their nanoseconds with the sign of the whole (-1.5 seconds is
// -1 s and -500000000 ns), as every other producer of times does.
Value time_of_nanos(__int128 total) {
    return make_time(int64_t(total / NANOS), int32_t(total % NANOS));
}

Value time_from_block(const Value& b) {
    int32_t n;
    const Value* e = block_elems(b, &n);
    if (b.type != T_BLOCK || n < 3) return make_time(0, 0);
    __int128 secs = __int128(number_as_integer(e[0])) * 3600 + __int128(number_as_integer(e[1])) * 60 +
                    number_as_integer(e[2]);
    __int128 total = secs * NANOS;
    if (n >= 4) {
        // A fourth element adds a fraction of a second: a decimal counts in
        // seconds (rounded to the nearest nanosecond), an integer or char
        // in nanoseconds.
        const Value& f = e[3];
        if (f.type == T_DECIMAL) total += saturate(std::round(f.d * 1e9));
        else if (f.type == T_INTEGER || f.type == T_CHAR) total += number_as_integer(f);
    }
    return time_of_nanos(total);
}

[[noreturn]] void not_a_date() { raise_error("invalid-arg", "date"); }

}  // namespace

int64_t number_as_integer(const Value& v) {
    switch (v.type) {
        case T_INTEGER: return v.i;
        case T_DECIMAL: return saturate(std::round(v.d));  // halves away from zero
        case T_CHAR: return int64_t(uint8_t(v.i));
        default: return 0;
    }
}

Value date_from_block(const Value& b) {
    int32_t n;
    const Value* e = block_elems(b, &n);
    if (n < 3 || n > 5) not_a_date();
    int64_t first = number_as_integer(e[0]), month = number_as_integer(e[1]), third = number_as_integer(e[2]);
    if (month < 1 || month > 12) not_a_date();
    int64_t year = first > 99 ? first : third;
    int64_t day = first > 99 ? third : first;
    if (year < 0 || year > 9999) not_a_date();
    // Days are not checked against the month (they run on into the next
    // ones), but absurd counts cannot form any date.
    if (day < -(int64_t(1) << 40) || day > (int64_t(1) << 40)) not_a_date();
    bool has_time = false;
    int64_t secs = 0;
    int64_t zone = 0;
    if (n >= 4) {
        if (e[3].type != T_TIME) not_a_date();
        has_time = true;
        secs = e[3].time.secs;  // the time of day; its nanoseconds are not taken
    }
    if (n == 5) {
        if (e[4].type != T_TIME) not_a_date();
        zone = e[4].time.secs / 60;
        if (zone < INT32_MIN || zone > INT32_MAX) not_a_date();
    }
    return make_date(days_from_civil(year, month, day), has_time, secs, 0, int32_t(zone));
}

// ---- bitset! -------------------------------------------------------------------

namespace {

void set_bit(uint8_t* bits, unsigned c) { bits[(c >> 3) & 31] |= uint8_t(1u << (c & 7)); }

// First byte of a range end: a char's code or a word's first letter;
// -1 for anything else.
int range_end(const Value& v) {
    if (v.type == T_CHAR) return uint8_t(v.i);
    if (v.type == T_WORD) {
        const char* name = sym_name(v.word.sym);
        return name && *name ? uint8_t(*name) : -1;
    }
    return -1;
}

bool is_dash_word(const Value& v) {
    if (v.type != T_WORD) return false;
    const char* name = sym_name(v.word.sym);
    return name && name[0] == '-' && name[1] == 0;
}

void add_string_bits(uint8_t* bits, const Value& v) {
    const uint8_t* p;
    size_t n;
    byte_span(v, &p, &n);
    for (size_t k = 0; k < n; k++)
        if (p[k] < 128) set_bit(bits, p[k]);
}

// The charset dialect: chars, strings (bytes below 128), binaries (all
// bytes from the head), bitsets (all members), and ranges written as two
// ends joined by the word `-` (an end is a char or a word, which stands
// for its first letter).
void add_block_bits(uint8_t* bits, const Value& b) {
    int32_t n;
    const Value* e = block_elems(b, &n);
    for (int32_t i = 0; i < n; i++) {
        const Value& v = e[i];
        if (i + 2 < n && is_dash_word(e[i + 1])) {
            int lo = range_end(v), hi = range_end(e[i + 2]);
            if (lo >= 0 && hi >= 0) {
                for (int c = lo; c <= hi; c++) set_bit(bits, unsigned(c));
                i += 2;
                continue;
            }
        }
        switch (v.type) {
            case T_CHAR: set_bit(bits, uint8_t(v.i)); break;
            case T_STRING: add_string_bits(bits, v); break;
            case T_BINARY:
                if (v.ser.s && v.ser.s->kind != SK_VALUES)
                    for (int32_t k = 0; k < v.ser.s->tail; k++) set_bit(bits, v.ser.s->bytes[k]);
                break;
            case T_BITSET:
                if (v.ser.s && v.ser.s->kind != SK_VALUES)
                    for (int32_t k = 0; k < v.ser.s->tail && k < 32; k++) bits[k] |= v.ser.s->bytes[k];
                break;
            default: break;
        }
    }
}

}  // namespace

Value bitset_from(const Value& spec) {
    uint8_t bits[32] = {};
    if (spec.type == T_STRING) add_string_bits(bits, spec);
    else if (spec.type == T_BLOCK) add_block_bits(bits, spec);
    Series* s = series_new(SK_BYTES, 32);
    series_append_bytes(s, bits, 32);
    return make_series_value(T_BITSET, s);
}

// ---- image! ----------------------------------------------------------------------

Value new_image(int64_t w, int64_t h) {
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    if (w > MAX_IMAGE_SIDE || h > MAX_IMAGE_SIDE || w * h > MAX_IMAGE_PIXELS) {
        std::string size = std::to_string(w) + "x" + std::to_string(h);
        raise_error("out-of-range", size.c_str());
    }
    ImageBuffer* b = gc_new<ImageBuffer>();
    b->width = int32_t(w);
    b->height = int32_t(h);
    size_t bytes = size_t(w * h * 4);
    b->pixels = static_cast<uint8_t*>(gc_alloc_atomic(bytes));
    std::memset(b->pixels, 0, bytes);
    Value v = make_value(T_IMAGE);
    v.img.buf = b;
    return v;
}

namespace {

// Size first (a pair, or n for n x n), then an optional colour for every
// pixel and an optional alpha. Beside the tuple and integer forms, binaries
// are read as the molded form of an image writes them: RGB triples, then
// one alpha byte per pixel.
Value image_from_block(const Value& b) {
    int32_t n;
    const Value* e = block_elems(b, &n);
    int64_t w = 1, h = 1;
    if (n >= 1 && e[0].type == T_PAIR) w = e[0].pair.x, h = e[0].pair.y;
    else if (n >= 1 && e[0].type == T_INTEGER) w = h = e[0].i;
    Value img = new_image(w, h);
    ImageBuffer* buf = img.img.buf;
    int64_t count = int64_t(buf->width) * buf->height;
    uint8_t* px = buf->pixels;
    if (n >= 2 && e[1].type == T_TUPLE) {
        bool alpha = tuple_count(e[1]) >= 4;
        for (int64_t k = 0; k < count; k++) {
            px[k * 4] = e[1].bytes[0];
            px[k * 4 + 1] = e[1].bytes[1];
            px[k * 4 + 2] = e[1].bytes[2];
            if (alpha) px[k * 4 + 3] = e[1].bytes[3];
        }
    } else if (n >= 2 && e[1].type == T_BINARY) {
        const uint8_t* p;
        size_t len;
        byte_span(e[1], &p, &len);
        for (int64_t k = 0; k < count && size_t(k) * 3 + 2 < len; k++)
            std::memcpy(px + k * 4, p + k * 3, 3);
    }
    if (n >= 3 && e[2].type == T_INTEGER) {
        uint8_t a = uint8_t(e[2].i < 0 ? 0 : e[2].i > 255 ? 255 : e[2].i);
        for (int64_t k = 0; k < count; k++) px[k * 4 + 3] = a;
    } else if (n >= 3 && e[2].type == T_BINARY) {
        const uint8_t* p;
        size_t len;
        byte_span(e[2], &p, &len);
        for (int64_t k = 0; k < count && size_t(k) < len; k++) px[k * 4 + 3] = p[k];
    }
    return img;
}

Value make_image_of(const Value& spec) {
    switch (spec.type) {
        case T_PAIR: return new_image(spec.pair.x, spec.pair.y);
        case T_INTEGER: return new_image(spec.i, spec.i);
        case T_IMAGE: return spec;
        case T_BLOCK: return image_from_block(spec);
        default: return new_image(1, 1);
    }
}

// ---- function! ---------------------------------------------------------------------

Value make_function_of(const Value* a, int count) {
    Value body = count >= 3 ? a[2] : make_block();
    FunctionRecord* r = make_function_record(a[1], body);
    if (count >= 4 && r->arg_count > 0 && a[3].type != T_UNSET && r->frame) {
        int32_t slot = context_find(r->frame, sym_canon(r->arg_names[0]));
        if (slot >= 0) r->frame->values[slot] = a[3];
    }
    return make_function(r);
}

// ---- make error! ------------------------------------------------------------------

// Field `name` of an object value, or null.
static const Value* object_field(const Value& obj, const char* name) {
    if (obj.type != T_OBJECT) return nullptr;
    int32_t i = context_find(obj.obj.ctx, sym_canon(intern(name)));
    return i < 0 ? nullptr : &obj.obj.ctx->values[i];
}

static const char* gc_text(const std::string& s) {
    char* p = static_cast<char*>(gc_alloc_atomic(s.size() + 1));
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// A string makes a user error carrying it as its message; a block names a
// type and id of the system/error catalogue, then up to three arguments.
// The message is formatted now from the catalogue template, so the console
// trap can print it when the error is raised.
static Value make_error_value(const Value& spec) {
    if (spec.type == T_ERROR) return spec;
    if (spec.type != T_STRING && spec.type != T_BLOCK) return make_datatype(T_ERROR);  // as other types do
    ErrorRecord* r = gc_new<ErrorRecord>();
    Value v = make_value(T_ERROR);
    v.err.rec = r;
    Value args[3] = {make_none(), make_none(), make_none()};
    const char* type = "user";
    const char* id = "message";
    if (spec.type == T_STRING) {
        args[0] = spec;
    } else if (spec.type == T_BLOCK && series_len(spec) >= 2) {
        const Value* e = spec.ser.s->values + spec.index;
        int n = series_len(spec);
        if (!is_word_type(e[0].type) || !is_word_type(e[1].type)) raise_error("invalid-arg", mold_text(spec, true));
        type = sym_name(e[0].word.sym);
        id = sym_name(e[1].word.sym);
        for (int i = 2; i < n && i < 5; i++) args[i - 2] = e[i];
    } else {
        raise_error("invalid-arg", mold_text(spec, true));
    }
    Value* sys = chain_find(g_global, sym_canon(intern("system")));
    const Value* cat = sys ? object_field(*sys, "error") : nullptr;
    const Value* group = cat ? object_field(*cat, type) : nullptr;
    const Value* tmpl = group ? object_field(*group, id) : nullptr;
    if (!tmpl || (tmpl->type != T_STRING && tmpl->type != T_BLOCK)) raise_error("invalid-arg", mold_text(spec, true));
    // codes follow the catalogue: the type's code plus the id's place in it
    const Value* code = object_field(*group, "code");
    int32_t place = context_find(group->obj.ctx, sym_canon(intern(id))) - context_find(group->obj.ctx, sym_canon(intern("type"))) - 1;
    r->code = (code && code->type == T_INTEGER ? code->i : 0) + (place > 0 ? place : 0);
    r->type = gc_text(type);
    r->id = gc_text(id);
    for (int i = 0; i < 3; i++) {
        r->values[i] = args[i];
        r->kinds[i] = args[i].type == T_NONE ? 0 : 5;
        if (r->kinds[i]) r->args[i] = gc_text(mold_text(args[i], false));
    }
    std::string msg;
    if (tmpl->type == T_STRING) {
        msg = value_text(*tmpl);
    } else {
        for (int32_t i = tmpl->index; i < tmpl->ser.s->tail; i++) {
            const Value& t = tmpl->ser.s->values[i];
            std::string part = mold_text(t, false);
            if (t.type == T_GET_WORD) {
                std::string name = sym_name(t.word.sym);
                int k = name == "arg1" ? 0 : name == "arg2" ? 1 : name == "arg3" ? 2 : -1;
                if (k >= 0) part = args[k].type == T_NONE ? "none" : mold_text(args[k], false);
            }
            if (!msg.empty()) msg += ' ';
            msg += part;
        }
    }
    r->message = gc_text(msg);
    return v;
}

// ---- make by datatype ---------------------------------------------------------------

Value make_of_type(int type, const Value* a, int count) {
    const Value& spec = a[1];
    switch (type) {
        case T_INTEGER: return spec.type == T_INTEGER ? spec : make_integer(0);
        case T_DECIMAL: return spec.type == T_DECIMAL ? spec : make_decimal(0.0);
        case T_TUPLE:
        case T_PAIR: return to_type(type, spec);
        case T_STRING:
            if (spec.type == T_INTEGER) {
                Series* t = series_new(SK_TEXT, int32_t(capacity_hint(spec, 1)));
                return make_series_value(T_STRING, t);
            }
            return text_of(T_STRING, spec);
        case T_BINARY: {
            if (spec.type == T_BINARY) return spec;
            if (spec.type != T_STRING) return make_binary("", 0);
            const uint8_t* p;
            size_t n;
            byte_span(spec, &p, &n);
            return make_binary(p, n);
        }
        case T_BLOCK: {
            if (spec.type == T_BLOCK) return spec;
            // the size is room made ahead: appends up to it do not regrow
            if (spec.type == T_INTEGER) return make_series_value(T_BLOCK, series_new(SK_VALUES, int32_t(capacity_hint(spec, 1))));
            Value b = make_block();
            Value e = spec;
            e.flags &= uint8_t(~VF_NEWLINE);
            series_append_value(b.ser.s, e);
            return b;
        }
        case T_WORD:
        case T_SET_WORD:
        case T_GET_WORD:
        case T_LIT_WORD:
        case T_REFINEMENT: return word_from(uint8_t(type), spec);
        case T_FILE: return text_of(T_FILE, spec);
        case T_OBJECT: return spec.type == T_BLOCK ? make_object_from(&spec, nullptr) : make_object_from(nullptr, nullptr);
        case T_FUNCTION: return make_function_of(a, count);
        case T_TIME:
            if (spec.type == T_TIME) return spec;
            return time_from_block(spec);
        case T_DATE:
            if (spec.type == T_BLOCK || spec.type == T_PAREN) return date_from_block(spec);
            if (spec.type == T_DATE) return spec;
            return make_date(0, false, 0, 0, 0);
        case T_IMAGE: return make_image_of(spec);
        case T_BITSET: return bitset_from(spec);
        case T_ROUTINE: return make_routine_value(a, count);
        case T_STRUCT: return make_struct_value(a, count);
        case T_ERROR: return make_error_value(spec);
        default: return make_datatype(type);
    }
}

// ---- make by example --------------------------------------------------------------------

Value make_like(const Value* a) {
    const Value& ex = a[0];
    const Value& spec = a[1];
    switch (ex.type) {
        case T_OBJECT: return make_object_from(&spec, &ex);
        case T_STRING: return make_series_value(T_STRING, series_new(SK_TEXT, int32_t(capacity_hint(spec, 1))));
        case T_BINARY: return make_series_value(T_BINARY, series_new(SK_BYTES, int32_t(capacity_hint(spec, 1))));
        case T_BLOCK:
        case T_PAREN: return make_series_value(ex.type, series_new(SK_VALUES, int32_t(capacity_hint(spec, 1))));
        default: return ex;
    }
}

}  // namespace

Value make_from(const Value* args, int count) {
    // make object! of a block, made by the million, reads nothing but the
    // block's series and index: no copies of the arguments are needed
    // there.
    if (count >= 2 && args[0].type == T_DATATYPE && args[0].i == T_OBJECT && args[1].type == T_BLOCK)
        return make_object_from(&args[1], nullptr);
    // (and make function! of an argument block and a body, behind every func and does)
    if (count == 3 && args[0].type == T_DATATYPE && args[0].i == T_FUNCTION) {
        Value spec = args[1], body = args[2];
        spec.flags &= uint8_t(~VF_NEWLINE);
        body.flags &= uint8_t(~VF_NEWLINE);
        return make_function(make_function_record(spec, body));
    }
    // The evaluator passes 2 to 4 values; apply may pass fewer: missing ones
    // read as none.
    Value a[4];
    for (int i = 0; i < 4; i++) a[i] = i < count ? args[i] : make_none();
    if (count > 4) count = 4;
    for (Value& v : a) v.flags &= uint8_t(~VF_NEWLINE);
    if (a[0].type == T_DATATYPE) return make_of_type(int(a[0].i), a, count);
    return make_like(a);
}

static void n_make(Value* r, Value* a, int count) { *r = make_from(a, count); }

static const NativeImpl make_natives[] = {{"make", n_make, NK_MAKE}};
TV_REGISTER_NATIVES(make_natives);

}  // namespace tv
