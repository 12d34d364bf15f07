// File names: script-relative resolution and the path natives (clean-path,
// split-path, dirize, suffix?, to-local-file, to-tavro-file).
//
// Names are std::string all the way, so a long name is never cut: the OS
// decides how long a name may be and reports a longer one as missing.
// The native separator is "/"; drive-letter forms never match here.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/native.h"
#include "core/context.h"
#include "core/series.h"
#include "core/symbol.h"
#include "ports/ports.h"

namespace tv {

// Copies the bytes from the value's index up to its tail, and a negative index counts from the
// start. A non-string type, a missing series or an index at or past the tail gives an empty
// string. For example, index 2 of "abcde" gives "cde".
std::string name_text(const Value& v) {
    if (!is_string_type(v.type) || !v.ser.s) return {};
    const Series* s = v.ser.s;
    int32_t i = v.index < 0 ? 0 : v.index;
    if (i >= s->tail) return {};
    return std::string(reinterpret_cast<const char*>(s->bytes + i), size_t(s->tail - i));
}

// Walks system, then script, then path through the global context and returns the path value as
// found. If system or script is not an object, or a field is absent, the result is none.
static Value script_base() {
    Value* sys = chain_find(g_global, sym::system);
    if (!sys || sys->type != T_OBJECT) return make_none();
    int32_t i = context_find(sys->obj.ctx, sym::script);
    if (i < 0) return make_none();
    Value script = sys->obj.ctx->values[i];
    if (script.type != T_OBJECT) return make_none();
    int32_t p = context_find(script.obj.ctx, sym::path);
    return p < 0 ? make_none() : script.obj.ctx->values[p];
}

// Absolute names pass through unchanged, and an empty name, "." or "./" give the base itself. The
// base is the script path only when that is a file value; otherwise it is "./". For example, base
// "/home/s/" with "a.txt" gives "/home/s/a.txt".
std::string resolve_name(const std::string& name) {
    Value b = script_base();
    std::string base = b.type == T_FILE ? name_text(b) : std::string("./");
    if (base.empty()) base = "./";
    if (!name.empty() && name[0] == '/') return name;
    if (name.empty() || name == "." || name == "./") return base;
    if (base.back() != '/') base += '/';  // a base set by hand without its slash
    return base + name;
}

// "." and "..", and any name ending in a forward or back slash, count as directory forms. The
// empty name does not.
bool is_dir_form(std::string_view name) {
    return name == "." || name == ".." || (!name.empty() && (name.back() == '/' || name.back() == '\\'));
}

// Segments of a path with "." dropped and ".." taking the previous one.
static std::string normalise(const std::string& text) {
    // The result always starts with "/" and has no trailing slash, so a relative input comes out
    // rooted. For example, "/a/./b/../c/" gives "/a/c", and "../x" gives "/x" because a ".." with
    // nothing kept before it is dropped.
    std::vector<std::string> kept;
    size_t i = 0;
    // The test uses <= so that the segment after the last slash is still examined when the text
    // does not end in "/".
    while (i <= text.size()) {
        size_t j = text.find('/', i);
        if (j == std::string::npos) j = text.size();
        std::string seg = text.substr(i, j - i);
        if (seg == "..") {
            if (!kept.empty()) kept.pop_back();
        } else if (!seg.empty() && seg != ".") {
            kept.push_back(std::move(seg));
        }
        i = j + 1;
    }
    std::string out;
    for (auto& s : kept) out += "/" + s;
    return out.empty() ? "/" : out;
}

// Starts with PATH_MAX bytes and doubles the buffer while getcwd reports ERANGE. It gives up on
// any other error, or once the buffer is past 1 MiB, and then leaves *out untouched.
static bool current_dir(std::string* out) {
    std::vector<char> buf(PATH_MAX);
    for (;;) {
        if (getcwd(buf.data(), buf.size())) {
            *out = buf.data();
            return true;
        }
        if (errno != ERANGE || buf.size() > (1u << 20)) return false;
        buf.resize(buf.size() * 2);
    }
}

std::string absolute_name(const std::string& path) {
    if (!path.empty() && path[0] == '/') return normalise(path);
    std::string cwd;
    // When the working directory is unknown, the relative path comes back as given, without
    // normalising.
    if (!current_dir(&cwd)) return path;
    return normalise(cwd + "/" + path);
}

bool file_url_path(const Value& url, std::string* path) {
    std::string t = name_text(url);
    if (t.size() < 7 || strncasecmp(t.c_str(), "file://", 7)) return false;
    *path = t.substr(7);
    if (path->rfind("localhost/", 0) == 0) path->erase(0, 9);
    return true;
}

// Makes a fresh string from the bytes and retags it, by default as a file.
static Value file_value(const std::string& s, uint8_t type = T_FILE) {
    Value v = make_string_n(s.data(), s.size());
    v.type = type;
    return v;
}

// Values other than file or string come back unchanged. A relative name is joined to the working
// directory before normalising, and a string input still yields a file value.
static void n_clean_path(Value* r, Value* a, int) {
    const Value& v = a[0];
    if (v.type != T_FILE && v.type != T_STRING) {
        *r = v;
        return;
    }
    std::string t = name_text(v);
    if (t.empty() || t[0] != '/') {
        std::string cwd;
        if (!current_dir(&cwd)) {
            *r = v;
            return;
        }
        t = cwd + "/" + t;
    }
    *r = file_value(normalise(t));
}

// Yields a block of two file values: the directory with its trailing slash, and the rest. A name
// with no slash gives "./" and the whole name, and "a/b/" gives "a/b/" and an empty file.
static void n_split_path(Value* r, Value* a, int) {
    const Value& v = a[0];
    *r = make_block();
    if (v.type != T_FILE && v.type != T_STRING) return;
    std::string t = name_text(v);
    size_t slash = t.rfind('/');
    if (slash == std::string::npos) {
        series_append_value(r->ser.s, file_value("./"));
        series_append_value(r->ser.s, file_value(t));
    } else {
        series_append_value(r->ser.s, file_value(t.substr(0, slash + 1)));
        series_append_value(r->ser.s, file_value(t.substr(slash + 1)));
    }
}

// Keeps the input's own type, so a url stays a url; a name that already ends in "/" gets no second
// slash.
static void n_dirize(Value* r, Value* a, int) {
    const Value& v = a[0];
    if (v.type != T_FILE && v.type != T_STRING && v.type != T_URL) {
        *r = v;
        return;
    }
    std::string t = name_text(v);
    if (t.empty() || t.back() != '/') t += '/';
    *r = file_value(t, v.type);
}

// Scans from the end and stops at the first slash, so a dot in a directory name never counts.
// "a.tar.gz" gives ".gz", "dir.x/file" gives none, and the suffix is always a file value, even for
// a url.
static void n_suffix_q(Value* r, Value* a, int) {
    const Value& v = a[0];
    *r = make_none();
    if (v.type != T_FILE && v.type != T_STRING && v.type != T_URL) return;
    std::string t = name_text(v);
    for (size_t i = t.size(); i-- > 0;) {
        if (t[i] == '/') return;
        if (t[i] == '.') {
            *r = file_value(t.substr(i));
            return;
        }
    }
}

// The native separator is "/": the local form keeps the name as it is.
static void n_to_local_file(Value* r, Value* a, int) {
    const Value& v = a[0];
    if (v.type != T_FILE && v.type != T_STRING) {
        *r = v;
        return;
    }
    *r = file_value(name_text(v), T_STRING);
}

// Only backslashes change; every other character, a drive letter included, is kept.
static void n_to_tavro_file(Value* r, Value* a, int) {
    const Value& v = a[0];
    if (v.type != T_FILE && v.type != T_STRING) {
        *r = v;
        return;
    }
    std::string t = name_text(v);
    for (char& c : t)
        if (c == '\\') c = '/';
    *r = file_value(t);
}

static const NativeImpl path_natives[] = {
    {"clean-path", n_clean_path},       {"split-path", n_split_path},       {"dirize", n_dirize},
    {"suffix?", n_suffix_q},            {"to-local-file", n_to_local_file}, {"to-tavro-file", n_to_tavro_file},
};
TV_REGISTER_NATIVES(path_natives);

}  // namespace tv
