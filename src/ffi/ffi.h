// The foreign interface: library!, routine! and struct! values.
//
// A library! holds a LibraryRecord (the dlopen handle, null once freed). A
// routine! is a function value whose record has is_routine set and points
// at a RoutineRecord; arguments and results travel with the C type of their
// class through libffi. A struct! holds a StructRecord: a collector-owned
// data buffer laid out as this platform's C compiler lays out the same
// fields, so its address can be handed to C code.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/value.h"

namespace tv {

struct FunctionRecord;

// ---- entry points the evaluator calls ------------------------------------
Value call_routine(FunctionRecord* r, Value* args, int count);
// A field of a struct! by name; *ok false when there is no such field.
Value get_struct_field(const Value& st, uint32_t sym, bool* ok);
// Write a field by name; false when there is no such field.
bool set_struct_field(Value& st, uint32_t sym, const Value& v);

// ---- type classes --------------------------------------------------------
// One class per C type a field, argument or result can have.
enum FfiClass : uint8_t {
    FC_VOID,     // results only: no value (unset)
    FC_INT,      // C int
    FC_LONG,     // C long
    FC_INT64,    // int64_t
    FC_CHAR,     // C char
    FC_LOGIC,    // C int holding 0 or 1
    FC_FLOAT,    // C float
    FC_DOUBLE,   // C double
    FC_PAIR,     // struct { int x, y; }
    FC_CSTRING,  // char*
    FC_STRUCT,   // pointer to a struct (arguments, results, reference fields)
    FC_INLINE,   // a nested struct stored inline (fields only)
};

// The class a type name stands for (case-insensitive); false when unknown.
bool ffi_class_of_name(const char* name, FfiClass* out);
// A type element's name: a word's spelling, a string's text, a datatype's
// name; null for any other value.
const char* ffi_type_name(const Value& v);

// ---- records -------------------------------------------------------------
struct LibraryRecord {
    void* handle;      // null once freed
    const char* name;  // as given to load/library
};

struct StructLayout;

struct StructField {
    uint32_t sym;
    const char* type_text;  // for mold
    FfiClass cls;
    uint32_t offset, size;
    uint32_t side;          // first side-table entry of this field
    StructLayout* nested;   // FC_INLINE
};

struct StructLayout {
    int count;
    StructField* fields;
    uint32_t size, align;
    uint32_t side_count;    // side entries, nested inline fields included
};

// Per c-string or struct-reference field: the private copy (or remembered
// struct) and the address the field held when it was taken.
struct SideEntry {
    void* p;
    uintptr_t addr;
};

struct StructRecord {
    StructLayout* layout;
    uint8_t* data;        // layout->size bytes (at least 1)
    SideEntry* side;      // layout->side_count entries
    StructRecord* owner;  // for a nested view: the struct owning data and side
};

struct RoutineRecord {
    LibraryRecord* lib;
    void* entry;
    const char* name;
    int argc;
    FfiClass arg_class[16];
    FfiClass result_class;
    StructRecord* result_template;  // FC_STRUCT results with a layout
    void* cif;                      // the prepared libffi call
    bool direct;                    // word-sized arguments only: called without libffi
};

// ---- shared helpers ------------------------------------------------------
inline StructRecord* struct_of(const Value& v) { return static_cast<StructRecord*>(v.ptr.p); }
Value make_struct_from_record(StructRecord* r);
// A layout from a block of fields (raises invalid-arg on an unknown type).
StructLayout* struct_layout_of(const Value& spec);
// A zero-filled struct of a layout.
StructRecord* struct_new(StructLayout* layout);
// After foreign code may have written the struct: take private copies of
// the texts its c-string fields now point at (every one when force is set,
// else those whose address changed) and forget references that moved.
void struct_sync_from_foreign(StructRecord* r, bool force);
// The library record of a library! value.
inline LibraryRecord* library_of(const Value& v) { return static_cast<LibraryRecord*>(v.ptr.p); }

}  // namespace tv
