// The >> console, running scripts, and the console error trap.
#include "boot/console.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "core/series.h"
#include "core/symbol.h"
#include "eval/eval.h"
#include "text/mold.h"
#include "text/scan.h"

namespace tv {

Value eval_trapped(const Value& block) {
    Value result = make_none();
    Context* saved = g_current;
    try {
        ErrorFrame frame;
        result = do_block(block);
    } catch (const ErrorSignal&) {
        print_script_error();
        result = make_none();
    } catch (const ThrowSignal&) {
        // a throw with no catch never gets here: throw_value raises no-catch
        result = make_none();
    }
    g_current = saved;
    g_exit_state = EXIT_NONE;
    return result;
}

Value run_source_trapped(const char* text, size_t len) {
    Value block = load_text(text, len, nullptr);
    return eval_trapped(block);
}

int console_loop() {
    static char buf[8192];
    for (;;) {
        std::fputs(">> ", stdout);
        std::fflush(stdout);
        if (!std::fgets(buf, sizeof buf, stdin)) return 0;
        if (buf[0] == '\n' || buf[0] == 0) continue;
        Value result = run_source_trapped(buf, std::strlen(buf));
        if (result.type != T_NONE && result.type != T_UNSET) {
            std::printf("== %s\n", mold_text(result, true));
            std::fflush(stdout);
        }
    }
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

int run_script_file(const char* path) {
    Value header = make_none();
    Value block = load_file(path, &header);  // raises cannot-open untrapped
    set_script_fields(header, header.type == T_BLOCK, script_dir(path));
    eval_trapped(block);
    return 0;
}

}  // namespace tv
