// The >> console, running scripts, and the console error trap.
#include "boot/console.h"

#include <dlfcn.h>
#include <histedit.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/series.h"
#include "core/symbol.h"
#include "eval/eval.h"
#include "text/mold.h"
#include "text/scan.h"

namespace tv {

// Where a script's text came from, so an error that stops it can name the
// file, the line and the expression.
struct ScriptSource {
    const char* name;  // the path as given, "stdin" or "--do"
    const char* text;  // the loaded text (after a skipped #! line)
    size_t len;
    int32_t skipped;   // header elements removed from the front of the block
};

// Skip blanks and comments as the scanner does between values.
static const char* skip_gap(const char* p, const char* end) {
    while (p < end) {
        if (*p == ';') {
            while (p < end && *p != '\n') p++;
        } else if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == 0) {
            p++;
        } else {
            break;
        }
    }
    return p;
}

// 1-based line of top-level element q of the text (rescanned: only done
// when a script has failed).
static int line_of_element(const ScriptSource& src, int32_t q) {
    const char* p = src.text;
    const char* end = src.text + src.len;
    for (int32_t i = 0; i < q && p < end; i++) {
        p = skip_gap(p, end);
        if (p >= end) break;
        Value v = scan_value(p, end);
        if (v.type == T_UNSET) break;
    }
    p = skip_gap(p, end);
    int line = 1;
    for (const char* c = src.text; c < p; c++) line += *c == '\n';
    return line;
}

// The expression the error was raised in, molded on one line.
static std::string near_text() {
    Series* s = g_error.near;
    if (!s || s->kind != SK_VALUES) return "";
    std::string out;
    for (int32_t i = g_error.near_index < 0 ? 0 : g_error.near_index; i < s->tail && out.size() < 60; i++) {
        if (!out.empty()) out += ' ';
        out += mold_text(s->values[i], true);
    }
    std::string flat;
    for (char c : out) {
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
        if (c == ' ' && !flat.empty() && flat.back() == ' ') continue;
        flat += c;
    }
    if (flat.size() > 60) flat = flat.substr(0, 57) + "...";
    return flat;
}

// Evaluate a block under the console error trap. True when it ran to its
// end (or a stray break/return); false when an error stopped it. With a
// source, the error report gains a line naming the file, line and near text.
static bool eval_trapped_from(const Value& block, Value* result, const ScriptSource* src) {
    *result = make_none();
    Context* saved = g_current;
    bool ok = true;
    Series* s = block.ser.s;
    int32_t from = block.index < 0 ? 0 : block.index;
    // The top-level cursor is kept here so a failure knows its expression.
    Cursor c{s, from, false, from};
    try {
        ErrorFrame frame;
        CursorScope scope(c);
        Value out = make_unset();
        while (s && c.i < s->tail && g_exit_state == EXIT_NONE) {
            spend_step();
            c.start = c.i;
            out = eval_expression(c);
        }
        *result = out;
    } catch (const ErrorSignal&) {
        print_script_error();
        if (src) {
            std::fprintf(stderr, "** Where: %s line %d near: %s\n", src->name,
                         line_of_element(*src, c.start + src->skipped), near_text().c_str());
            std::fflush(stderr);
        }
        ok = false;
    } catch (const ThrowSignal&) {
        // a throw with no catch never gets here: throw_value raises no-catch
    }
    g_current = saved;
    g_exit_state = EXIT_NONE;
    if (result->flags & VF_NEWLINE) result->flags &= uint8_t(~VF_NEWLINE);
    return ok;
}

Value eval_trapped(const Value& block) {
    Value result;
    eval_trapped_from(block, &result, nullptr);
    return result;
}

Value run_source_trapped(const char* text, size_t len) {
    Value block = load_text(text, len, nullptr);
    return eval_trapped(block);
}

int run_do_text(const char* text) {
    Value block = load_text(text, std::strlen(text), nullptr);
    ScriptSource src{"--do", text, std::strlen(text), 0};
    Value result;
    return eval_trapped_from(block, &result, &src) ? 0 : 1;
}

// One line (or gathered lines) of console input: evaluate and print.
static void console_eval(const char* text, size_t len) {
    Value result = run_source_trapped(text, len);
    if (result.type != T_NONE && result.type != T_UNSET) {
        std::printf("== %s\n", mold_text(result, true));
        std::fflush(stdout);
    }
}

