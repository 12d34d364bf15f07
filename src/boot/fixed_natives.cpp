// Natives with fixed behaviour (security, browser and bookkeeping hooks that
// do nothing on this system) and the start-up `help`.
#include <cstdio>

#include "core/memory.h"
#include "core/native.h"
#include "core/context.h"
#include "core/symbol.h"
#include "eval/function.h"
#include "text/mold.h"

namespace tv {

// Returns its first argument as it is, so every hook bound to this in the table below hands its
// input straight back.
static void n_first_arg(Value* r, Value* a, int) { *r = a[0]; }
static void n_none(Value* r, Value*, int) { *r = make_none(); }
static void n_true(Value* r, Value*, int) { *r = make_logic(true); }
static void n_false(Value* r, Value*, int) { *r = make_logic(false); }
static void n_recycle(Value* r, Value*, int) {
    GC_gcollect();
    *r = make_none();
}

// Prints the word, then each plain argument name, then each refinement with its own arguments. A
// refinement's argument names sit in one flat array, starting at ref_first_arg[k] and running for
// ref_arg_counts[k] names.
static void print_native_usage(const char* word, const FunctionRecord* f) {
    std::printf("USAGE:\n\t%s", word);
    for (int i = 0; i < f->arg_count; i++) std::printf(" %s", sym_name(f->arg_names[i]));
    for (int k = 0; k < f->ref_count; k++) {
        std::printf(" /%s", sym_name(f->ref_names[k]));
        for (int j = 0; j < f->ref_arg_counts[k]; j++)
            std::printf(" %s", sym_name(f->ref_arg_names[f->ref_first_arg[k] + j]));
    }
    std::printf("\nDESCRIPTION:\n\t%s is a native value.\n", word);
}

static void n_help(Value* r, Value* a, int) {
    const Value& w = a[0];
    // An argument of none or unset means help was called with no word, so the general text is
    // printed.
    if (w.type == T_NONE || w.type == T_UNSET) {
        std::printf("TAVRO 2 clone -- help\n");
        std::printf("  help word        show information about a word\n");
        std::printf("  help             this message\n");
        std::printf("  Type  help print  to try it.\n");
    } else if (is_word_type(w.type)) {
        const char* name = sym_name(w.word.sym);
        // The word is looked up by its canonical symbol through the current context. A null slot
        // means the word has no binding anywhere on that chain.
        Value* slot = current_find(w.word.canon);
        if (!slot) {
            std::printf("%s: undefined\n", name);
        } else if (slot->type == T_NATIVE && slot->fn.rec) {
            print_native_usage(name, slot->fn.rec);
        } else if (slot->type == T_FUNCTION) {
            std::printf("%s is a function value.\n", name);
        } else {
            std::printf("%s is a %s value: %s\n", name, type_name(*slot), mold_text(*slot, true));
        }
    } else {
        std::printf("%s\n", mold_text(w, true));
    }
    std::fflush(stdout);
    *r = make_none();
}

// Hooks that change nothing return their argument, the rest return none or a fixed logic. recycle
// is the one entry that does work here: it runs a full collection of the garbage-collected heap.
static const NativeImpl fixed_natives[] = {
    {"protect", n_first_arg},  {"unprotect", n_first_arg}, {"encloak", n_first_arg},
    {"decloak", n_first_arg},  {"else", n_first_arg},      {"path", n_first_arg},
    {"alias", n_first_arg},    {"secure", n_first_arg},    {"update", n_none},
    {"access-os", n_none},     {"browse", n_none},         {"set-browser-path", n_none},
    {"do-browser", n_none},    {"create-link", n_none},    {"trace", n_none},
    {"recycle", n_recycle},       {"stats", n_none},          {"script?", n_true},
    {"input?", n_false},       {"connected?", n_false},    {"help", n_help},
};
// Registration runs during static initialisation, before main, so these names are in the registry
// before start-up binds table rows to them.
TV_REGISTER_NATIVES(fixed_natives);

}  // namespace tv
