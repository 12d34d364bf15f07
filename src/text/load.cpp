// The load and save natives.
#include "text/load.h"

#include <dirent.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/native.h"
#include "core/error.h"
#include "core/series.h"
#include "graphics/graphics.h"
#include "ports/ports.h"
#include "text/mold.h"
#include "text/scan.h"

namespace tv {

namespace {

// A loaded block of exactly one element stands for that element.
Value text_result(const Value& block) {
    // A loaded block of zero or of several elements is returned unchanged; only a one-element
    // block is unwrapped.
    Series* s = block.ser.s;
    if (s->tail != 1) return block;
    Value v = s->values[0];
    // Clear the line-break flag the element carried inside the loaded block, so it does not start
    // a new line when it is placed in another block later.
    v.flags &= uint8_t(~VF_NEWLINE);
    return v;
}

Value load_text_result(const char* text, size_t n) { return text_result(load_text(text, n, nullptr)); }

// The bytes of a byte series from its index (clamped into 0..tail).
const char* span_of(const Value& v, size_t* n) {
    const Series* s = v.ser.s;
    // A value with no series reads as empty text of length 0.
    if (!s) {
        *n = 0;
        return "";
    }
    // Example: with tail 4, an index of -3 reads from 0 (4 bytes) and an index of 10 reads from 4
    // (0 bytes).
    int32_t i = v.index < 0 ? 0 : v.index > s->tail ? s->tail : v.index;
    *n = size_t(s->tail - i);
    return reinterpret_cast<const char*>(s->bytes + i);
}

bool read_whole(const std::string& path, std::string* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    // Reads in 64 KiB chunks until fread returns 0. A read error then gives false, although out
    // keeps whatever was appended before it.
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

Value load_file_value(const Value& file) {
    std::string name = name_text(file);
    bool dir_form = is_dir_form(name);
    std::string path = resolve_name(name);
    struct stat st;
    // A directory is listed only when the name is written in directory form. Otherwise the error
    // names its real path when that resolves.
    if (!path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (dir_form) return list_directory(path);
        char full[PATH_MAX];
        raise_error("cannot-open", realpath(path.c_str(), full) ? full : path.c_str());
    }
    std::string data;
    // A missing or unreadable file raises cannot-open with the resolved path.
    if (!read_whole(path, &data)) raise_error("cannot-open", path.c_str());
    return load_bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

// Only s is folded to lower case, so suffix must be given in lower case: "PIC.PNG" matches ".png".
bool ends_with_nocase(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; i++) {
        char a = s[s.size() - n + i];
        if (a >= 'A' && a <= 'Z') a = char(a + 32);
        if (a != suffix[i]) return false;
    }
    return true;
}

// load source /header /next /library /markup /all
constexpr int LOAD_LIBRARY = 3;
// save where value /header header-data /bmp /png /all
constexpr int SAVE_PNG = 5;

void n_load(Value* r, Value* a, int count) {
    const Value& src = a[0];
    // /library is argument slot 3 in the spec above and is tested only when count reaches past it.
    // It applies only to strings and files; other sources load normally.
    bool library = count > LOAD_LIBRARY && ref_used(a, LOAD_LIBRARY);
    if (library && (src.type == T_STRING || src.type == T_FILE)) {
        *r = load_library(src);
        return;
    }
    switch (src.type) {
    case T_STRING: {
        size_t n;
        const char* p = span_of(src, &n);
        *r = load_text_result(p, n);
        return;
    }
    case T_FILE:
        *r = load_file_value(src);
        return;
    case T_BINARY: {
        size_t n;
        const char* p = span_of(src, &n);
        *r = load_bytes(reinterpret_cast<const uint8_t*>(p), n);
        return;
    }
    // Fetched binary data goes through media decoding first, fetched text is scanned, and any
    // other result of the read is returned as is.
    case T_URL: {
        Value data = read_url(src);
        size_t n;
        const char* p = nullptr;
        if (data.type == T_BINARY || data.type == T_STRING) p = span_of(data, &n);
        if (data.type == T_BINARY) {
            *r = load_bytes(reinterpret_cast<const uint8_t*>(p), n);
        } else if (data.type == T_STRING) {
            *r = load_text_result(p, n);
        } else {
            *r = data;
        }
        return;
    }
    default:
        *r = src;
    }
}

void n_save(Value* r, Value* a, int count) {
    const Value& where = a[0];
    const Value& v = a[1];
    *r = where;
    // save answers the target; a target that is not a string type writes nothing.
    if (!is_string_type(where.type)) return;
    std::string path;
    if (where.type == T_URL) {
        // Only a url that maps to a file path can be saved.
        if (!file_url_path(where, &path)) raise_error("native-not-implemented", "save", "network schemes are not built yet");
        path = resolve_name(path);
    } else {
        path = resolve_value(where);
    }
    bool png = count > SAVE_PNG && ref_used(a, SAVE_PNG);
    // An image is written as PNG under /png or when the path ends in .png in any case; otherwise
    // it is molded as text.
    if (v.type == T_IMAGE && (png || ends_with_nocase(path, ".png"))) {
        save_png(path.c_str(), v);
        return;
    }
    // Slot 6 is /all: where, value, /header, header-data, /bmp, /png, /all.
    bool all = count > 6 && ref_used(a, 6);
    const char* text;
    size_t n;
    if (v.type == T_STRING) {
        text = span_of(v, &n);
    } else if (v.type == T_BLOCK) {
        Series* out = series_new(SK_TEXT, 32);
        int32_t from = v.index < 0 ? 0 : v.index;
        for (int32_t i = from; v.ser.s && i < v.ser.s->tail; i++) {
            if (i > from) series_append_byte(out, ' ');
            mold_append(out, v.ser.s->values[i], true, all);
        }
        text = reinterpret_cast<const char*>(out->bytes);
        n = size_t(out->tail);
    } else {
        Value m = mold_value(v, true, all);
        text = span_of(m, &n);
    }
    write_file_bytes(path, text, n, false);
}

const NativeImpl k_load_natives[] = {{"load", n_load}, {"save", n_save}};
TV_REGISTER_NATIVES(k_load_natives);

}  // namespace

// Media decoding is tried first; bytes it does not take are scanned as text.
Value load_bytes(const uint8_t* bytes, size_t n) {
    Value media;
    if (decode_media(bytes, n, &media)) return media;
    return load_text_result(reinterpret_cast<const char*>(bytes), n);
}

}  // namespace tv
