// The value cell: a 32-byte tagged cell copied by value everywhere.
//
// Layout: an 8-byte header (type, flags, a 16-bit aux field, a 32-bit index)
// and a 24-byte payload union. Related types share a layout so generic code
// treats a family alike:
//   series types (string ... tag, paths, bitset): index = position, ser = Series*
//   image: index = pixel position, img = ImageBuffer*
//   word types: word.binding (Context* or null), word.sym (spelling), word.canon
//     (case-folded symbol, the lookup key)
//   scalars: i / d in the first 8 payload bytes
//   tuple: aux = component count, bytes[0..9] = components
//   time: i = whole seconds, time.nanos
//   date: date.day (days since 1970-01-01), date.secs, date.nanos, index = zone
//     minutes, VF_HAS_TIME in flags
// Nothing in a cell is owned by it: heap records are shared by every copy.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tv {

// One list for the datatypes; the enum, names and counts all come from it.
#define TV_TYPE_LIST(X)                                                        \
    X(NONE, "none!") X(UNSET, "unset!") X(LOGIC, "logic!")                      \
    X(INTEGER, "integer!") X(DECIMAL, "decimal!") X(CHAR, "char!")              \
    X(TUPLE, "tuple!") X(PAIR, "pair!") X(STRING, "string!")                    \
    X(BINARY, "binary!") X(BLOCK, "block!") X(WORD, "word!")                    \
    X(SET_WORD, "set-word!") X(GET_WORD, "get-word!") X(LIT_WORD, "lit-word!")  \
    X(REFINEMENT, "refinement!") X(PAREN, "paren!") X(PATH, "path!")            \
    X(FILE, "file!") X(URL, "url!") X(EMAIL, "email!") X(ISSUE, "issue!")       \
    X(TAG, "tag!") X(OBJECT, "object!") X(FUNCTION, "function!")                \
    X(NATIVE, "native!") X(OP, "op!") X(DATATYPE, "datatype!")                  \
    X(ERROR, "error!") X(TIME, "time!") X(DATE, "date!") X(MONEY, "money!")     \
    X(IMAGE, "image!") X(VECTOR, "vector!") X(BITSET, "bitset!")                \
    X(SET_PATH, "set-path!") X(GET_PATH, "get-path!") X(LIT_PATH, "lit-path!")  \
    X(LIBRARY, "library!") X(ROUTINE, "routine!") X(STRUCT, "struct!")          \
    X(PORT, "port!")

enum TypeId : uint8_t {
#define TV_X(id, name) T_##id,
    TV_TYPE_LIST(TV_X)
#undef TV_X
};
constexpr int TYPE_COUNT = 42;  // 0..41; 41 (port!) only inside a datatype!
static_assert(T_PORT == 41);

struct Series;
struct Context;
struct FunctionRecord;
struct ImageBuffer;
struct ErrorRecord;

// Header flag bits.
enum : uint8_t {
    VF_NEWLINE = 1,   // a line break precedes this element in its block
    VF_HAS_TIME = 2,  // date carries a time of day
};

struct Value {
    uint8_t type;
    uint8_t flags;
    uint16_t aux;
    int32_t index;
    union {
        int64_t i;
        double d;
        uint8_t bytes[24];
        struct { int64_t x, y; } pair;
        struct { Series* s; } ser;
        struct { ImageBuffer* buf; } img;
        // words: cache_tag (with the slot kept in aux and index) remembers the
        // last lookup; see cached_find
        struct { Context* binding; uint32_t sym; uint32_t canon; uint64_t cache_tag; } word;
        struct { Context* ctx; } obj;
        struct { FunctionRecord* rec; } fn;
        struct { ErrorRecord* rec; } err;
        struct { int64_t secs; int32_t nanos; } time;
        struct { int64_t day; int64_t secs; int32_t nanos; } date;
        struct { void* p; } ptr;
    };
};
static_assert(sizeof(Value) <= 32, "the value cell must stay compact");

// ---- family tests -------------------------------------------------------
inline bool is_word_type(uint8_t t) { return t >= T_WORD && t <= T_REFINEMENT; }
inline bool is_path_type(uint8_t t) {
    return t == T_PATH || t == T_SET_PATH || t == T_GET_PATH || t == T_LIT_PATH;
}
inline bool is_block_like(uint8_t t) {  // cells holding a Values series
    return t == T_BLOCK || t == T_PAREN || is_path_type(t);
}
inline bool is_string_type(uint8_t t) {  // any-string!: text series
    return t == T_STRING || (t >= T_FILE && t <= T_TAG);
}
inline bool is_byte_series(uint8_t t) {  // series holding bytes
    return is_string_type(t) || t == T_BINARY || t == T_BITSET;
}
inline bool has_series(uint8_t t) { return is_byte_series(t) || is_block_like(t); }
// The series family of the series natives (`series?`).
inline bool is_series_type(uint8_t t) {
    return t == T_STRING || t == T_BINARY || t == T_BLOCK || t == T_PAREN ||
           (t >= T_FILE && t <= T_TAG) || t == T_IMAGE;
}
inline bool is_function_type(uint8_t t) { return t == T_FUNCTION || t == T_NATIVE; }

