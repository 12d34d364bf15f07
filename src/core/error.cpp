// Raising errors, the id mapping into error! values, and disarm.
#include "core/error.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/context.h"
#include "core/memory.h"
#include "core/series.h"
#include "core/symbol.h"

namespace tv {

PendingError g_error;
int g_error_frames = 0;
int g_catch_frames = 0;
Value g_thrown;
Value g_thrown_name;
int g_exit_state = 0;
Value g_exit_value;

void (*g_error_trace)() = nullptr;
Series* (*g_error_near)(int32_t* index) = nullptr;
const char* (*g_error_mold)(const Value& v) = nullptr;
char* g_stack_limit = nullptr;

// Standard output is flushed first so the message follows any printed output. A script-made
// record's message takes precedence; otherwise the id and both arguments print, with absent ones
// as empty text.
void print_script_error(const char* prefix) {
    std::fflush(stdout);
    if (g_error.record && g_error.record->message) {
        std::fprintf(stderr, "%s: %s\n", prefix, g_error.record->message);
        std::fflush(stderr);
        return;
    }
    std::fprintf(stderr, "%s: %s %s %s\n", prefix, g_error.id.c_str(), g_error.arg1.c_str(),
                 g_error.arg2.c_str());
    std::fflush(stderr);
}

// The has flags keep a missing argument apart from an empty one; error_from_pending uses them to
// decide which fields to fill. Any record is cleared, and the evaluator hook, when installed,
// supplies the current block and expression index.
static void record(const char* id, const char* a1, const char* a2) {
    g_error.id = id ? id : "";
    g_error.has_id = id != nullptr;
    g_error.arg1 = a1 ? a1 : "";
    g_error.has1 = a1 != nullptr;
    g_error.arg2 = a2 ? a2 : "";
    g_error.has2 = a2 != nullptr;
    g_error.record = nullptr;
    g_error.near_index = 0;
    g_error.near = g_error_near ? g_error_near(&g_error.near_index) : nullptr;
}

// The trace hook runs first. With an error frame installed, ErrorSignal unwinds to it; otherwise
// the message prints and the process exits with status 1.
[[noreturn]] static void deliver() {
    if (g_error_trace) g_error_trace();
    if (g_error_frames > 0) throw ErrorSignal{};
    print_script_error();
    std::exit(1);
}

void raise_error(const char* id, const char* arg1, const char* arg2) {
    record(id, arg1, arg2);
    // record leaves arg3 alone, so a type list left by an earlier expect-arg is cleared here.
    g_error.has3 = false;
    g_error.arg3.clear();
    deliver();
}

void raise_expect_arg(const char* arg1, const char* arg2, const char* types) {
    record("expect-arg", arg1, arg2);
    g_error.arg3 = types ? types : "";
    g_error.has3 = types != nullptr;
    deliver();
}

void raise_error_value(const Value& err) {
    const ErrorRecord* r = err.err.rec;
    std::string texts[2];
    for (int i = 0; i < 2; i++) {
        // Kind 5 arguments hold values, which are molded to text when the molder hook exists.
        // Otherwise the stored text is used, and a null text stays empty. Only the first two
        // arguments are carried over.
        if (r->kinds[i] == 5 && g_error_mold) texts[i] = g_error_mold(r->values[i]);
        else if (r->args[i]) texts[i] = r->args[i];
    }
    record(r->id ? r->id : "error", texts[0].c_str(), texts[1].c_str());
    g_error.has3 = false;
    g_error.arg3.clear();
    // This has to follow record, which resets the field to null.
    g_error.record = r;
    deliver();
}

void raise_no_memory() { raise_error("no-memory"); }
void raise_stack_overflow() { raise_error("stack-overflow"); }

void throw_value(const Value& v, const Value& name) {
    // With no catch frame the throw becomes a "no-catch" error. Otherwise g_thrown and
    // g_thrown_name hold the value until the catch frame takes ThrowSignal.
    if (g_catch_frames <= 0) raise_error("no-catch");
    g_thrown = v;
    g_thrown_name = name;
    throw ThrowSignal{};
}

// The destructor restores the context that was current at construction, so g_current comes back
// even when an exception unwinds through the frame.
ErrorFrame::ErrorFrame() : saved_ctx(g_current) { g_error_frames++; }
ErrorFrame::~ErrorFrame() {
    g_error_frames--;
    g_current = saved_ctx;
}
// saved_error_frames holds the count of error frames at the moment the catch frame is installed.
CatchFrame::CatchFrame() : saved_ctx(g_current), saved_error_frames(g_error_frames) { g_catch_frames++; }
CatchFrame::~CatchFrame() {
    g_catch_frames--;
    g_current = saved_ctx;
}

// ---- error! values --------------------------------------------------------

static const char* gc_strdup(const std::string& s) {
    char* p = static_cast<char*>(gc_alloc_atomic(s.size() + 1));
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

Value error_from_pending(Series* near) {
    ErrorRecord* r = gc_new<ErrorRecord>();
    // A script-made record is copied whole; only near is replaced.
    if (g_error.record) {
        *r = *g_error.record;
        r->near = near;
        Value v = make_value(T_ERROR);
        v.err.rec = r;
        return v;
    }
    const std::string& id = g_error.id;
    // The id goes into args[0] and arg1 and arg2 into args[1] and args[2], all as strings, each
    // present only when its has flag is set.
    auto generic = [&](const char* type, int64_t code) {
        r->type = type;
        r->code = code;
        r->id = gc_strdup(id);
        r->args[0] = gc_strdup(id);
        r->kinds[0] = 2;
        if (g_error.has1) r->args[1] = gc_strdup(g_error.arg1), r->kinds[1] = 2;
        if (g_error.has2) r->args[2] = gc_strdup(g_error.arg2), r->kinds[2] = 2;
    };
    // With no id the result is a user error, code 800, id "error". Otherwise the id picks type,
    // code and argument kinds: "divide-by-zero" becomes math zero-divide 400 with no arguments.
    if (!g_error.has_id) {
        r->type = "user", r->code = 800, r->id = "error";
        r->args[0] = "error", r->kinds[0] = 2;
        if (g_error.has1) r->args[1] = gc_strdup(g_error.arg1), r->kinds[1] = 2;
        if (g_error.has2) r->args[2] = gc_strdup(g_error.arg2), r->kinds[2] = 2;
    } else if (id == "divide-by-zero") {
        r->type = "math", r->id = "zero-divide", r->code = 400;
    } else if (id == "not-defined") {
        r->type = "script", r->id = "no-value", r->code = 300;
        // The undefined name becomes a word argument; when arg1 is absent, the id itself is used.
        r->args[0] = gc_strdup(g_error.has1 ? g_error.arg1 : id), r->kinds[0] = 4;
    } else if (id == "cannot-use") {
        r->type = "script", r->id = "cannot-use", r->code = 312;
        if (g_error.has1) r->args[0] = gc_strdup(g_error.arg1), r->kinds[0] = 4;
        if (g_error.has2) r->args[1] = gc_strdup(g_error.arg2), r->kinds[1] = 4;
    } else if (id == "past-end") {
        r->type = "script", r->id = "past-end", r->code = 315;
    } else if (id == "invalid-arg") {
        r->type = "script", r->id = "invalid-arg", r->code = 305;
        if (g_error.has1) r->args[0] = gc_strdup(g_error.arg1), r->kinds[0] = 4;
    } else if (id == "expect-arg") {
        r->type = "script", r->id = "expect-arg", r->code = 303;
        if (g_error.has1) r->args[0] = gc_strdup(g_error.arg1), r->kinds[0] = 4;
        if (g_error.has2) r->args[1] = gc_strdup(g_error.arg2), r->kinds[1] = 4;
        if (g_error.has3) r->args[2] = gc_strdup(g_error.arg3), r->kinds[2] = 3;
    } else if (id == "no-arg") {
        generic("script", 302);
    } else if (id == "out-of-range") {
        generic("script", 300);
    } else if (id == "no-field") {
        generic("script", 305);
    } else if (id == "cannot-open" || id == "read-error" || id == "write-error" || id == "no-delete" ||
               id == "no-rename" || id == "no-make-dir") {
        // These access ids keep their own id, with arg1 and arg2 as string arguments.
        r->type = "access", r->id = gc_strdup(id), r->code = 500;
        if (g_error.has1) r->args[0] = gc_strdup(g_error.arg1), r->kinds[0] = 2;
        if (g_error.has2) r->args[1] = gc_strdup(g_error.arg2), r->kinds[1] = 2;
    } else if (id == "not-open-lib") {
        r->type = "access", r->id = "not-open-lib", r->code = 500;
        if (g_error.has1) r->args[0] = gc_strdup(g_error.arg1), r->kinds[0] = 2;
    } else {
        // Any id not listed becomes a user error with code 800.
        generic("user", 800);
    }
    r->near = near;
    Value v = make_value(T_ERROR);
    v.err.rec = r;
    return v;
}

Value make_empty_error() {
    Value v = make_value(T_ERROR);
    v.err.rec = gc_new<ErrorRecord>();
    return v;
}

// A kind-3 text: blank-separated datatype names, up to the first unknown.
static Value datatype_block(const char* text) {
    Value blk = make_block();
    const char* p = text;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') p++;
        if (!*p) break;
        const char* start = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') p++;
        // Names are cut to 127 characters and compared without regard to case, first with each
        // type id up to T_STRUCT and then with two aliases.
        std::string name(start, size_t(p - start) > 127 ? 127 : size_t(p - start));
        int t = -1;
        for (int i = 0; i <= T_STRUCT; i++)
            if (names_equal_nocase(name, type_id_name(i))) { t = i; break; }
        if (t < 0 && names_equal_nocase(name, "any-string!")) t = T_STRING;
        if (t < 0 && names_equal_nocase(name, "series!")) t = T_BLOCK;
        // Parsing stops at the first unknown name: "integer! foo string!" yields a block holding
        // integer! only.
        if (t < 0) break;
        series_append_value(blk.ser.s, make_datatype(t));
    }
    return blk;
}

static Value arg_value(const char* text, int kind) {
    // A null text gives none whatever its kind; kind 2 and any unlisted kind give a string.
    if (!text) return make_none();
    switch (kind) {
        case 0: return make_none();
        case 1: return make_word(T_LIT_WORD, text);
        case 4: return make_word(T_WORD, text);
        case 3: return datatype_block(text);
        default: return make_string(text);
    }
}

Value disarm_error(const Value& v) {
    if (v.type != T_ERROR) return v;
    const ErrorRecord* r = v.err.rec;
    // The object's context hangs under g_global. Its fields are added in a fixed order, beginning
    // with self, which refers to the object itself.
    Context* c = context_new(g_global, 16);
    Value obj = make_object(c);
    context_add(c, sym::self, obj);
    context_add(c, sym::code, make_integer(r ? r->code : 0));
    context_add(c, sym::type, make_word(T_WORD, r && r->type ? r->type : "user"));
    context_add(c, sym::id, make_word(T_WORD, r && r->id ? r->id : "error"));
    auto arg = [&](int i) {
        // A null record gives none for every argument, along with code 0, type user and id error.
        if (!r) return make_none();
        return r->kinds[i] == 5 ? r->values[i] : arg_value(r->args[i], r->kinds[i]);
    };
    context_add(c, sym::arg1, arg(0));
    context_add(c, sym::arg2, arg(1));
    context_add(c, sym::arg3, arg(2));
    // near becomes a block positioned at its head (index 0), and where is always none.
    context_add(c, sym::near, r && r->near ? make_series_value(T_BLOCK, r->near, 0) : make_none());
    context_add(c, sym::where, make_none());
    return obj;
}

}  // namespace tv
