// Starting processes: launch (a new interpreter) and run (the desktop's
// opener). Both pass an argument vector to posix_spawn; no shell ever sees
// the text, so nothing in it is taken as a command.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/native.h"
#include "core/error.h"
#include "text/mold.h"

extern char** environ;

namespace tv {

// Children are not waited for; finished ones are collected on later calls
// so they do not linger as zombies.
static std::vector<pid_t> g_children;

static void reap_children() {
    std::erase_if(g_children, [](pid_t p) { return waitpid(p, nullptr, WNOHANG) != 0; });
}

static bool spawn(const std::vector<std::string>& args, bool search_path) {
    reap_children();
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = search_path ? posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ)
                         : posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (rc != 0) return false;
    g_children.push_back(pid);
    return true;
}

// The argument as one text: a file, url or string from its index (at most
// 2040 characters), none as empty, anything else formed (at most 2047).
static std::string argument_text(const Value& v) {
    if (v.type == T_NONE) return "";
    if (v.type == T_FILE || v.type == T_URL || v.type == T_STRING) return std::string(value_text(v)).substr(0, 2040);
    return std::string(mold_text(v, false)).substr(0, 2047);
}

static void open_with_desktop(const std::string& text) { spawn({"xdg-open", text}, true); }

static std::string interpreter_path() {
    char buf[1024];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "tavro-view";
    return std::string(buf, size_t(n));
}

// launch value /reboot /uninstall /link url /quit /secure-cmd /as-is /install
static void n_launch(Value* r, Value* a, int count) {
    auto used = [&](int slot) { return slot < count && ref_used(a, slot); };
    const bool uninstall = used(2), quit = used(5), as_is = used(7), install = used(8);
    std::string text = argument_text(a[0]);
    std::string exe = interpreter_path();
    std::vector<std::string> args{exe};
    if (install) args.push_back("-i");
    else if (uninstall) args.push_back("-u");
    if (!text.empty()) {
        args.push_back("-s");
        if (!as_is) {
            args.push_back(text);
        } else {
            // split on blanks into separate arguments
            size_t i = 0;
            while (i < text.size()) {
                while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) i++;
                size_t j = i;
                while (j < text.size() && text[j] != ' ' && text[j] != '\t') j++;
                if (j > i) args.push_back(text.substr(i, j - i));
                i = j;
            }
        }
    }
    if (!spawn(args, false)) open_with_desktop(text.empty() ? exe : text);
    if (quit) {
        std::fflush(stdout);
        throw QuitSignal{0};
    }
    *r = make_none();
}

// run file /as suffix: hands the file or url to the desktop's opener.
static void n_run(Value* r, Value* a, int) {
    if (a[0].type != T_NONE) {
        std::string text = argument_text(a[0]);
        if (!text.empty()) open_with_desktop(text);
    }
    *r = make_none();
}

static const NativeImpl process_natives[] = {
    {"launch", n_launch},
    {"run", n_run},
};
TV_REGISTER_NATIVES(process_natives);

}  // namespace tv