// ---- constructors (every one starts from a zeroed cell) -----------------
// Cells are written in two 16-byte halves, the way they are copied: a copy
// that reads a cell just written by narrower stores cannot take the data
// from the store buffer and waits for it to reach the cache.
#if defined(__SSE2__)
inline Value cell_from_words(uint64_t header, uint64_t first) {
    Value v;
    __m128i lo = _mm_set_epi64x(int64_t(first), int64_t(header));
    asm("" : "+x"(lo));  // keeps the compiler from splitting the half into narrower stores
    std::memcpy(static_cast<void*>(&v), &lo, 16);
    __m128i hi = _mm_setzero_si128();
    std::memcpy(reinterpret_cast<char*>(&v) + 16, &hi, 16);
    return v;
}
#else
inline Value cell_from_words(uint64_t header, uint64_t first) {
    uint64_t w[4] = {header, first, 0, 0};
    Value v;
    std::memcpy(static_cast<void*>(&v), w, sizeof v);
    return v;
}
#endif
inline Value make_value(uint8_t type) { return cell_from_words(type, 0); }
inline Value make_none() { return make_value(T_NONE); }
inline Value make_unset() { return make_value(T_UNSET); }
inline Value make_logic(bool f) { return cell_from_words(T_LOGIC, f ? 1 : 0); }
inline Value make_integer(int64_t n) { return cell_from_words(T_INTEGER, uint64_t(n)); }
inline Value make_decimal(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return cell_from_words(T_DECIMAL, bits);
}
inline Value make_char(uint8_t c) { return cell_from_words(T_CHAR, c); }
inline Value make_money(int64_t ten_thousandths) { return cell_from_words(T_MONEY, uint64_t(ten_thousandths)); }
inline Value make_pair(int64_t x, int64_t y) { Value v = make_value(T_PAIR); v.pair.x = x; v.pair.y = y; return v; }
inline Value make_datatype(int t) { return cell_from_words(T_DATATYPE, uint64_t(t)); }

// A copy of v at another index, its halves written whole (see cell_from_words).
inline Value with_index(const Value& v, int32_t index) {
    uint64_t w0, w1;
    std::memcpy(&w0, &v, 8);
    std::memcpy(&w1, reinterpret_cast<const char*>(&v) + 8, 8);
    w0 = (w0 & 0xffffffffu) | (uint64_t(uint32_t(index)) << 32);
    Value r;
#if defined(__SSE2__)
    __m128i lo = _mm_set_epi64x(int64_t(w1), int64_t(w0));
    asm("" : "+x"(lo));
    std::memcpy(static_cast<void*>(&r), &lo, 16);
#else
    std::memcpy(static_cast<void*>(&r), &w0, 8);
    std::memcpy(reinterpret_cast<char*>(&r) + 8, &w1, 8);
#endif
    std::memcpy(reinterpret_cast<char*>(&r) + 16, reinterpret_cast<const char*>(&v) + 16, 16);
    return r;
}

// dst = src without the line-break flag, written as whole halves (see
// cell_from_words).
inline void copy_plain(Value& dst, const Value& src) {
#if defined(__SSE2__)
    __m128i lo, hi;
    std::memcpy(&lo, &src, 16);
    std::memcpy(&hi, reinterpret_cast<const char*>(&src) + 16, 16);
    lo = _mm_and_si128(lo, _mm_set_epi64x(-1, ~int64_t(uint64_t(VF_NEWLINE) << 8)));
    asm("" : "+x"(lo));
    std::memcpy(static_cast<void*>(&dst), &lo, 16);
    std::memcpy(reinterpret_cast<char*>(&dst) + 16, &hi, 16);
#else
    Value v = src;
    v.flags &= uint8_t(~VF_NEWLINE);
    dst = v;
#endif
}

// A tuple of four bytes; alpha 255 means a three-component colour.
Value make_tuple(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
// A tuple of n (1..10) components.
Value make_tuple_n(const uint8_t* bytes, int n);
inline Value make_time(int64_t secs, int32_t nanos) {
    Value v = make_value(T_TIME); v.time.secs = secs; v.time.nanos = nanos; return v;
}
Value make_date(int64_t day, bool has_time, int64_t secs, int32_t nanos, int32_t zone_minutes);
Value make_series_value(uint8_t type, Series* s, int32_t index = 0);
Value make_string(const char* text);
Value make_string_n(const char* text, size_t n);
Value make_binary(const void* bytes, size_t n);
Value make_block(int capacity = 8);
Value make_word(uint8_t type, const char* text);
Value make_word_sym(uint8_t type, uint32_t sym);
Value make_object(Context* ctx);
Value make_native(FunctionRecord* rec);
Value make_function(FunctionRecord* rec);

// ---- accessors ----------------------------------------------------------
inline Series* series_of(const Value& v) { return v.ser.s; }
inline int32_t index_of(const Value& v) { return v.index; }
inline bool is_none(const Value& v) { return v.type == T_NONE; }
inline bool is_unset(const Value& v) { return v.type == T_UNSET; }
inline bool is_logic_true(const Value& v) { return v.type == T_LOGIC && v.i; }
inline int tuple_count(const Value& v) { return v.aux; }
inline int32_t date_zone(const Value& v) { return v.index; }
inline bool date_has_time(const Value& v) { return v.flags & VF_HAS_TIME; }

// none and unset are false; a logic is its flag; everything else is true.
inline bool is_true(const Value& v) {
    if (v.type == T_LOGIC) return v.i != 0;
    return v.type > T_UNSET;
}

// Canonical name of a type id ("integer!"); "?" outside the table.
const char* type_id_name(int type);
// type_name of a value: the datatype's own name for a datatype! value.
const char* type_name(const Value& v);

}  // namespace tv
