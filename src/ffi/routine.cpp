// routine! values: make routine! binds an exported function of a library
// to a typed argument list; a call converts the arguments to their C types,
// calls through libffi and converts the result back.
#include <dlfcn.h>
#include <ffi.h>

#include <cstring>
#include <string>

#include "core/error.h"
#include "core/memory.h"
#include "core/series.h"
#include "core/symbol.h"
#include "eval/function.h"
#include "ffi/ffi.h"
#include "natives/convert.h"
#include "text/mold.h"

namespace tv {

namespace {

// Sets the size of the argument class array and of each call's slot arrays. make routine! raises
// beyond this count.
constexpr int MAX_ROUTINE_ARGS = 16;

ffi_type* k_pair_elements[3] = {&ffi_type_sint32, &ffi_type_sint32, nullptr};
// Pairs travel as a C struct of two 32-bit ints. libffi fills in the zero size and alignment when
// a cif using this type is prepared.
ffi_type k_pair_type = {0, 0, FFI_TYPE_STRUCT, k_pair_elements};

ffi_type* ffi_type_of(FfiClass c) {
    switch (c) {
        case FC_VOID: return &ffi_type_void;
        // Logic values travel as a C int holding 0 or 1.
        case FC_INT: case FC_LOGIC: return &ffi_type_sint32;
        case FC_LONG: return &ffi_type_slong;
        case FC_INT64: return &ffi_type_sint64;
        case FC_CHAR: return &ffi_type_schar;
        case FC_FLOAT: return &ffi_type_float;
        case FC_DOUBLE: return &ffi_type_double;
        case FC_PAIR: return &k_pair_type;
        // c-strings, struct references and any other class travel as a pointer.
        default: return &ffi_type_pointer;
    }
}

struct CallData {
    ffi_cif cif;
    // The prepared cif keeps a pointer to arg_types, so both live together in one record that the
    // routine holds.
    ffi_type* arg_types[MAX_ROUTINE_ARGS];
};

// The class of an argument's or the result's type block.
FfiClass class_of_type_block(const Value& block, bool result, const Value** nested) {
    *nested = nullptr;
    Series* s = block.ser.s;
    int32_t at = block.index < 0 ? 0 : block.index;
    // An empty type block means no result for return:, but an argument without a type raises.
    if (!s || at >= s->tail) {
        if (result) return FC_VOID;
        raise_error("invalid-arg", "routine!", "an argument without a type");
    }
    const Value& t = s->values[at];
    if (t.type == T_STRUCT) {
        *nested = &t;
        return FC_STRUCT;
    }
    const char* name = ffi_type_name(t);
    FfiClass c;
    // The error names the type as written, or gives the molded value when it has no name.
    if (!name || !ffi_class_of_name(name, &c)) raise_error("invalid-arg", name ? name : mold_text(t, true));
    if (c == FC_VOID && !result) raise_error("invalid-arg", name);
    // A struct type name may be followed by a block of fields, which is handed back in nested so
    // the layout can be built from it.
    if (c == FC_STRUCT && at + 1 < s->tail && s->values[at + 1].type == T_BLOCK) *nested = &s->values[at + 1];
    return c;
}

const char* accepted_types(FfiClass c) {
    switch (c) {
        case FC_LOGIC: return "logic! integer! none!";
        case FC_FLOAT: case FC_DOUBLE: return "decimal! integer!";
        case FC_PAIR: return "pair!";
        case FC_STRUCT: return "struct! none!";
        default: return "integer! decimal! char! logic!";
    }
}

[[noreturn, gnu::cold]] void wrong_argument(const RoutineRecord* rr, const FunctionRecord* fr, int i) {
    // Raises with the routine's name, the argument's name and the types its class accepts.
    raise_expect_arg(rr->name, sym_name(fr->arg_names[i]), accepted_types(rr->arg_class[i]));
}

int64_t truncated(double d) {
    // NaN, the only value unequal to itself, gives 0. Out-of-range values saturate, so 1e30 gives
    // INT64_MAX, and in-range values truncate toward zero, so -3.7 gives -3.
    if (d != d) return 0;
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return int64_t(d);
}

// An integer argument's value; false when the value has no integer form.
inline bool integer_arg(const Value& v, int64_t* out) {
    switch (v.type) {
        case T_INTEGER: *out = v.i; return true;
        case T_DECIMAL: *out = truncated(v.d); return true;
        // A logic gives 1 or 0 whatever integer it holds. A char gives its code.
        case T_LOGIC: *out = v.i ? 1 : 0; return true;
        case T_CHAR: *out = int64_t(v.i); return true;
        default: return false;
    }
}

// Arguments and results that travel in general registers as one machine
// word: a routine of up to six such arguments is called directly, without
// libffi's generic marshalling (a third of a call's cost).
bool word_class(FfiClass c) {
    return c == FC_INT || c == FC_LONG || c == FC_INT64 || c == FC_CHAR || c == FC_LOGIC || c == FC_CSTRING ||
           c == FC_STRUCT;
}

bool direct_call_possible(const RoutineRecord* rr) {
#if defined(__x86_64__) || defined(__aarch64__)
    // Float, double and pair classes rule out the direct call, as does a seventh argument. The
    // first six word-sized arguments travel in registers on both architectures.
    if (rr->argc > 6 || !(rr->result_class == FC_VOID || word_class(rr->result_class))) return false;
    for (int i = 0; i < rr->argc; i++)
        if (!word_class(rr->arg_class[i])) return false;
    return true;
#else
    // On other architectures every call goes through libffi.
    return false;
#endif
}

using W = uintptr_t;
// The call with the arguments widened to words (narrower C integer
// arguments read only their low bits; narrower results are cut to size).
W call_direct(void* entry, int argc, const W* w) {
    // argc is at most six here, so the default case is the six-argument call.
    switch (argc) {
        case 0: return reinterpret_cast<W (*)()>(entry)();
        case 1: return reinterpret_cast<W (*)(W)>(entry)(w[0]);
        case 2: return reinterpret_cast<W (*)(W, W)>(entry)(w[0], w[1]);
        case 3: return reinterpret_cast<W (*)(W, W, W)>(entry)(w[0], w[1], w[2]);
        case 4: return reinterpret_cast<W (*)(W, W, W, W)>(entry)(w[0], w[1], w[2], w[3]);
        case 5: return reinterpret_cast<W (*)(W, W, W, W, W)>(entry)(w[0], w[1], w[2], w[3], w[4]);
        default: return reinterpret_cast<W (*)(W, W, W, W, W, W)>(entry)(w[0], w[1], w[2], w[3], w[4], w[5]);
    }
}

// Holds each argument's C value at its own type. values[i] points here for libffi, and the direct
// call widens the value to a word.
union ArgSlot {
    int32_t i32;
    long l;
    int64_t i64;
    signed char c;
    float f;
    double d;
    const void* p;
    int32_t xy[2];
};

}  // namespace

// make routine! with a block of arguments and result, a library and a name
Value make_routine_value(const Value* a, int count) {
    // a[1] is the spec block, a[2] the library and a[3] the function name. Any that are missing
    // become none and fail the checks below.
    Value spec = count > 1 ? a[1] : make_none();
    Value lib = count > 2 ? a[2] : make_none();
    Value fname = count > 3 ? a[3] : make_none();
    if (lib.type != T_LIBRARY || spec.type != T_BLOCK) raise_error("invalid-arg", "routine!");
    LibraryRecord* L = library_of(lib);
    // A freed library has a null handle and cannot bind new routines.
    if (!L->handle) raise_error("not-open-lib", L->name);
    // A string type supplies its text, and none or unset give an empty name, which is raised just
    // below. Any other value is molded, so a word gives its spelling.
    std::string name = is_string_type(fname.type) ? value_text(fname)
                       : fname.type == T_NONE || fname.type == T_UNSET ? ""
                                                                     : mold_text(fname, false);
    if (name.empty()) raise_error("invalid-arg", "routine!", "no function name");

    RoutineRecord* rr = gc_new<RoutineRecord>();
    rr->lib = L;
    rr->result_class = FC_VOID;
    // the arguments' words, for the function record's argument list
    Value arg_words = make_block(MAX_ROUTINE_ARGS);
    Series* s = spec.ser.s;
    // The spec is read as pairs. A word or lit-word followed by a block is an argument, return: in
    // any letter case sets the result, and anything not followed by a block is skipped.
    for (int32_t i = spec.index < 0 ? 0 : spec.index; s && i + 1 < s->tail; i++) {
        const Value& w = s->values[i];
        Value next = s->values[i + 1];
        if (next.type != T_BLOCK) continue;
        const Value* nested = nullptr;
        if (w.type == T_WORD || w.type == T_LIT_WORD) {
            // The count is checked before the store, so at most 16 classes are ever written.
            if (rr->argc == MAX_ROUTINE_ARGS) raise_error("invalid-arg", "routine!", "more than 16 arguments");
            rr->arg_class[rr->argc++] = class_of_type_block(next, false, &nested);
            series_append_value(arg_words.ser.s, w);
            i++;
        } else if (w.type == T_SET_WORD && names_equal_nocase(sym_name(w.word.sym), "return")) {
            rr->result_class = class_of_type_block(next, true, &nested);
            if (rr->result_class == FC_STRUCT && nested) {
                // The result layout is built once, from a struct value's layout or from a field
                // block, into a single template struct.
                StructLayout* layout = nested->type == T_STRUCT ? struct_of(*nested)->layout : struct_layout_of(*nested);
                rr->result_template = struct_new(layout);
            }
            i++;
        }
    }

    // Clears any pending dlerror state before the lookup.
    dlerror();
    void* entry = dlsym(L->handle, name.c_str());
    // A missing symbol raises cannot-open with the function name.
    if (!entry) raise_error("cannot-open", name.c_str());
    rr->entry = entry;
    // The name is copied into collector memory so that the record does not refer to the
    // std::string.
    char* copy = static_cast<char*>(gc_alloc_atomic(name.size() + 1));
    std::memcpy(copy, name.c_str(), name.size() + 1);
    rr->name = copy;

    // A cif is prepared even when the direct call will be used.
    rr->direct = direct_call_possible(rr);
    CallData* cd = gc_new<CallData>();
    for (int i = 0; i < rr->argc; i++) cd->arg_types[i] = ffi_type_of(rr->arg_class[i]);
    if (ffi_prep_cif(&cd->cif, FFI_DEFAULT_ABI, unsigned(rr->argc), ffi_type_of(rr->result_class), cd->arg_types) !=
        FFI_OK)
        raise_error("invalid-arg", "routine!", "no such call on this platform");
    rr->cif = cd;

    FunctionRecord* fr = gc_new<FunctionRecord>();
    fr->name = intern(name);
    fr->native_index = -1;
    fr->is_native = true;
    fr->is_routine = true;
    fr->routine = rr;
    fr->body = make_none();
    // The argument words become the function's argument list, so a call collects one value per
    // declared argument.
    parse_function_spec(fr, arg_words);
    fr->spec = spec;
    Value v = make_native(fr);
    v.type = T_ROUTINE;
    return v;
}

Value call_routine(FunctionRecord* fr, Value* args, int count) {
    RoutineRecord* rr = static_cast<RoutineRecord*>(fr->routine);
    // The handle is checked on every call, so a routine of a freed library raises instead of
    // calling into unloaded code.
    if (!rr->lib->handle) raise_error("not-open-lib", rr->lib->name);
    ArgSlot slots[MAX_ROUTINE_ARGS];
    void* values[MAX_ROUTINE_ARGS];
    bool any_struct = false;
    for (int i = 0; i < rr->argc; i++) {
        // Arguments missing from args are taken as none, which only the logic, c-string and struct
        // classes accept.
        Value v = i < count ? args[i] : make_none();
        ArgSlot& a = slots[i];
        values[i] = &a;
        int64_t n;
        switch (rr->arg_class[i]) {
            case FC_INT:
                if (!integer_arg(v, &n)) wrong_argument(rr, fr, i);
                // Only the low 32 bits are passed, so 4294967297 passes 1.
                a.i32 = int32_t(uint32_t(uint64_t(n)));
                break;
            case FC_LONG:
                if (!integer_arg(v, &n)) wrong_argument(rr, fr, i);
                a.l = long(n);
                break;
            case FC_INT64:
                if (!integer_arg(v, &n)) wrong_argument(rr, fr, i);
                a.i64 = n;
                break;
            case FC_CHAR:
                if (!integer_arg(v, &n)) wrong_argument(rr, fr, i);
                // Only the low byte is passed, so 65 and 321 both pass the same char.
                a.c = static_cast<signed char>(uint8_t(n));
                break;
            case FC_LOGIC:
                // none is false and any nonzero integer is true, so the C int holds 0 or 1.
                if (v.type == T_NONE) n = 0;
                else if (v.type == T_LOGIC || v.type == T_INTEGER) n = v.i != 0;
                else wrong_argument(rr, fr, i);
                a.i32 = int32_t(n);
                break;
            case FC_FLOAT:
            case FC_DOUBLE: {
                double d;
                if (v.type == T_DECIMAL) d = v.d;
                else if (v.type == T_INTEGER) d = double(v.i);
                else wrong_argument(rr, fr, i);
                if (rr->arg_class[i] == FC_DOUBLE) a.d = d;
                else a.f = d > 3.4028234663852886e38 ? __builtin_inff() : d < -3.4028234663852886e38 ? -__builtin_inff() : float(d);
                break;
            }
            case FC_PAIR:
                if (v.type != T_PAIR) wrong_argument(rr, fr, i);
                // Each component passes its low 32 bits.
                a.xy[0] = int32_t(uint32_t(uint64_t(v.pair.x)));
                a.xy[1] = int32_t(uint32_t(uint64_t(v.pair.y)));
                break;
            case FC_CSTRING:
                // A string's own bytes (the series keeps a NUL after its
                // tail), so foreign code may also fill a string or binary
                // made as a buffer.
                if (is_string_type(v.type) || v.type == T_BINARY) {
                    Series* s = v.ser.s;
                    if (s) series_changed(s, 0);  // the foreign code may write into it
                    // A position past the tail points at the terminating NUL, so the C side sees
                    // an empty string. A missing series passes a constant empty string.
                    a.p = !s ? "" : v.index >= s->tail ? reinterpret_cast<const char*>(s->bytes + s->tail)
                                                       : reinterpret_cast<const char*>(s->bytes + (v.index < 0 ? 0 : v.index));
                } else if (v.type == T_NONE) {
                    a.p = "";
                } else {
                    // Other values pass their molded text.
                    a.p = mold_text(v, false);
                }
                break;
            case FC_STRUCT:
                // A struct passes the address of its data buffer and is re-read after the call.
                if (v.type == T_STRUCT) a.p = struct_of(v)->data, any_struct = true;
                else if (v.type == T_NONE) a.p = nullptr;
                else wrong_argument(rr, fr, i);
                break;
            default:
                a.p = nullptr;
                break;
        }
    }

    union {
        ffi_arg word;
        int64_t i64;
        long l;
        float f;
        double d;
        void* p;
        int32_t xy[2];
        uint8_t bytes[16];
    } result;
    // Zeroing the result means any bytes a narrower C result does not write read as 0.
    std::memset(&result, 0, sizeof result);
    if (rr->direct) {
        W w[6];
        for (int i = 0; i < rr->argc; i++) {
            const ArgSlot& a = slots[i];
            switch (rr->arg_class[i]) {
                // Signed classes are sign-extended to a full word, so -1 as an int fills every
                // bit.
                case FC_INT: case FC_LOGIC: w[i] = W(intptr_t(a.i32)); break;
                case FC_CHAR: w[i] = W(intptr_t(a.c)); break;
                case FC_LONG: w[i] = W(a.l); break;
                case FC_INT64: w[i] = W(a.i64); break;
                default: w[i] = W(a.p); break;
            }
        }
        // The returned word is cut to each class's size when it is converted below.
        result.word = call_direct(rr->entry, rr->argc, w);
    } else {
        CallData* cd = static_cast<CallData*>(rr->cif);
        ffi_call(&cd->cif, FFI_FN(rr->entry), &result, values);
    }

    // Syncing without force takes fresh copies only of c-string fields whose address changed, and
    // only for arguments actually supplied as struct values.
    if (any_struct)  // texts the foreign code stored in struct fields are read now
        for (int i = 0; i < rr->argc && i < count; i++)
            if (rr->arg_class[i] == FC_STRUCT && args[i].type == T_STRUCT) struct_sync_from_foreign(struct_of(args[i]), false);

    switch (rr->result_class) {
        case FC_VOID: return make_unset();
        // An int result keeps its low 32 bits as a signed value, so 0xFFFFFFFF gives -1.
        case FC_INT: return make_integer(int32_t(uint32_t(result.word)));
        case FC_LONG: return make_integer(result.l);
        case FC_INT64: return make_integer(result.i64);
        // A char result is read as an unsigned byte.
        case FC_CHAR: return make_char(uint8_t(result.word));
        case FC_LOGIC: return make_logic(uint32_t(result.word) != 0);
        case FC_FLOAT: return make_decimal(result.f);
        case FC_DOUBLE: return make_decimal(result.d);
        case FC_PAIR: return make_pair(result.xy[0], result.xy[1]);
        // A null char* gives none.
        case FC_CSTRING: return result.p ? make_string(static_cast<const char*>(result.p)) : make_none();
        case FC_STRUCT: {
            // Each call overwrites the template: every struct! a routine has
            // returned shares it.
            StructRecord* t = rr->result_template;
            if (!t || !result.p) return make_none();
            // Copies the layout's size in bytes from the returned address. The forced sync then
            // takes copies of every c-string field, since all of them now point into foreign
            // memory.
            std::memcpy(t->data, result.p, t->layout->size);
            struct_sync_from_foreign(t, true);
            return make_struct_from_record(t);
        }
        default: return make_none();
    }
}

}  // namespace tv
