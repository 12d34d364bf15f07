// Start-up: the interpreter thread, the global environment, the banner and
// the command line.
#include "boot/startup.h"

#define GC_NO_THREAD_REDIRECTS  // the interpreter thread registers itself
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "boot/console.h"
#include "core/native.h"
#include "core/context.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/series.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "eval/eval.h"
#include "eval/function.h"
#include "ports/ports.h"
#include "text/mold.h"
#include "text/scan.h"

namespace tv {

const char* const VERSION_TEXT = "2.7.8.3.1";
const char* const BUILD_TAG = "zadu28-2026-11-14";

// AddressSanitizer cannot clean up after an exception thrown from a stack
// larger than 64 MiB, so sanitizer builds recurse less deeply.
#if defined(__SANITIZE_ADDRESS__)
static constexpr size_t k_interpreter_stack = size_t(48) << 20;
#else
// 256 MiB of stack for the interpreter thread.
static constexpr size_t k_interpreter_stack = size_t(256) << 20;
#endif

// T2_TRACE: each error raised is shown on stderr with the code around it.
static void trace_error() {
    // Tracing is skipped with no cursor, inside a paren, or on an empty series, so only block
    // positions get a context excerpt.
    if (!g_cursor) return;
    Series* s = g_cursor->s;
    if (!s || g_cursor->paren || s->tail <= 0) return;
    std::fprintf(stderr, "** error '%s %s %s' near:", g_error.id.c_str(), g_error.arg1.c_str(),
                 g_error.arg2.c_str());
    // Shows up to six values before the error position and five after, clamped to the series. For
    // example, with start 2 and tail 4, values 0 through 3 are printed.
    int64_t q = g_cursor->start;
    int64_t from = q - 6 < 0 ? 0 : q - 6;
    int64_t to = q + 5 > s->tail - 1 ? s->tail - 1 : q + 5;
    for (int64_t i = from; i <= to; i++) std::fprintf(stderr, " %s", mold_text(s->values[i], true));
    std::fputc('\n', stderr);
}

// ---- the global environment -------------------------------------------

static const struct { const char* word; const char* native; } k_operators[] = {
    {"+", "add"}, {"-", "subtract"}, {"*", "multiply"}, {"/", "divide"},
    {"**", "power"}, {"//", "remainder"}, {"=", "equal?"}, {"<>", "not-equal?"},
    {"<", "lesser?"}, {">", "greater?"}, {"<=", "lesser-or-equal?"},
    {">=", "greater-or-equal?"}, {"and", "and~"}, {"or", "or~"}, {"xor", "xor~"},
};

// Datatype words in registration order, with the type id each holds.
static const struct { const char* word; int type; } k_datatype_words[] = {
    {"none!", 0}, {"logic!", 2}, {"integer!", 3}, {"decimal!", 4}, {"char!", 5},
    {"tuple!", 6}, {"pair!", 7}, {"string!", 8}, {"binary!", 9}, {"block!", 10},
    {"paren!", 16}, {"word!", 11}, {"set-word!", 12}, {"get-word!", 13},
    {"lit-word!", 14}, {"refinement!", 15}, {"path!", 17}, {"file!", 18},
    {"url!", 19}, {"email!", 20}, {"issue!", 21}, {"tag!", 22}, {"object!", 23},
    {"function!", 24}, {"native!", 25}, {"datatype!", 27}, {"error!", 28},
    {"time!", 29}, {"date!", 30}, {"money!", 31}, {"image!", 32}, {"series!", 10},
    {"number!", 3}, {"any-type!", 0}, {"bitset!", 34}, {"event!", 0}, {"port!", 0},
    {"struct!", 40}, {"library!", 38}, {"any-string!", 8}, {"hash!", 10},
    {"list!", 10}, {"map!", 10}, {"symbol!", 11}, {"typeset!", 10},
    {"lit-path!", 37}, {"set-path!", 35}, {"get-path!", 36}, {"action!", 25},
    {"routine!", 39}, {"vector!", 33}, {"end!", 0}, {"unset!", 1}, {"op!", 26},
    {"any-block!", 10}, {"any-function!", 24},
};

// Builds a 256-bit set in 32 bytes, where character c sets bit c&7 of byte c>>3. For example, '0'
// (48) sets bit 0 of byte 6. The bytes are zeroed first so that only the listed characters are
// members.
static Value bitset_of(const char* chars, size_t n) {
    Series* s = series_new(SK_BYTES, 32);
    std::memset(s->bytes, 0, 33);
    s->tail = 32;
    for (size_t i = 0; i < n; i++) {
        uint8_t c = uint8_t(chars[i]);
        s->bytes[c >> 3] |= uint8_t(1u << (c & 7));
    }
    return make_series_value(T_BITSET, s);
}
static Value bitset_of(const char* chars) { return bitset_of(chars, std::strlen(chars)); }

static void set_global(const char* name, const Value& v) { context_set(g_global, intern(name), v); }

// Register one table row under its name (fresh record from the table spec).
void register_native_row(int row) {
    // Each call makes a fresh record from the row's spec, so re-registering replaces the word's
    // value rather than editing the record already bound.
    FunctionRecord* r = make_native_record(row);
    set_global(k_native_table[row].name, make_native(r));
}
void reregister_native(const char* name) {
    int row = native_index(name);
    // A name with no table row is ignored.
    if (row >= 0) register_native_row(row);
}

void startup_environment() {
    // The global context has no parent. It also becomes the current context, so later lookups
    // start from it.
    g_global = context_new(nullptr, 1024);
    g_current = g_global;
    // All native rows are bound before the operator loop because each operator copies the record
    // of a native that is already bound.
    for (int row = 0; row < NATIVE_COUNT; row++) register_native_row(row);

    for (const auto& op : k_operators) {
        // The native is taken only when it is present in the global context itself. An operator
        // whose native is missing or is not a native value is skipped.
        Value* nat = context_find(g_global, sym_canon(intern(op.native))) >= 0
                         ? chain_find(g_global, sym_canon(intern(op.native)))
                         : nullptr;
        if (!nat || nat->type != T_NATIVE) continue;
        // The record is copied so the native keeps its prefix form. Only the copy is marked infix
        // and renamed to the operator word.
        FunctionRecord* copy = gc_new<FunctionRecord>();
        *copy = *nat->fn.rec;
        copy->is_infix = true;
        copy->name = intern(op.word);
        set_global(op.word, make_native(copy));
    }

    for (const auto& dt : k_datatype_words) set_global(dt.word, make_datatype(dt.type));
    Value types = make_block(48);
    // The datatypes block holds one datatype value for every id from 0 through T_STRUCT, in id
    // order.
    for (int t = 0; t <= T_STRUCT; t++) series_append_value(types.ser.s, make_datatype(t));
    set_global("datatypes", types);

    set_global("true", make_logic(true));
    set_global("false", make_logic(false));
    set_global("none", make_none());
    set_global("newline", make_char('\n'));
    set_global("tab", make_char('\t'));
    set_global("crlf", make_string("\r\n"));
    set_global("space", make_char(' '));
    set_global("digit", bitset_of("0123456789"));
    set_global("alpha", bitset_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    set_global("letter", bitset_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    set_global("upper", bitset_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"));
    set_global("lower", bitset_of("abcdefghijklmnopqrstuvwxyz"));
    set_global("hex", bitset_of("0123456789ABCDEFabcdef"));
    set_global("whitespace", bitset_of(" \t\r\n"));
    set_global("punct", bitset_of("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"));
    set_global("crlf-chars", bitset_of("\r\n"));
}

// ---- command line -------------------------------------------------------

// system/<object>/<field> := v, when both exist.
static void set_system_field(const char* object, const char* field, const Value& v) {
    // Each step returns silently when system, the named object or its value is not an object, so
    // calling this before the system object exists has no effect.
    Value* sys = chain_find(g_global, sym_canon(intern("system")));
    if (!sys || sys->type != T_OBJECT) return;
    int32_t oi = context_find(sys->obj.ctx, sym_canon(intern(object)));
    if (oi < 0 || sys->obj.ctx->values[oi].type != T_OBJECT) return;
    context_set(sys->obj.ctx->values[oi].obj.ctx, intern(field), v);
}

// The arguments after the script (or --do text) reach it as strings.
static void set_script_args(int argc, char** argv, int first) {
    // The block is sized for the arguments after first, with at least one slot when there are
    // none. The same value is given to both options/args and script/args.
    Value args = make_block(argc > first ? argc - first : 1);
    for (int i = first; i < argc; i++) series_append_value(args.ser.s, make_string(argv[i]));
    set_system_field("options", "args", args);
    set_system_field("script", "args", args);
}

static bool is_quiet_option(const char* a) { return !std::strcmp(a, "-q") || !std::strcmp(a, "--quiet"); }

// Options are read up to the script (or --do text); what follows belongs to
// the script. The banner is printed first unless -q/--quiet comes before it.
static int run_command_line(int argc, char** argv) {
    bool quiet = false;
    // The first pass only looks for -q/--quiet so the banner can be suppressed before anything
    // runs. It stops at the first non-option, at "-", or at -s/--do followed by an argument,
    // because later words belong to the script.
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (a[0] != '-' || !std::strcmp(a, "-")) break;
        if ((!std::strcmp(a, "-s") || !std::strcmp(a, "--do")) && i + 1 < argc) break;
        if (is_quiet_option(a)) quiet = true;
    }
    if (!quiet) {
        std::printf("TAVRO 2 clone -- %s (%s)\n", VERSION_TEXT, BUILD_TAG);
        std::fflush(stdout);
    }
    set_system_field("options", "quiet", make_logic(quiet));
    // With no arguments at all the console starts. A command line made only of options such as -q
    // falls through the loop below and returns 0 without starting the console.
    if (argc <= 1) return console_loop();
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        const char* script = nullptr;
        // The first word not starting with '-' is the script, as is the word after -s. Everything
        // after the script becomes its arguments.
        if (a[0] != '-') script = a;
        else if (!std::strcmp(a, "-s") && i + 1 < argc) script = argv[++i];
        if (script) {
            set_script_args(argc, argv, i + 1);
            return run_script_file(script);
        }
        if (!std::strcmp(a, "-")) {
            set_script_args(argc, argv, i + 1);
            return run_script_stdin();
        }
        // The --do text is stored in options/do-arg, and the words after the text become the
        // arguments.
        if (!std::strcmp(a, "--do") && i + 1 < argc) {
            set_system_field("options", "do-arg", make_string(argv[i + 1]));
            set_script_args(argc, argv, i + 2);
            return run_do_text(argv[i + 1]);
        }
        if (!std::strcmp(a, "-v") || !std::strcmp(a, "--version")) {
            std::printf("TAVRO/Reri %s (%s)\n", VERSION_TEXT, BUILD_TAG);
            return 0;
        }
        if (!std::strcmp(a, "-h") || !std::strcmp(a, "--help")) {
            std::printf("Usage: tavro-view [options] [script]\n");
            std::printf("  -s file   run script\n  -q        quiet\n  --do code run code\n");
            std::printf("  -         run the script read from standard input\n"
                        "Arguments after the script reach it in system/options/args.\n");
            return 0;
        }
        // -q, --quiet and unknown options are ignored here
    }
    return 0;
}

struct MainArgs {
    int argc;
    char** argv;
    int status;
};

// Fills low and size from the calling thread's attributes. The caller uses the lowest address to
// place the recursion limit.
void current_thread_stack(char** low, size_t* size) {
    pthread_attr_t attr;
    void* addr = nullptr;
    *size = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &addr, size);
    pthread_attr_destroy(&attr);
    *low = static_cast<char*>(addr);
}

static void* interpreter_thread(void* p) {
    auto* a = static_cast<MainArgs*>(p);
    GC_stack_base sb;
    // The new thread must be registered with the collector before it allocates, so that its stack
    // is scanned for roots.
    GC_get_stack_base(&sb);
    GC_register_my_thread(&sb);
    char* addr = nullptr;
    size_t size = 0;
    current_thread_stack(&addr, &size);
    // Keep a generous margin for natives and C library calls below the limit.
    g_stack_limit = addr + (size > (64u << 20) ? (16u << 20) : size / 4);

    if (std::getenv("T2_TRACE")) g_error_trace = trace_error;
    // Symbols, then the evaluator, then the global environment, then the boot scripts: each stage
    // uses what the one before it set up.
    symbols_init();
    eval_init();
    startup_environment();
    startup_boot_scripts();
    // This runs after the boot scripts. set_system_field does nothing if the system object or its
    // network object is absent.
    set_system_field("network", "host-address", local_host_address());
    try {
        a->status = run_command_line(a->argc, a->argv);
    } catch (const QuitSignal& q) {
        a->status = q.status;
    }
    std::fflush(stdout);
    GC_unregister_my_thread();
    return nullptr;
}

int run_main(int argc, char** argv) {
    // The memory system is set up before threads may register, because the interpreter thread
    // registers itself at its start.
    memory_init();
    GC_allow_register_threads();
    MainArgs args{argc, argv, 0};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, k_interpreter_stack);  // reserved, touched lazily
    pthread_t th;
    if (pthread_create(&th, &attr, interpreter_thread, &args) != 0) {
        // If the large-stack thread cannot be created, the interpreter runs on the main thread
        // with that thread's own stack size.
        interpreter_thread(&args);  // fall back to the main stack
    } else {
        // Ctrl-C goes to the interpreter thread, where it can cut a read short
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGINT);
        // SIGINT is blocked only after the thread is created. A new thread inherits the creator's
        // mask, so the interpreter thread keeps SIGINT unblocked and is the one that receives it.
        pthread_sigmask(SIG_BLOCK, &block, nullptr);
        pthread_join(th, nullptr);
    }
    pthread_attr_destroy(&attr);
    std::fflush(stdout);
    return args.status;
}

}  // namespace tv
