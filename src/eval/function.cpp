// Function records: the spec dialect, creation and binding of user
// functions, and native records for table rows.
#include "eval/function.h"

#include <cstring>

#include "core/context.h"
#include "core/memory.h"
#include "core/series.h"
#include "core/symbol.h"
#include "eval/eval.h"
#include "text/scan.h"

namespace tv {

// The argument block's lists as read, before they are given their own storage.
struct SpecLists {
    uint32_t args[MAX_ARGS], refs[MAX_REFS], ref_args[256], locals[MAX_LOCALS];
    uint8_t arg_kinds[MAX_ARGS], ref_arg_kinds[256];
    uint16_t ref_counts[MAX_REFS], ref_first[MAX_REFS];
    int nargs = 0, nrefs = 0, nref_args = 0, nlocals = 0;

    size_t bytes() const {
        return size_t(nargs + nrefs + nref_args + nlocals) * 4 + size_t(2 * nrefs) * 2 + size_t(nargs + nref_args);
    }
};

static void read_spec(const Value& spec, SpecLists& L) {
    enum { PLAIN, REF, LOCAL, REF_IGNORED } mode = PLAIN;
    if (!is_block_like(spec.type) || !spec.ser.s) return;
    Series* s = spec.ser.s;
    for (int32_t i = spec.index < 0 ? 0 : spec.index; i < s->tail; i++) {
        const Value& e = s->values[i];
        if (e.type == T_REFINEMENT) {
            if (e.word.canon == sym::local) {
                mode = LOCAL;
            } else if (L.nrefs < MAX_REFS) {
                L.ref_first[L.nrefs] = uint16_t(L.nref_args);
                L.ref_counts[L.nrefs] = 0;
                L.refs[L.nrefs++] = e.word.sym;
                mode = REF;
            } else {
                mode = REF_IGNORED;
            }
            continue;
        }
        if (e.type != T_WORD && e.type != T_LIT_WORD && e.type != T_GET_WORD) continue;
        uint8_t kind = e.type == T_WORD ? ARG_EVAL : e.type == T_LIT_WORD ? ARG_LIT : ARG_GET;
        switch (mode) {
            case LOCAL:
                if (L.nlocals < MAX_LOCALS) L.locals[L.nlocals++] = e.word.sym;
                break;
            case PLAIN:
                if (L.nargs < MAX_ARGS) L.args[L.nargs] = e.word.sym, L.arg_kinds[L.nargs++] = kind;
                break;
            case REF:
                if (L.nref_args < 256) {
                    L.ref_args[L.nref_args] = e.word.sym;
                    L.ref_arg_kinds[L.nref_args++] = kind;
                    L.ref_counts[L.nrefs - 1]++;
                }
                break;
            case REF_IGNORED:
                break;
        }
    }
}

// Copies the lists into `block` (L.bytes() long, 4-byte aligned) and points
// the record at them. A record's lists never change once made.
// Calls add with each frame name in frame order: the arguments, each
// refinement followed by its arguments, then the locals.
template <class Add>
static void each_frame_name(const SpecLists& L, Add add) {
    for (int i = 0; i < L.nargs; i++) add(L.args[i]);
    for (int i = 0; i < L.nrefs; i++) {
        add(L.refs[i]);
        for (int j = 0; j < L.ref_counts[i]; j++) add(L.ref_args[L.ref_first[i] + j]);
    }
    for (int i = 0; i < L.nlocals; i++) add(L.locals[i]);
}

static void place_spec(FunctionRecord* r, const Value& spec, const SpecLists& L, char* block) {
    auto take = [&block](const void* src, size_t n) {
        void* d = block;
        if (n) std::memcpy(d, src, n);
        block += n;
        return d;
    };
    r->spec = spec;
    r->arg_count = uint16_t(L.nargs);
    r->ref_count = uint16_t(L.nrefs);
    r->ref_arg_total = uint16_t(L.nref_args);
    r->local_count = uint16_t(L.nlocals);
    r->arg_names = static_cast<uint32_t*>(take(L.args, 4 * size_t(L.nargs)));
    r->ref_names = static_cast<uint32_t*>(take(L.refs, 4 * size_t(L.nrefs)));
    r->ref_arg_names = static_cast<uint32_t*>(take(L.ref_args, 4 * size_t(L.nref_args)));
    r->local_names = static_cast<uint32_t*>(take(L.locals, 4 * size_t(L.nlocals)));
    r->ref_arg_counts = static_cast<uint16_t*>(take(L.ref_counts, 2 * size_t(L.nrefs)));
    r->ref_first_arg = static_cast<uint16_t*>(take(L.ref_first, 2 * size_t(L.nrefs)));
    r->arg_kinds = static_cast<uint8_t*>(take(L.arg_kinds, size_t(L.nargs)));
    r->ref_arg_kinds = static_cast<uint8_t*>(take(L.ref_arg_kinds, size_t(L.nref_args)));
    int total = L.nargs + L.nrefs + L.nref_args;
    r->slot_total = uint16_t(total > MAX_SLOTS ? MAX_SLOTS : total);
}

void parse_function_spec(FunctionRecord* r, const Value& spec) {
    SpecLists L;
    read_spec(spec, L);
    // The eight lists share one allocation: start-up makes hundreds of records.
    place_spec(r, spec, L, static_cast<char*>(gc_alloc_atomic(L.bytes() + 1)));
    classify_call(r);
}

// Frame slot of each argument-layout position, into slots[r->slot_total].
static void fill_layout_slots(const FunctionRecord* r, const Context* f, int32_t* slots) {
    int n = r->slot_total;
    int pos = 0;
    for (int i = 0; i < r->arg_count && pos < n; i++) slots[pos++] = context_find(f, sym_canon(r->arg_names[i]));
    for (int k = 0; k < r->ref_count && pos < n; k++) {
        slots[pos++] = context_find(f, sym_canon(r->ref_names[k]));
        for (int j = 0; j < r->ref_arg_counts[k] && pos < n; j++)
            slots[pos++] = context_find(f, sym_canon(r->ref_arg_names[r->ref_first_arg[k] + j]));
    }
}

void compute_layout_slots(FunctionRecord* r) {
    Context* f = r->frame;
    if (!f) return;
    int n = r->slot_total;
    int32_t* slots = static_cast<int32_t*>(gc_alloc_atomic(sizeof(int32_t) * size_t(n ? n : 1)));
    fill_layout_slots(r, f, slots);
    r->layout_slots = slots;
    r->frame_count0 = f->count;
}

int refinement_slot(const FunctionRecord* r, uint32_t canon) {
    int slot = r->arg_count;
    for (int i = 0; i < r->ref_count; i++) {
        if (sym_canon(r->ref_names[i]) == canon) return slot;
        slot += 1 + r->ref_arg_counts[i];
    }
    return -1;
}

static FunctionRecord* new_record() {
    FunctionRecord* r = gc_new<FunctionRecord>();
    r->name = NO_NAME;
    r->native_index = -1;
    r->spec = make_none();
    r->body = make_none();
    return r;
}

FunctionRecord* make_native_record(int row) {
    FunctionRecord* r = new_record();
    const char* name = k_native_table[row].name;
    const char* spec = k_native_table[row].spec;
    r->name = intern(name);
    r->is_native = true;
    r->native_index = native_index(name);
    r->fn = native_fn_for_row(r->native_index);
    parse_function_spec(r, load_text(spec, std::strlen(spec)));
    return r;
}

FunctionRecord* make_unresolved_native(const Value& spec) {
    FunctionRecord* r = new_record();
    r->is_native = true;
    r->native_index = -1;
    r->fn = nullptr;
    parse_function_spec(r, spec);
    return r;
}

// The first bound word found depth first in the body names the defining
// context. Bindings left in the body by an earlier function made from the
// same literal (or from a function literal nested in it) are skipped: they
// name that earlier function's frame, and taking it would chain every new
// frame onto the last one when a loop or a repeated call makes the function
// again. `path` holds the blocks being walked, outermost first.
static Context* first_binding(const Series* s, const Series** path, int depth) {
    if (!s || depth >= 200) return nullptr;
    for (int d = 0; d < depth; d++)
        if (path[d] == s) return nullptr;  // a block inside itself
    path[depth] = s;
    for (int32_t i = 0; i < s->tail; i++) {
        const Value& e = s->values[i];
        if ((e.type == T_WORD || e.type == T_SET_WORD || e.type == T_GET_WORD) && e.word.binding) {
            Context* c = e.word.binding;
            bool stale = false;
            if (c->is_frame)
                for (int d = 0; d <= depth && !stale; d++) stale = c->body == path[d];
            if (!stale) return c;
        }
        if ((is_block_like(e.type)) && e.ser.s)
            if (Context* c = first_binding(e.ser.s, path, depth + 1)) return c;
    }
    return nullptr;
}

static Context* first_binding(const Series* s) {
    const Series* path[200];
    return first_binding(s, path, 0);
}

// The context a new function's frame hangs under.
static Context* defining_context(const Value& spec, const Value& body) {
    Context* def = is_block_like(body.type) ? first_binding(body.ser.s) : nullptr;
    if (!def && is_block_like(spec.type)) def = first_binding(spec.ser.s);
    // A frame named by a binding in the code is never taken: the function
    // takes that frame's own defining context instead. Frames are reused by
    // every call and restored after each, so nothing is lost to the words
    // bound to them (they keep that binding and read it), while a function
    // made from a copy of another's body, or again and again inside calls,
    // would otherwise hang its frame under the last one and chains of frames
    // would grow with every run. (Unbound code made during a call still
    // belongs to the running frame below: its lookups are dynamic.)
    for (int hops = 0; def && def->is_frame && hops < 256; hops++) def = def->parent;
    if (!def) {
        // Unbound code: the definition belongs to the context the code was
        // called from, not to the frame of whichever boot-script helper
        // (func, does, throw-on-error ...) happens to be creating it;
        // otherwise those helpers' argument names would shadow globals in
        // every function. Helper frames are left through the calls that
        // entered them.
        def = g_current;
        // (bounded: a helper re-entered from inside its own call would
        // otherwise be its own caller)
        for (int hops = 0; def && def->is_system; hops++) {
            Context* next = def->caller ? def->caller : def->parent;
            def = next == def || hops > 256 ? nullptr : next;
        }
        if (!def) def = g_global;
        def = nesting_parent(def);
    }
    return def;
}

// ---- argument blocks read once for many functions ----------------------------

// What an argument block gives every function made from it: the argument lists,
// the argument layout and the frame's names. Loops and repeated calls make
// functions from one argument block literal again and again; from its second use on,
// a block is read once into a SharedSpec, kept with the type and symbol of
// each element it held then, and a block changed since no longer matches
// and is read anew. Records only point at this data, which never changes,
// so an argument block changed after a function was made leaves that function
// as it was.
struct SharedSpec {
    int32_t length;
    uint32_t* shape;  // per element: type, then the symbol of words and refinements
    FunctionRecord lists;  // the argument counts and lists (nothing else)
    uint32_t frame_count;
    uint32_t* frame_syms;
    uint32_t* frame_canons;
    int32_t* layout;  // frame slot of each argument-layout position
    bool layout_ready;  // (filled from the first frame made with it)
};

// The argument blocks last used, by series and index: a block seen once is only
// noted, so functions made once (start-up makes hundreds) carry their own
// lists and no shared copy.
struct SpecSlot {
    const Series* series;
    int32_t index;
    SharedSpec* shared;
};
constexpr int SPEC_SLOTS = 64, SPEC_MAX_LENGTH = 128;
static SpecSlot g_spec_slots[SPEC_SLOTS];  // (static data: the collector sees it)

static void element_shape(const Value& e, uint32_t* out) {
    out[0] = e.type;
    out[1] = (is_word_type(e.type) || e.type == T_REFINEMENT) ? e.word.sym : 0;
}

static bool same_shape(const SharedSpec* sh, const Series* s, int32_t from) {
    if (sh->length != s->tail - from) return false;
    for (int32_t i = 0; i < sh->length; i++) {
        uint32_t now[2];
        element_shape(s->values[from + i], now);
        if (now[0] != sh->shape[2 * i] || now[1] != sh->shape[2 * i + 1]) return false;
    }
    return true;
}

static SharedSpec* read_shared_spec(const Value& spec, SpecLists& L) {
    read_spec(spec, L);
    const Series* s = spec.ser.s;
    int32_t from = spec.index < 0 ? 0 : spec.index;
    int32_t length = s->tail - from;
    uint32_t n = uint32_t(L.nargs + L.nrefs + L.nref_args + L.nlocals);
    int total = L.nargs + L.nrefs + L.nref_args;
    size_t nlayout = size_t(total > MAX_SLOTS ? MAX_SLOTS : total);
    constexpr size_t head = (sizeof(SharedSpec) + 15) / 16 * 16;
    size_t words = size_t(2 * n) + nlayout + size_t(2 * length);
    char* mem = static_cast<char*>(gc_alloc(head + 4 * words + L.bytes() + 1));
    auto* sh = reinterpret_cast<SharedSpec*>(mem);
    auto* w = reinterpret_cast<uint32_t*>(mem + head);
    sh->frame_syms = w;
    sh->frame_canons = w + n;
    sh->layout = reinterpret_cast<int32_t*>(w + 2 * n);
    sh->shape = w + 2 * n + nlayout;
    place_spec(&sh->lists, make_none(), L, reinterpret_cast<char*>(w + words));
    uint32_t k = 0;
    each_frame_name(L, [sh, &k](uint32_t sym) {
        sh->frame_syms[k] = sym;
        sh->frame_canons[k++] = sym_canon(sym);
    });
    sh->frame_count = n;
    sh->length = length;
    for (int32_t i = 0; i < length; i++) element_shape(s->values[from + i], sh->shape + 2 * i);
    return sh;
}

// The shared reading of the argument block, or null when its lists are to be
// read into the record (first use, start-up, or not a block worth keeping).
static SharedSpec* shared_spec(const Value& spec, SpecLists& L) {
    if (g_booting || !is_block_like(spec.type) || !spec.ser.s) return nullptr;
    const Series* s = spec.ser.s;
    int32_t from = spec.index < 0 ? 0 : spec.index;
    if (from > s->tail || s->tail - from > SPEC_MAX_LENGTH) return nullptr;
    SpecSlot& slot = g_spec_slots[((reinterpret_cast<uintptr_t>(s) >> 4) ^ uint32_t(from) * 7u) % SPEC_SLOTS];
    if (slot.series != s || slot.index != from) {
        slot = {s, from, nullptr};
        return nullptr;
    }
    if (!slot.shared || !same_shape(slot.shared, s, from)) slot.shared = read_shared_spec(spec, L);
    return slot.shared;
}

FunctionRecord* make_function_record(const Value& spec, const Value& body) {
    SpecLists L;
    SharedSpec* sh = shared_spec(spec, L);
    if (!sh) read_spec(spec, L);
    Context* def = defining_context(spec, body);

    // Scripts make functions by the hundred thousand, so the record, its
    // frame (head, cells, names) and, unless they are shared, the argument
    // layout and the argument lists are one allocation. A frame that grows
    // later moves its cells and names out, as any context does.
    uint32_t nslots = sh ? sh->frame_count : uint32_t(L.nargs + L.nrefs + L.nref_args + L.nlocals);
    uint32_t cap = nslots ? nslots : 1;
    int total = L.nargs + L.nrefs + L.nref_args;
    size_t nlayout = sh ? 0 : size_t(total > MAX_SLOTS ? MAX_SLOTS : total);
    constexpr size_t rec_size = (sizeof(FunctionRecord) + 15) / 16 * 16;
    constexpr size_t ctx_size = (sizeof(Context) + 15) / 16 * 16;  // cells start 16-aligned
    size_t cells_at = rec_size + ctx_size;
    size_t names_at = cells_at + sizeof(Value) * cap;
    size_t layout_at = names_at + sizeof(uint32_t) * 2 * cap;
    size_t lists_at = layout_at + sizeof(int32_t) * nlayout;
    char* mem = static_cast<char*>(gc_alloc(lists_at + (sh ? 0 : L.bytes())));

    auto* r = reinterpret_cast<FunctionRecord*>(mem);
    if (sh) {
        *r = sh->lists;
        r->spec = spec;
    } else {
        place_spec(r, spec, L, mem + lists_at);
    }
    r->name = NO_NAME;
    r->native_index = -1;
    r->body = body;
    r->defining = def;

    // (the allocation is zeroed: no index, no caller, no cached lookups)
    auto* f = reinterpret_cast<Context*>(mem + rec_size);
    f->capacity = cap;
    f->values = reinterpret_cast<Value*>(mem + cells_at);
    f->syms = reinterpret_cast<uint32_t*>(mem + names_at);
    f->canons = f->syms + cap;
    f->parent = def;
    if (sh) {
        if (nslots) {
            std::memcpy(f->syms, sh->frame_syms, sizeof(uint32_t) * nslots);
            std::memcpy(f->canons, sh->frame_canons, sizeof(uint32_t) * nslots);
        }
        for (uint32_t i = 0; i < nslots; i++) f->values[i] = make_none();
    } else {
        uint32_t n = 0;
        each_frame_name(L, [f, &n](uint32_t sym) {
            f->syms[n] = sym;
            f->canons[n] = sym_canon(sym);
            f->values[n++] = make_none();
        });
    }
    f->count = nslots;
    f->is_frame = true;
    f->is_system = g_booting;
    f->body = is_block_like(body.type) ? body.ser.s : nullptr;
    r->frame = f;

    if (sh) {
        if (!sh->layout_ready) fill_layout_slots(r, f, sh->layout), sh->layout_ready = true;
        r->layout_slots = sh->layout;
    } else {
        r->layout_slots = reinterpret_cast<int32_t*>(mem + layout_at);
        fill_layout_slots(r, f, r->layout_slots);
    }
    r->frame_count0 = f->count;
    if (is_block_like(body.type) && body.ser.s) bind_block(body.ser.s, f, true);
    classify_call(r);
    return r;
}

}  // namespace tv