// Without a terminal: plain lines, as many programs feed the console.
static int console_plain() {
    static char buf[8192];
    for (;;) {
        std::fputs(">> ", stdout);
        std::fflush(stdout);
        if (!std::fgets(buf, sizeof buf, stdin)) return 0;
        if (buf[0] == '\n' || buf[0] == 0) continue;
        console_eval(buf, std::strlen(buf));
    }
}

// ---- the terminal console ----------------------------------------------------

// True while the text leaves a block, paren or braced string open, so the
// console asks for more on a ".. " prompt. Quoted strings end at the line.
static bool input_open(const std::string& t) {
    int depth = 0, braces = 0;
    for (size_t i = 0; i < t.size(); i++) {
        char c = t[i];
        if (braces) {
            if (c == '^') i++;
            else if (c == '{') braces++;
            else if (c == '}') braces--;
        } else if (c == ';') {
            while (i < t.size() && t[i] != '\n') i++;
        } else if (c == '"') {
            for (i++; i < t.size() && t[i] != '"' && t[i] != '\n'; i++)
                if (t[i] == '^') i++;
        } else if (c == '{') {
            braces = 1;
        } else if (c == '[' || c == '(') {
            depth++;
        } else if ((c == ']' || c == ')') && depth > 0) {
            depth--;
        }
    }
    return depth > 0 || braces > 0;
}

static void on_interrupt(int) { g_interrupt = 1; }

// libedit is opened when a terminal console starts: linking it would cost
// every script's start its loading.
struct LineEditor {
    bool ok = false;
    decltype(&el_init) init;
    decltype(&el_end) end;
    decltype(&el_gets) gets;
    decltype(&el_line) line;
    decltype(&el_set) set;
    decltype(&el_insertstr) insertstr;
    decltype(&el_source) source;
    decltype(&::history_init) hist_init;
    decltype(&::history_end) hist_end;
    decltype(&::history) hist;
};

template <class F> static bool bind_symbol(void* lib, const char* name, F& f) {
    f = reinterpret_cast<F>(dlsym(lib, name));
    return f != nullptr;
}

