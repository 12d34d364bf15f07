// Evaluating the embedded boot block and modules, and finishing the system
// object around them.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boot/console.h"
#include "boot/embedded.h"
#include "boot/startup.h"
#include "core/native.h"
#include "core/context.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/series.h"
#include "core/symbol.h"
#include "eval/eval.h"
#include "eval/function.h"
#include "ports/ports.h"
#include "text/prescan.h"
#include "text/scan.h"
#include "view/platform/platform.h"

namespace tv {

// Linear scan of k_embedded_scripts, which ends at an entry with a null name; an unknown name
// gives nullptr.
static const EmbeddedScript* find_script(const char* name) {
    for (const EmbeddedScript* s = k_embedded_scripts; s->name; s++)
        if (!std::strcmp(s->name, name)) return s;
    return nullptr;
}

static Value load_embedded(const char* name) {
    const EmbeddedScript* s = find_script(name);
    // An unknown script yields an empty block rather than an error.
    if (!s) return make_block();
    // A prescanned copy of the same name is preferred and has its header taken off; if decoding it
    // fails the loop stops and the embedded text is scanned instead.
    for (const EmbeddedScript* p = k_prescanned_scripts; p && p->name; p++) {
        if (std::strcmp(p->name, name)) continue;
        Value block;
        if (prescan_decode(p->data, p->size, &block)) return take_header(block, nullptr);
        break;
    }
    return load_text(reinterpret_cast<const char*>(s->data), s->size, nullptr);
}

// Resolves the word by its canonical symbol through g_global's context chain; callers check for a
// null result.
static Value* global_slot(const char* name) { return chain_find(g_global, sym_canon(intern(name))); }

// Gives none both for a value that is not an object and for a field it lacks, so callers can chain
// lookups as step 10 does.
static Value field_of(const Value& obj, const char* name) {
    if (obj.type != T_OBJECT) return make_none();
    int32_t i = context_find(obj.obj.ctx, sym_canon(intern(name)));
    return i >= 0 ? obj.obj.ctx->values[i] : make_none();
}

// Does nothing on a non-object, so a missing system part is skipped rather than reported.
static void set_field(const Value& obj, const char* name, const Value& v) {
    if (obj.type == T_OBJECT) context_set(obj.obj.ctx, intern(name), v);
}

static Value tuple_of(std::initializer_list<uint8_t> parts) {
    uint8_t b[10];
    int n = 0;
    for (uint8_t p : parts) b[n++] = p;
    return make_tuple_n(b, n);
}

// The object's context is parented on g_global; self is added first and refers to the object
// itself, then the fields follow in list order.
static Value new_object(std::initializer_list<std::pair<const char*, Value>> fields) {
    Context* c = context_new(g_global, 32);
    Value obj = make_object(c);
    context_add(c, sym::self, obj);
    for (auto& f : fields) context_add(c, intern(f.first), f.second);
    return obj;
}

// Runs a block with an error frame; reports an error on standard error.
static void module_trap(const char* name, const Value& block) {
    // g_current is saved because an error can unwind from inside another context.
    Context* saved = g_current;
    try {
        ErrorFrame frame;
        do_block(block);
    } catch (const ErrorSignal&) {
        // stdout is flushed first so the report appears after the module's own output.
        std::fflush(stdout);
        std::fprintf(stderr, "** module %s stopped: %s %s %s\n", name, g_error.id.c_str(), g_error.arg1.c_str(),
                     g_error.arg2.c_str());
    } catch (const ThrowSignal&) {
    }
    // Clearing the exit state keeps one that the module set from stopping later evaluation.
    g_exit_state = EXIT_NONE;
    g_current = saved;
}

static void finish_system() {
    Value* sys = global_slot("system");
    if (!sys || sys->type != T_OBJECT) return;
    Value system = *sys;
    // words: an object whose context is the global context
    set_field(system, "words", make_object(g_global));
    Value standard = field_of(system, "standard");
    Value file = make_string("./");
    // Retyping a string value gives the file value ./ for system/script/path.
    file.type = T_FILE;
    Value script = new_object({{"path", file},
                               {"args", make_block()},
                               {"title", make_string("Untitled")},
                               {"header", standard.type == T_OBJECT ? field_of(standard, "script") : make_none()},
                               {"parent", make_none()}});
    set_field(system, "script", script);
    Value options = new_object({{"boot", make_none()},
                                {"home", make_string("./")},
                                {"args", make_block()},
                                {"script", make_none()},
                                {"quiet", make_logic(false)}});
    set_field(system, "options", options);
    set_field(system, "version", tuple_of({2, 7, 8, 3, 1}));
    set_field(system, "core", tuple_of({2, 7, 8}));
    // load_text returns a block; its first scanned value is kept as build.
    set_field(system, "build", load_text("1-Jan-2011/16:39:07-8:00", 24, nullptr).ser.s->values[0]);
    set_field(system, "product", make_word(T_WORD, "Reri"));
}

static void copy_standard_prototypes() {
    Value* sys = global_slot("system");
    if (!sys) return;
    Value standard = field_of(*sys, "standard");
    if (standard.type != T_OBJECT) return;
    // Each prototype present in system/standard is bound globally under the same word; absent ones
    // are skipped.
    for (const char* name : {"face", "feel", "error", "port", "para", "font", "sound"}) {
        int32_t i = context_find(standard.obj.ctx, sym_canon(intern(name)));
        if (i >= 0) context_set(g_global, intern(name), standard.obj.ctx->values[i]);
    }
}

// Runs after copy_standard_prototypes, so these fresh face and feel objects replace any copied
// from system/standard, both globally and in standard.
static void default_face_and_feel() {
    Value feel = new_object({{"detect", make_none()}, {"over", make_none()}, {"engage", make_none()},
                             {"redo", make_none()}});
    Value face = new_object({{"pane", make_block()},      {"feel", feel},
                             {"offset", make_pair(0, 0)}, {"size", make_pair(100, 100)},
                             {"text", make_string("")},   {"color", make_tuple(0, 0, 0, 255)},
                             {"image", make_none()},      {"draw", make_none()},
                             {"effect", make_none()},     {"font", make_none()},
                             {"para", make_none()},       {"edge", make_none()},
                             {"data", make_none()},       {"rate", make_none()},
                             {"actors", make_none()},     {"options", make_block()},
                             {"flags", make_block()},     {"state", make_block()},
                             {"edge", make_none()},       {"parent", make_none()},
                             {"action", make_none()},     {"alt-action", make_none()}});
    context_set(g_global, intern("face"), face);
    context_set(g_global, intern("feel"), feel);
    Value* sys = global_slot("system");
    if (!sys) return;
    Value standard = field_of(*sys, "standard");
    if (standard.type == T_OBJECT) {
        set_field(standard, "face", face);
        set_field(standard, "feel", feel);
    }
}

void startup_boot_scripts() {
    // The Done guard clears g_booting on every way out, including the early return and a raised
    // error.
    g_booting = true;
    struct Done {
        ~Done() { g_booting = false; }
    } done;
    // 1. the first system object
    context_set(g_global, sym::system,
                new_object({{"version", tuple_of({2, 7, 8})},
                            {"product", make_word(T_WORD, "core")},
                            {"platform", tuple_of({0, 3, 1})},
                            {"options", make_none()},
                            {"standard", make_none()}}));
    // 2. the boot block: its value is the block of sections; four are run
    Value boot = load_embedded("boot");
    // Evaluating the boot block runs its top-level code too; only its final value is taken as the
    // sections.
    Value sections = do_block(boot);
    if (sections.type != T_BLOCK) return;
    Series* s = sections.ser.s;
    // The counter n counts every element, not only blocks: with sections [a [b] [c] d [e]], blocks
    // b and c run and e never does.
    for (int32_t i = sections.index, n = 0; i < s->tail && n < 4; i++, n++) {
        Value sec = s->values[i];
        if (sec.type == T_BLOCK) eval_block(sec, g_global);
    }
    // 3. natives the boot block replaced
    for (const char* n : {"forall", "forskip", "round"}) reregister_native(n);
    // 4, 5
    finish_system();
    init_console_ports();
    // 6, 7
    copy_standard_prototypes();
    default_face_and_feel();
    // 8. modules run without a trap
    for (const char* m : {"mezzanine", "protocols", "graphics", "draw", "view"}) {
        Value blk = load_embedded(m);
        // These modules run untrapped, so an error in one leaves this function and skips every
        // step after it.
        eval_block(blk, g_global);
    }
    // 9. the desktop, trapped
    if (!std::getenv("T2_SKIP_VIEW")) {
        // Reached only when T2_SKIP_VIEW is unset; setting it to anything skips the desktop and
        // the three re-registrations below.
        Value desk = load_embedded("desktop");
        // Trapped, so a failing desktop is reported and boot continues.
        if (desk.type == T_BLOCK) module_trap("Reri Desktop", desk);
        for (const char* n : {"alert", "unview", "request-file"}) reregister_native(n);
    }
    // 10. the screen face's size
    if (Value* sys = global_slot("system")) {
        Value view = field_of(*sys, "view");
        Value screen = field_of(view, "screen-face");
        if (screen.type == T_OBJECT) {
            int w = screen_width(), h = screen_height();
            // Each dimension falls back on its own: a screen of 300x800 becomes 1024x800.
            set_field(screen, "size", make_pair(w < 320 ? 1024 : w, h < 240 ? 768 : h));
        }
    }
    // 11.
    for (const char* n : {"round", "forall", "forskip", "exists?", "rename", "delete", "with", "size?", "dir?",
                          "make-dir", "clean-path", "split-path", "dirize", "suffix?", "apply"})
        reregister_native(n);
    // 12. an extra module named by the environment (user code, not a helper)
    g_booting = false;
    // g_booting is already false here, so the extra module runs as ordinary code; an unset or
    // empty variable skips it.
    const char* extra = std::getenv("T2_EXTRA_MODULE");
    if (extra && *extra) {
        Value blk = load_file(extra, nullptr);
        // A file that does not load as a block is skipped; errors raised while it runs are
        // reported, not fatal.
        if (blk.type == T_BLOCK) module_trap(extra, blk);
    }
}

}  // namespace tv
