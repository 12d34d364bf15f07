// Value constructors that allocate, and the datatype name table.
#include "core/value.h"

#include <cstring>

#include "core/context.h"
#include "core/series.h"
#include "core/symbol.h"

namespace tv {

// Built from TV_TYPE_LIST in enum order, so indexing by a TypeId gives that type's name.
static const char* const k_type_names[TYPE_COUNT] = {
#define TV_X(id, name) name,
    TV_TYPE_LIST(TV_X)
#undef TV_X
};

// Negative ids and ids of TYPE_COUNT or more give "?" instead of reading past the table.
const char* type_id_name(int type) {
    return (type >= 0 && type < TYPE_COUNT) ? k_type_names[type] : "?";
}

// A datatype! cell keeps the type it names in i, so make_datatype(T_INTEGER) gives "integer!"
// rather than "datatype!".
const char* type_name(const Value& v) {
    if (v.type == T_DATATYPE) return type_id_name(int(v.i));
    return type_id_name(v.type);
}

Value make_tuple(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    Value v = make_value(T_TUPLE);
    v.bytes[0] = r, v.bytes[1] = g, v.bytes[2] = b, v.bytes[3] = a;
    // aux is the component count: alpha 255 gives 3, so (10,20,30,255) is a three-component tuple,
    // while any other alpha gives 4.
    v.aux = a == 255 ? 3 : 4;
    return v;
}

// n is clamped to 1..10 before copying, so n = 12 copies 10 bytes. When n is 3 or less, byte 3 is
// set to 255, giving an opaque alpha.
Value make_tuple_n(const uint8_t* bytes, int n) {
    Value v = make_value(T_TUPLE);
    if (n < 1) n = 1;
    if (n > 10) n = 10;
    std::memcpy(v.bytes, bytes, size_t(n));
    if (n <= 3) v.bytes[3] = 255;
    v.aux = uint16_t(n);
    return v;
}

// Without a time, secs and nanos stay zero from make_value. The zone is stored in index either
// way.
Value make_date(int64_t day, bool has_time, int64_t secs, int32_t nanos, int32_t zone_minutes) {
    Value v = make_value(T_DATE);
    v.date.day = day;
    if (has_time) {
        v.flags |= VF_HAS_TIME;
        v.date.secs = secs;
        v.date.nanos = nanos;
    }
    v.index = zone_minutes;
    return v;
}

Value make_series_value(uint8_t type, Series* s, int32_t index) {
    Value v = make_value(type);
    v.ser.s = s;
    v.index = index;
    return v;
}

Value make_string_n(const char* text, size_t n) {
    Series* s = series_new(SK_TEXT, int32_t(n + 1));
    series_append_bytes(s, text, n);
    return make_series_value(T_STRING, s);
}

Value make_string(const char* text) { return make_string_n(text, std::strlen(text)); }

Value make_binary(const void* bytes, size_t n) {
    Series* s = series_new(SK_BYTES, int32_t(n));
    series_append_bytes(s, bytes, n);
    return make_series_value(T_BINARY, s);
}

Value make_block(int capacity) { return make_series_value(T_BLOCK, series_new(SK_VALUES, capacity)); }

// The canonical id is stored next to the spelling because word lookups key on it, which makes them
// ignore case.
Value make_word_sym(uint8_t type, uint32_t sym) {
    Value v = make_value(type);
    v.word.sym = sym;
    v.word.canon = sym_canon(sym);
    return v;
}

Value make_word(uint8_t type, const char* text) { return make_word_sym(type, intern(text)); }

Value make_object(Context* ctx) {
    Value v = make_value(T_OBJECT);
    v.obj.ctx = ctx;
    return v;
}

Value make_native(FunctionRecord* rec) {
    Value v = make_value(T_NATIVE);
    v.fn.rec = rec;
    return v;
}

Value make_function(FunctionRecord* rec) {
    Value v = make_value(T_FUNCTION);
    v.fn.rec = rec;
    return v;
}

}  // namespace tv