static const LineEditor& line_editor() {
    static const LineEditor e = [] {
        LineEditor k;
        void* lib = dlopen("libedit.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!lib) lib = dlopen("libedit.so", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return k;
        k.ok = bind_symbol(lib, "el_init", k.init) && bind_symbol(lib, "el_end", k.end) &&
               bind_symbol(lib, "el_gets", k.gets) && bind_symbol(lib, "el_line", k.line) &&
               bind_symbol(lib, "el_set", k.set) && bind_symbol(lib, "el_insertstr", k.insertstr) &&
               bind_symbol(lib, "el_source", k.source) && bind_symbol(lib, "history_init", k.hist_init) &&
               bind_symbol(lib, "history_end", k.hist_end) && bind_symbol(lib, "history", k.hist);
        return k;
    }();
    return e;
}

// Ctrl-C typed at the prompt (the line editor reads it as a key): end the
// read; the loop sees the flag and drops the line.
static unsigned char interrupt_key(EditLine*, int) {
    g_interrupt = 1;
    return CC_EOF;
}

static bool g_continuing = false;
static const char* edit_prompt(EditLine*) { return g_continuing ? ".. " : ">> "; }

static bool word_char(char c) {
    return !std::strchr(" \t\n[]()\"{};", c);
}

// Tab: complete the word before the cursor from the words of the global
// context; a unique match is finished, several are listed.
static unsigned char complete_word(EditLine* el, int) {
    const LineInfo* li = line_editor().line(el);
    const char* start = li->cursor;
    while (start > li->buffer && word_char(start[-1])) start--;
    std::string prefix(start, size_t(li->cursor - start));
    if (prefix.empty()) return CC_ERROR;
    std::vector<std::string> found;
    for (uint32_t i = 0; i < g_global->count; i++) {
        if (g_global->values[i].type == T_UNSET) continue;
        std::string name = sym_name(g_global->syms[i]);
        if (name.size() >= prefix.size() && names_equal_nocase(name.substr(0, prefix.size()), prefix))
            found.push_back(name);
    }
    if (found.empty()) return CC_ERROR;
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    if (found.size() == 1) {
        std::string rest = found[0].substr(prefix.size()) + " ";
        line_editor().insertstr(el, rest.c_str());
        return CC_REFRESH;
    }
    size_t common = found[0].size();
    for (const std::string& f : found) {
        size_t k = 0;
        while (k < common && k < f.size() && f[k] == found[0][k]) k++;
        common = k;
    }
    if (common > prefix.size()) {
        line_editor().insertstr(el, found[0].substr(prefix.size(), common - prefix.size()).c_str());
        return CC_REFRESH;
    }
    std::fputc('\n', stdout);
    for (const std::string& f : found) std::printf("%s  ", f.c_str());
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return CC_REDISPLAY;
}

// $XDG_STATE_HOME/tavro-view/history, else ~/.local/state/tavro-view/history;
// empty when there is no home to keep it in.
static std::string history_path() {
    std::string dir;
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    if (state && *state == '/') dir = state;
    else if (home && *home) dir = std::string(home) + "/.local/state";
    else return "";
    dir += "/tavro-view";
    // make every missing directory of the path
    for (size_t i = 1; i <= dir.size(); i++)
        if (i == dir.size() || dir[i] == '/') mkdir(dir.substr(0, i).c_str(), 0700);
    return dir + "/history";
}

static int console_terminal() {
    const LineEditor& ed = line_editor();
    if (!ed.ok) return console_plain();
    EditLine* el = ed.init("tavro-view", stdin, stdout, stderr);
    if (!el) return console_plain();
    History* hist = ed.hist_init();
    HistEvent ev;
    ed.hist(hist, &ev, H_SETSIZE, 1000);
    ed.hist(hist, &ev, H_SETUNIQUE, 1);
    std::string hpath = history_path();
    if (!hpath.empty()) ed.hist(hist, &ev, H_LOAD, hpath.c_str());
    ed.set(el, EL_EDITOR, "emacs");
    ed.set(el, EL_PROMPT, edit_prompt);
    ed.set(el, EL_HIST, ed.hist, hist);
    ed.set(el, EL_SIGNAL, 0);
    ed.set(el, EL_ADDFN, "tv-complete", "complete a word", complete_word);
    ed.set(el, EL_BIND, "^I", "tv-complete", nullptr);
    ed.set(el, EL_ADDFN, "tv-interrupt", "drop the line", interrupt_key);
    ed.set(el, EL_BIND, "^C", "tv-interrupt", nullptr);
    ed.source(el, nullptr);

    // Ctrl-C sets a flag the evaluator checks at every step; no
    // SA_RESTART, so a read at the prompt returns at once.
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);

    std::string text;
    for (;;) {
        g_continuing = !text.empty();
        int count = 0;
        g_interrupt = 0;
        const char* line = ed.gets(el, &count);
        if (g_interrupt || (!line && count < 0 && errno == EINTR)) {
            // Ctrl-C at the prompt drops what was typed
            g_interrupt = 0;
            text.clear();
            std::fputc('\n', stdout);
            std::fflush(stdout);
            continue;
        }
        if (!line || count <= 0) {
            if (!text.empty()) {  // Ctrl-D inside open brackets drops them
                text.clear();
                std::fputc('\n', stdout);
                continue;
            }
            std::fputc('\n', stdout);
            std::fflush(stdout);
            break;
        }
        std::string l(line, size_t(count));
        if (!l.empty() && l.back() == '\n') l.pop_back();
        if (!l.empty()) {
            ed.hist(hist, &ev, H_ENTER, l.c_str());
            if (!hpath.empty()) ed.hist(hist, &ev, H_SAVE, hpath.c_str());
        }
        text += l;
        text += '\n';
        if (input_open(text)) continue;
        std::string run;
        run.swap(text);
        if (run.find_first_not_of(" \t\r\n") == std::string::npos) continue;
        try {
            console_eval(run.data(), run.size());
        } catch (const InterruptSignal&) {
            g_exit_state = EXIT_NONE;
            std::fflush(stdout);
            std::fputs("(escape)\n", stdout);
            std::fflush(stdout);
        }
    }
    ed.hist_end(hist);
    ed.end(el);
    return 0;
}

int console_loop() {
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) return console_terminal();
    return console_plain();
}

