// struct! values: layouts from blocks of fields, field reads and writes, mold,
// and the ordinals (second: field values, third: the data bytes).
//
// Fields are laid out as the C compiler lays out the same members: each at
// the next multiple of its alignment, the whole padded to the largest one.
// c-string fields point at private copies the struct keeps alive in its
// side table; a struct-reference field holds the referenced struct's data
// address and the side table remembers the struct!.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/memory.h"
#include "core/series.h"
#include "core/symbol.h"
#include "ffi/ffi.h"
#include "natives/convert.h"
#include "natives/series_util.h"
#include "text/mold.h"

namespace tv {

namespace {

struct TypeName {
    const char* name;
    FfiClass cls;
};
constexpr TypeName k_type_names[] = {
    {"integer!", FC_INT}, {"integer", FC_INT},   {"int", FC_INT},         {"int32", FC_INT},
    {"word", FC_INT},     {"long", FC_LONG},     {"int64", FC_INT64},     {"char!", FC_CHAR},
    {"char", FC_CHAR},    {"byte", FC_CHAR},     {"int8", FC_CHAR},       {"logic!", FC_LOGIC},
    {"logic", FC_LOGIC},  {"bool", FC_LOGIC},    {"boolean", FC_LOGIC},   {"string!", FC_CSTRING},
    {"string", FC_CSTRING}, {"file!", FC_CSTRING}, {"c-string", FC_CSTRING}, {"struct!", FC_STRUCT},
    {"struct", FC_STRUCT}, {"decimal!", FC_DOUBLE}, {"decimal", FC_DOUBLE}, {"double", FC_DOUBLE},
    {"float", FC_FLOAT},  {"pair!", FC_PAIR},    {"pair", FC_PAIR},       {"void", FC_VOID},
};

constexpr int MAX_NESTING = 32;
constexpr uint64_t MAX_STRUCT_SIZE = uint64_t(1) << 30;

// Bytes a field of this class takes in the struct. A pair is two int32 values, so 8. Void and
// inline classes get 0 here, because an inline field's size comes from its nested layout.
uint32_t class_size(FfiClass c) {
    switch (c) {
        case FC_CHAR: return 1;
        case FC_INT: case FC_LOGIC: case FC_FLOAT: return 4;
        case FC_LONG: return sizeof(long);
        case FC_INT64: case FC_PAIR: case FC_DOUBLE: return 8;
        case FC_CSTRING: case FC_STRUCT: return sizeof(void*);
        default: return 0;
    }
}

// Alignment for each class. A pair aligns like its int32 halves, to 4, not to 8. Any class not
// listed aligns to 1.
uint32_t class_align(FfiClass c) {
    switch (c) {
        case FC_CHAR: return 1;
        case FC_INT: case FC_LOGIC: case FC_FLOAT: case FC_PAIR: return 4;
        case FC_LONG: return alignof(long);
        case FC_INT64: return alignof(int64_t);
        case FC_DOUBLE: return alignof(double);
        case FC_CSTRING: case FC_STRUCT: return alignof(void*);
        default: return 1;
    }
}

// Makes a NUL-terminated copy of exactly n bytes in atomic GC memory, which the collector does not
// scan for pointers. The source needs no terminator of its own.
const char* gc_copy_text(const char* p, size_t n) {
    char* c = static_cast<char*>(gc_alloc_atomic(n + 1));
    std::memcpy(c, p, n);
    c[n] = 0;
    return c;
}

// Declared here because field_type and layout_of call each other for nested struct blocks.
StructLayout* layout_of(const Value& spec, int depth);

// One field's type block: its class, mold text and nested layout.
void field_type(const Value& block, StructField& f, int depth) {
    // These defaults stay when the block is empty or its first value gives no type name, so such a
    // field is an integer!.
    f.cls = FC_INT;
    f.type_text = "integer!";
    f.nested = nullptr;
    Series* s = block.ser.s;
    int32_t at = block.index < 0 ? 0 : block.index;
    if (!s || at >= s->tail) return;
    const Value& t = s->values[at];
    if (t.type == T_STRUCT) {  // a struct! value: a reference to such a struct
        f.cls = FC_STRUCT;
        f.type_text = "struct!";
        return;
    }
    const char* name = ffi_type_name(t);
    if (!name) return;
    FfiClass c;
    // A name missing from k_type_names, or naming void, raises invalid-arg with that name.
    if (!ffi_class_of_name(name, &c) || c == FC_VOID) raise_error("invalid-arg", name);
    f.cls = c;
    // Datatype names come from type_id_name and are kept as they are. Word and string names are
    // copied so the field keeps its own text.
    f.type_text = t.type == T_DATATYPE ? name : gc_copy_text(name, std::strlen(name));
    // struct followed by a block makes an inline field: the nested struct's bytes sit inside this
    // one instead of behind a pointer. Its mold text is "struct! " plus the molded block.
    if (c == FC_STRUCT && at + 1 < s->tail && s->values[at + 1].type == T_BLOCK) {
        const Value& nested = s->values[at + 1];
        f.cls = FC_INLINE;
        f.nested = layout_of(nested, depth + 1);
        std::string text = "struct! ";
        text += mold_text(nested, true);
        f.type_text = gc_copy_text(text.data(), text.size());
    }
}

// Works in two passes: it first collects every field with its class, then assigns offsets, sizes
// and side-table slots in field order.
StructLayout* layout_of(const Value& spec, int depth) {
    if (spec.type != T_BLOCK) raise_error("invalid-arg", "struct!");
    if (depth > MAX_NESTING) raise_error("invalid-arg", "struct!", "nested too deeply");
    GcVector<StructField> fields;  // holds nested layouts while more are made
    Series* s = spec.ser.s;
    // Scans for a word or lit-word followed by a block. Any other value is skipped one at a time.
    // The loop stops before the last value because a field needs a pair.
    for (int32_t i = spec.index < 0 ? 0 : spec.index; s && i + 1 < s->tail; i++) {
        const Value& w = s->values[i];
        if ((w.type != T_WORD && w.type != T_LIT_WORD) || s->values[i + 1].type != T_BLOCK) continue;
        StructField f{};
        f.sym = w.word.sym;
        Value type_block = s->values[i + 1];  // the field block may change while nested ones are read
        field_type(type_block, f, depth);
        fields.push_back(f);
        // Steps past the type block just consumed.
        i++;
    }
    StructLayout* l = gc_new<StructLayout>();
    l->count = int(fields.size());
    // Allocates at least one slot, so an empty spec still gets a valid array.
    l->fields = gc_new_array<StructField>(fields.size() ? fields.size() : 1);
    uint64_t off = 0, align = 1;
    uint32_t side = 0;
    for (size_t k = 0; k < fields.size(); k++) {
        StructField& f = fields[k];
        uint64_t a = f.cls == FC_INLINE ? f.nested->align : class_align(f.cls);
        uint64_t n = f.cls == FC_INLINE ? f.nested->size : class_size(f.cls);
        // Rounds the offset up to the field's alignment. For [a [char] b [int] c [char]]: a goes
        // at 0, b at 4, c at 8, and the end is 9.
        off = (off + a - 1) / a * a;
        f.offset = uint32_t(off);
        f.size = uint32_t(n);
        off += n;
        // Checked after every field in 64-bit arithmetic, so offsets and the size always fit in
        // uint32_t.
        if (off > MAX_STRUCT_SIZE) raise_error("invalid-arg", "struct!", "too large");
        if (a > align) align = a;
        f.side = side;
        // Each c-string or reference field takes one side slot. An inline field takes a run of its
        // layout's side_count slots, so a nested view can use side + f.side as its own table.
        if (f.cls == FC_CSTRING || f.cls == FC_STRUCT) side++;
        else if (f.cls == FC_INLINE) side += f.nested->side_count;
        l->fields[k] = f;
    }
    // Pads the end to the largest alignment. The example above becomes 12 bytes. An empty spec
    // gives size 0 and align 1.
    l->size = uint32_t((off + align - 1) / align * align);
    l->align = uint32_t(align);
    l->side_count = side;
    return l;
}

// Compares canonical symbols, so words that differ only in case match. The first field with that
// name wins. Returns nullptr when no field matches.
const StructField* find_field(const StructLayout* l, uint32_t sym) {
    uint32_t canon = sym_canon(sym);
    for (int i = 0; i < l->count; i++)
        if (sym_canon(l->fields[i].sym) == canon) return &l->fields[i];
    return nullptr;
}

// Compares structure only: field count, total size, and each field's class, offset and size,
// recursing into inline fields. Names and type texts are not compared.
bool layouts_equal(const StructLayout* a, const StructLayout* b) {
    if (a == b) return true;
    if (a->count != b->count || a->size != b->size) return false;
    for (int i = 0; i < a->count; i++) {
        const StructField &x = a->fields[i], &y = b->fields[i];
        if (x.cls != y.cls || x.offset != y.offset || x.size != y.size) return false;
        if (x.cls == FC_INLINE && !layouts_equal(x.nested, y.nested)) return false;
    }
    return true;
}

// Goes through memcpy so the byte pointer is never read as a uintptr_t directly.
uintptr_t load_addr(const uint8_t* p) {
    uintptr_t a;
    std::memcpy(&a, p, sizeof a);
    return a;
}
void store_addr(uint8_t* p, uintptr_t a) { std::memcpy(p, &a, sizeof a); }

// A decimal truncated toward zero, saturated to the int64 range (NaN is 0).
int64_t truncate_decimal(double d) {
    if (std::isnan(d)) return 0;
    // 9223372036854775807.0 rounds to 2^63 as a double, so anything at or beyond either bound
    // cannot convert and is clamped instead.
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return int64_t(d);
}

// Values beyond the float range become infinity of the same sign instead of an out-of-range
// conversion. NaN passes through float(d).
float to_float(double d) {
    if (d > FLT_MAX) return INFINITY;
    if (d < -FLT_MAX) return -INFINITY;
    return float(d);
}

// A number for an integer field; false for values with no integer form.
bool integer_of(const Value& v, int64_t* out) {
    switch (v.type) {
        case T_INTEGER: *out = v.i; return true;
        case T_LOGIC: *out = v.i ? 1 : 0; return true;
        case T_DECIMAL: *out = truncate_decimal(v.d); return true;
        case T_CHAR: *out = int64_t(v.i); return true;
        default: *out = 0; return false;
    }
}

// Decodes the field's bytes at its offset into a value according to its class. Unknown classes
// read as none.
Value read_field(StructRecord* r, const StructField& f) {
    const uint8_t* p = r->data + f.offset;
    switch (f.cls) {
        case FC_INT: { int32_t n; std::memcpy(&n, p, 4); return make_integer(n); }
        case FC_LONG: { long n; std::memcpy(&n, p, sizeof n); return make_integer(n); }
        case FC_INT64: { int64_t n; std::memcpy(&n, p, 8); return make_integer(n); }
        // A char field reads as an unsigned byte, so it gives codes 0 to 255.
        case FC_CHAR: return make_char(p[0]);
        case FC_LOGIC: { int32_t n; std::memcpy(&n, p, 4); return make_logic(n != 0); }
        case FC_FLOAT: { float x; std::memcpy(&x, p, 4); return make_decimal(x); }
        case FC_DOUBLE: { double x; std::memcpy(&x, p, 8); return make_decimal(x); }
        // A pair is stored as x then y, each an int32.
        case FC_PAIR: { int32_t xy[2]; std::memcpy(xy, p, 8); return make_pair(xy[0], xy[1]); }
        case FC_CSTRING: {
            // Only a text this struct has a copy of is read: an address it
            // did not see arrive (bytes from a binary!) is never followed.
            uintptr_t a = load_addr(p);
            const SideEntry& e = r->side[f.side];
            // Gives none when the address is zero, when no copy is recorded, or when the bytes no
            // longer hold the recorded copy's address.
            if (a == 0 || !e.p || e.addr != a) return make_none();
            return make_string(static_cast<const char*>(e.p));
        }
        case FC_STRUCT: {
            uintptr_t a = load_addr(p);
            const SideEntry& e = r->side[f.side];
            StructRecord* ref = static_cast<StructRecord*>(e.p);
            // A reference reads back only while the bytes still hold the data address of the
            // struct! recorded in the side slot.
            if (a == 0 || !ref || uintptr_t(ref->data) != a) return make_none();
            return make_struct_from_record(ref);
        }
        case FC_INLINE: {
            // A view sharing the outer struct's bytes: writes through it
            // change the outer struct.
            StructRecord* v = gc_new<StructRecord>();
            v->layout = f.nested;
            v->data = r->data + f.offset;
            v->side = r->side + f.side;
            // owner always names the outermost record, even for a view of a view.
            v->owner = r->owner ? r->owner : r;
            return make_struct_from_record(v);
        }
        default: return make_none();
    }
}

// Encodes v into the field's bytes. Values with no suitable form write 0, or leave the field as it
// was, depending on the class.
void write_field(StructRecord* r, const StructField& f, const Value& v) {
    uint8_t* p = r->data + f.offset;
    int64_t n = 0;
    switch (f.cls) {
        case FC_INT: {
            // integer_of sets n to 0 for non-numeric values, so such values store 0 and raise no
            // error.
            integer_of(v, &n);
            // Keeps the low 32 bits, so 4294967297 stores 1.
            int32_t x = int32_t(uint32_t(uint64_t(n)));
            std::memcpy(p, &x, 4);
            break;
        }
        case FC_LONG: {
            integer_of(v, &n);
            long x = long(n);
            std::memcpy(p, &x, sizeof x);
            break;
        }
        case FC_INT64: integer_of(v, &n); std::memcpy(p, &n, 8); break;
        // Keeps the low byte of a char or integer, so 300 stores 44. Any other type stores 0.
        case FC_CHAR: p[0] = v.type == T_CHAR || v.type == T_INTEGER ? uint8_t(v.i) : 0; break;
        case FC_LOGIC: {
            // Stores 1 or 0 by the value's truth, so any value is accepted.
            int32_t x = is_true(v) ? 1 : 0;
            std::memcpy(p, &x, 4);
            break;
        }
        case FC_FLOAT:
        case FC_DOUBLE: {
            // Only decimals and integers convert. Anything else stores 0.0.
            double d = v.type == T_DECIMAL ? v.d : v.type == T_INTEGER ? double(v.i) : 0.0;
            if (f.cls == FC_DOUBLE) std::memcpy(p, &d, 8);
            else { float x = to_float(d); std::memcpy(p, &x, 4); }
            break;
        }
        case FC_PAIR: {
            int32_t xy[2] = {0, 0};
            // Each half of the pair is wrapped to 32 bits, the same way int fields are.
            if (v.type == T_PAIR) xy[0] = int32_t(uint32_t(uint64_t(v.pair.x))), xy[1] = int32_t(uint32_t(uint64_t(v.pair.y)));
            std::memcpy(p, xy, 8);
            break;
        }
        case FC_CSTRING: {
            SideEntry& e = r->side[f.side];
            // none clears both the stored address and its side slot.
            if (v.type == T_NONE) {
                e = {nullptr, 0};
                store_addr(p, 0);
                break;
            }
            const char* copy;
            // A string copies its text by its series length. Any other value is molded, and that
            // text is copied instead.
            if (is_string_type(v.type)) {
                int32_t len = series_len(v);
                copy = gc_copy_text(value_text(v), size_t(len));
            } else {
                const char* t = mold_text(v, false);
                copy = gc_copy_text(t, std::strlen(t));
            }
            // The side slot records both the copy and its address, which is what read_field
            // checks. Holding the copy there also keeps it alive, as the header describes.
            e = {const_cast<char*>(copy), uintptr_t(copy)};
            store_addr(p, uintptr_t(copy));
            break;
        }
        case FC_STRUCT: {
            // A value that is not a struct! leaves the field unchanged.
            if (v.type != T_STRUCT) break;
            StructRecord* ref = struct_of(v);
            // The side slot keeps the referenced record, so a later read can return that very
            // struct!.
            r->side[f.side] = {ref, uintptr_t(ref->data)};
            store_addr(p, uintptr_t(ref->data));
            break;
        }
        case FC_INLINE: {
            // Only a struct whose layout equals the field's nested layout is copied; any other
            // value is ignored. memmove allows the source to overlap the destination, as it can
            // with a view of this same struct. Side slots are copied too, so the copied c-string
            // and reference fields still read back.
            if (v.type != T_STRUCT || !layouts_equal(struct_of(v)->layout, f.nested)) break;
            StructRecord* src = struct_of(v);
            std::memmove(p, src->data, f.size);
            std::memmove(r->side + f.side, src->side, sizeof(SideEntry) * f.nested->side_count);
            break;
        }
        default: break;
    }
}

// Marks every c-string and reference address now in the bytes as seen, with
// no copy behind it: such a field reads as none and its address is never
// followed (bytes from a binary! may hold anything).
void mark_addresses_unknown(const StructLayout* l, uint8_t* data, SideEntry* side) {
    // Inline fields recurse with their own bytes and their run of side slots.
    for (int i = 0; i < l->count; i++) {
        const StructField& f = l->fields[i];
        if (f.cls == FC_CSTRING || f.cls == FC_STRUCT) side[f.side] = {nullptr, load_addr(data + f.offset)};
        else if (f.cls == FC_INLINE) mark_addresses_unknown(f.nested, data + f.offset, side + f.side);
    }
}

// Brings the side table up to date after other code may have written the bytes. A c-string slot is
// cleared when its address is zero, and is re-copied when its address changed or force is set. A
// reference slot whose struct no longer matches keeps only the address, so it reads as none.
void sync_fields(const StructLayout* l, uint8_t* data, SideEntry* side, bool force) {
    for (int i = 0; i < l->count; i++) {
        const StructField& f = l->fields[i];
        SideEntry& e = side[f.side];
        if (f.cls == FC_CSTRING) {
            uintptr_t a = load_addr(data + f.offset);
            if (a == 0) e = {nullptr, 0};
            else if (force || a != e.addr) {
                // Reads the text through the address found in the bytes, so that address must
                // point at a NUL-terminated string.
                const char* t = reinterpret_cast<const char*>(a);
                e = {const_cast<char*>(gc_copy_text(t, std::strlen(t))), a};
            }
        } else if (f.cls == FC_STRUCT) {
            uintptr_t a = load_addr(data + f.offset);
            StructRecord* ref = static_cast<StructRecord*>(e.p);
            if (!ref || uintptr_t(ref->data) != a) e = {nullptr, a};
        } else if (f.cls == FC_INLINE) {
            sync_fields(f.nested, data + f.offset, side + f.side, force);
        }
    }
}

// ---- mold ----------------------------------------------------------------

// The structs being molded, by bytes and layout (a nested struct at offset 0
// shares its outer struct's address but not its layout).
std::vector<std::pair<const uint8_t*, const StructLayout*>> g_molding;

// Molds as make struct! [fields] [values]. A value with no record molds with two empty blocks.
void write_struct(Series* out, const Value& v, bool) {
    StructRecord* r = struct_of(v);
    if (!r) {
        series_append_text(out, "make struct! [] []");
        return;
    }
    series_append_text(out, "make struct! [");
    const StructLayout* l = r->layout;
    for (int i = 0; i < l->count; i++) {
        if (i) series_append_byte(out, ' ');
        series_append_text(out, sym_name(l->fields[i].sym));
        series_append_text(out, " [");
        series_append_text(out, l->fields[i].type_text);
        series_append_byte(out, ']');
    }
    series_append_text(out, "] [");
    // A struct is matched by its data address together with its layout. A pair already being
    // molded writes "..." in place of its values, which stops endless recursion.
    for (const auto& m : g_molding)
        if (m.first == r->data && m.second == l) {  // a struct referring to itself
            series_append_text(out, "...]");
            return;
        }
    // The pair is pushed before any field is read so nested molds can see it. It is popped on both
    // the normal and the exception path to keep the stack balanced.
    g_molding.emplace_back(r->data, l);
    try {
        for (int i = 0; i < l->count; i++) {
            if (i) series_append_byte(out, ' ');
            mold_append(out, read_field(r, l->fields[i]), true);
        }
    } catch (...) {
        g_molding.pop_back();
        throw;
    }
    g_molding.pop_back();
    series_append_byte(out, ']');
}

// Offset 1 gives a block of field values read as read_field reads them. Offset 2 gives a binary!
// copy of all size bytes, stored addresses included. Any other offset gives none.
Value struct_ordinal_of(const Value& v, int offset) {
    StructRecord* r = struct_of(v);
    if (!r) return make_none();
    if (offset == 1) {
        Value b = make_block(r->layout->count);
        for (int i = 0; i < r->layout->count; i++) series_append_value(b.ser.s, read_field(r, r->layout->fields[i]));
        return b;
    }
    if (offset == 2) return make_binary(r->data, r->layout->size);
    return make_none();
}


}  // namespace

// ---- shared with routines ----------------------------------------------------

bool ffi_class_of_name(const char* name, FfiClass* out) {
    // Matching ignores case, and the first entry in table order wins.
    for (const TypeName& t : k_type_names)
        if (names_equal_nocase(name, t.name)) {
            *out = t.cls;
            return true;
        }
    return false;
}

// Words give their symbol name, strings their text, datatypes their type name. Anything else gives
// nullptr, which field_type treats as the integer default.
const char* ffi_type_name(const Value& v) {
    if (v.type == T_WORD || v.type == T_LIT_WORD) return sym_name(v.word.sym);
    if (v.type == T_STRING) return value_text(v);
    if (v.type == T_DATATYPE) return type_id_name(int(v.i));
    return nullptr;
}

// Wraps the record itself in a value; nothing is copied.
Value make_struct_from_record(StructRecord* r) {
    Value v = make_value(T_STRUCT);
    v.ptr.p = r;
    return v;
}

StructLayout* struct_layout_of(const Value& spec) { return layout_of(spec, 0); }

StructRecord* struct_new(StructLayout* layout) {
    StructRecord* r = gc_new<StructRecord>();
    r->layout = layout;
    // Allocates at least one byte and one side slot. The zeroed bytes hold zero addresses, so
    // c-string and reference fields start out reading as none.
    size_t n = layout->size ? layout->size : 1;
    r->data = static_cast<uint8_t*>(gc_alloc_atomic(n));
    std::memset(r->data, 0, n);
    r->side = gc_new_array<SideEntry>(layout->side_count ? layout->side_count : 1);
    return r;
}

// With force set, every c-string with a nonzero address is copied again, even when its address has
// not changed.
void struct_sync_from_foreign(StructRecord* r, bool force) { sync_fields(r->layout, r->data, r->side, force); }

Value get_struct_field(const Value& st, uint32_t sym, bool* ok) {
    StructRecord* r = struct_of(st);
    const StructField* f = r ? find_field(r->layout, sym) : nullptr;
    *ok = f != nullptr;
    return f ? read_field(r, *f) : make_none();
}

bool set_struct_field(Value& st, uint32_t sym, const Value& v) {
    StructRecord* r = struct_of(st);
    const StructField* f = r ? find_field(r->layout, sym) : nullptr;
    // Returns false and writes nothing when the field is missing.
    if (!f) return false;
    write_field(r, *f, v);
    return true;
}

// make struct! with a block of fields and an init: a block of field
// values, a binary! of exactly the struct's size, or none.
Value make_struct_value(const Value* args, int count) {
    const Value& spec = args[1];
    if (spec.type != T_BLOCK) raise_error("invalid-arg", "struct!");
    StructRecord* r = struct_new(struct_layout_of(spec));
    const StructLayout* l = r->layout;
    if (count > 2) {
        const Value& init = args[2];
        if (init.type == T_BLOCK) {
            Series* s = init.ser.s;
            int32_t from = init.index < 0 ? 0 : init.index;
            // Block values fill fields by position. Extra values are ignored, and fields with no
            // value stay zero.
            for (int i = 0; i < l->count && s && from + i < s->tail; i++) {
                Value v = s->values[from + i];
                write_field(r, l->fields[i], v);
            }
        } else if (init.type == T_BINARY) {
            int32_t len = series_len(init);
            // The length must match exactly. An 8-byte binary! for a 12-byte struct raises "8
            // bytes for a struct of 12".
            if (uint32_t(len) != l->size) {
                std::string why = std::to_string(len) + " bytes for a struct of " + std::to_string(l->size);
                raise_error("invalid-arg", "struct!", why.c_str());
            }
            std::memcpy(r->data, init.ser.s->bytes + init.index, l->size);
            // The addresses copied in were never written through this struct, so they are recorded
            // as unknown and never followed.
            mark_addresses_unknown(l, r->data, r->side);
        }
    }
    return make_struct_from_record(r);
}

Value struct_ordinal(const Value& v, int offset) { return struct_ordinal_of(v, offset); }
void mold_struct(Series* out, const Value& v, bool mold) { write_struct(out, v, mold); }

}  // namespace tv
