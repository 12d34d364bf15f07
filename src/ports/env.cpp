// The process environment: get-env, set-env, list-env.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/native.h"
#include "core/error.h"
#include "core/series.h"
#include "text/mold.h"

extern char** environ;

namespace tv {

static std::string env_name(const Value& v) {
    std::string name = mold_text(v, false);
    // setenv refuses these; say so instead of doing nothing
    if (name.empty() || name.find('=') != std::string::npos) raise_error("invalid-arg", name.c_str());
    return name;
}

// get-env var: the variable's text, or none when it is not set.
static void n_get_env(Value* r, Value* a, int) {
    const char* v = std::getenv(env_name(a[0]).c_str());
    *r = v ? make_string(v) : make_none();
}

// set-env var value: sets the formed value; none unsets the variable.
static void n_set_env(Value* r, Value* a, int) {
    std::string name = env_name(a[0]);
    if (a[1].type == T_NONE) unsetenv(name.c_str());
    else setenv(name.c_str(), mold_text(a[1], false), 1);
    *r = make_none();
}

// list-env: a block of alternating name and value strings.
static void n_list_env(Value* r, Value*, int) {
    Value blk = make_block(64);
    for (char** e = environ; e && *e; e++) {
        const char* eq = std::strchr(*e, '=');
        if (!eq) continue;
        series_append_value(blk.ser.s, make_string_n(*e, size_t(eq - *e)));
        series_append_value(blk.ser.s, make_string(eq + 1));
    }
    *r = blk;
}

static const NativeImpl env_natives[] = {
    {"get-env", n_get_env},
    {"set-env", n_set_env},
    {"list-env", n_list_env},
};
TV_REGISTER_NATIVES(env_natives);

}  // namespace tv