static std::string script_dir(const char* path) {
    std::string arg(path);
    size_t cut = arg.find_last_of("/\\");
    std::string prefix = cut == std::string::npos ? "" : arg.substr(0, cut + 1);
    if (prefix.size() > 4095) prefix.resize(4095);
    bool absolute = !prefix.empty() && (prefix[0] == '/' || prefix[0] == '\\');
    bool drive = prefix.size() >= 2 && std::isalpha(uint8_t(prefix[0])) && prefix[1] == ':';
    std::string text = prefix;
    if (!absolute && !drive) {
        char cwd[4096];
        std::string dir = getcwd(cwd, sizeof cwd) ? cwd : ".";
        text = dir + "/" + prefix;
        // remove every "./" that starts the text or follows a "/"
        std::string out;
        for (size_t i = 0; i < text.size();) {
            bool at_seg = i == 0 || text[i - 1] == '/';
            if (at_seg && text.compare(i, 2, "./") == 0) { i += 2; continue; }
            out += text[i++];
        }
        text = out;
    }
    if (!text.empty() && text.back() != '/' && text.back() != '\\' && text.size() != 4095) text += '/';
    for (char& c : text)
        if (c == '\\') c = '/';
    if (text.size() >= 2 && std::isalpha(uint8_t(text[0])) && text[1] == ':' &&
        (text.size() == 2 || text[2] == '/'))
        text = text.size() == 2 ? std::string("/") + text[0] + "/" : std::string("/") + text[0] + text.substr(2);
    if (text.empty()) text = "./";
    return text;
}

// system/script is filled when the system object exists (boot scripts).
static void set_script_fields(const Value& header, bool has_header, const std::string& dir) {
    Value* sys = chain_find(g_global, sym::system);
    if (!sys || sys->type != T_OBJECT) return;
    int32_t si = context_find(sys->obj.ctx, sym::script);
    if (si < 0) return;
    Value script = sys->obj.ctx->values[si];
    if (script.type != T_OBJECT) return;
    Context* sc = script.obj.ctx;
    if (has_header) {
        context_set(sc, sym::header, header);
        Value title = make_string("Untitled");
        Series* h = header.ser.s;
        for (int32_t i = header.index; i + 1 < h->tail; i++) {
            const Value& e = h->values[i];
            if (e.type == T_SET_WORD && e.word.canon == sym::title) {
                const Value& t = h->values[i + 1];
                if (t.type == T_STRING || t.type == T_FILE || t.type == T_URL) title = t;
                break;
            }
        }
        context_set(sc, sym::title, title);
    }
    Value f = make_string(dir.c_str());
    f.type = T_FILE;
    context_set(sc, sym::path, f);
}

// Run script text: a first line starting with #! is skipped (the kernel
// ran us through it), then the header is taken off and the rest evaluated.
static int run_script_text(const std::string& data, const char* name, const char* path_for_dir) {
    size_t from = 0;
    if (data.compare(0, 2, "#!") == 0) {
        from = data.find('\n');
        if (from == std::string::npos) from = data.size();
    }
    // The text stays in collected memory: the error report rescans it.
    size_t len = data.size() - from;
    char* text = static_cast<char*>(gc_alloc_atomic(len + 1));
    std::memcpy(text, data.data() + from, len);
    text[len] = 0;
    Value header = make_none();
    Value block = load_text(text, len, &header);
    bool has_header = header.type == T_BLOCK;
    set_script_fields(header, has_header, script_dir(path_for_dir));
    // the kept line feed of a skipped #! line keeps the line numbers true
    ScriptSource src{name, text, len, has_header ? 2 : 0};
    Value result;
    bool ok = eval_trapped_from(block, &result, &src);
    return ok ? 0 : 1;
}

int run_script_file(const char* path) {
    FILE* f = std::fopen(path, "rb");
    struct stat st;
    if (f && (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode))) {
        std::fclose(f);
        f = nullptr;
    }
    if (!f) raise_error("cannot-open", path);  // untrapped: status 1
    std::string data;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    std::fclose(f);
    return run_script_text(data, path, path);
}

int run_script_stdin() {
    std::string data;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) data.append(buf, n);
    return run_script_text(data, "stdin", "");
}

}  // namespace tv
