// The system dialogs: alert (a message box) and the file requesters
// (local-request-file on a parameter block, request-file over it).
//
// Errors are raised only before a dialog opens, never from inside GTK's
// loop; what runs inside it (paints and events of other windows) goes
// through the event entries, which trap their own errors.
#include <algorithm>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/native.h"
#include "core/series.h"
#include "text/mold.h"
#include "view/window.h"

namespace tv {

namespace {

void need_display() {
    if (!plat::display_open())
        raise_error("cannot-open", (std::string("a dialog: ") + plat::no_display_reason()).c_str());
}

// Formed text of a value, cut to at most max bytes.
std::string text_of(const Value& v, size_t max) {
    std::string s = mold_text(v, false);
    if (s.size() > max) s.resize(max);
    return s;
}

Value file_value(const std::string& path) {
    Value f = make_string_n(path.data(), path.size());
    f.type = T_FILE;
    return f;
}

// Raised for as long as a dialog runs its own loop, so face timers wait.
struct ModalScope {
    ModalScope() { g_view_modal++; }
    ~ModalScope() { g_view_modal--; }
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;
};

void n_alert(Value* r, Value* a, int) {
    std::string text = text_of(a[0], size_t(-1));
    need_display();
    {
        ModalScope modal;
        plat::message_box(text.c_str());
    }
    *r = make_none();
}

// The parameter block's slot i (from its index), or null past its tail.
Value* slot(const Value& parms, int i) {
    int64_t at = int64_t(parms.index < 0 ? 0 : parms.index) + i;
    return at < parms.ser.s->tail ? &parms.ser.s->values[at] : nullptr;
}

const Value* block_at(const Value& parms, int i) {
    const Value* v = slot(parms, i);
    return v && v->type == T_BLOCK && v->ser.s ? v : nullptr;
}

// The filter pairs, kept while the system's list form of them (entry
// "name (pattern)", NUL, pattern, NUL) stays within its buffer.
std::vector<std::pair<std::string, std::string>> filters_of(const Value& parms) {
    std::vector<std::pair<std::string, std::string>> out;
    const Value* names = block_at(parms, 4);
    const Value* pats = block_at(parms, 5);
    if (names && pats) {
        int32_t n = std::min(series_len(*names), series_len(*pats));
        size_t used = 0;
        for (int32_t i = 0; i < n && used <= 3839; i++) {
            std::string name = text_of(names->ser.s->values[names->index + i], 127);
            std::string pat = text_of(pats->ser.s->values[pats->index + i], 255);
            used += name.size() + 3 + pat.size() + 1 + pat.size() + 1;
            out.emplace_back(std::move(name), std::move(pat));
        }
    }
    if (out.empty()) out.emplace_back("All Files", "*.*");
    return out;
}

// The requester behind request-file: true when files were chosen, which
// then replace slot 3 and their directory slot 2.
bool local_request(const Value& parms) {
    if (parms.type != T_BLOCK || !parms.ser.s || series_len(parms) <= 3) return false;
    need_display();
    plat::FileDialog d;
    d.title = text_of(*slot(parms, 0), 255);
    const Value* dir = slot(parms, 2);
    if (dir->type == T_FILE || dir->type == T_STRING) d.directory = text_of(*dir, 259);
    if (const Value* names = block_at(parms, 3); names && series_len(*names) > 0)
        d.name = text_of(names->ser.s->values[names->index], 16639);
    d.filters = filters_of(parms);
    const Value* only = slot(parms, 6);
    const Value* save = slot(parms, 7);
    d.multiple = !(only && is_true(*only));
    d.save = save && is_true(*save);
    std::vector<std::string> chosen;
    bool ok;
    {
        ModalScope modal;
        ok = plat::file_dialog(d, &chosen);
    }
    if (!ok || chosen.empty()) return false;
    Value files = make_block(int(chosen.size()) + 1);
    for (const std::string& path : chosen) series_append_value(files.ser.s, file_value(path));
    // The chooser returns whole paths; the directory is that of the first.
    const std::string& first = chosen.front();
    size_t cut = first.rfind('/');
    std::string where = cut == std::string::npos ? "./" : cut == 0 ? "/" : first.substr(0, cut);
    // The block may have been changed by a script run inside the dialog's loop.
    if (series_len(parms) <= 3) return false;
    *slot(parms, 2) = file_value(where);
    *slot(parms, 3) = files;
    return true;
}

void n_local_request_file(Value* r, Value* a, int) { *r = make_logic(local_request(a[0])); }

// request-file /title title-line /file name /filter filt /keep /only /path /save
void n_request_file(Value* r, Value* a, int) {
    enum { TITLE, TITLE_LINE, FILE, NAME, FILTER, FILT, KEEP, ONLY, PATH, SAVE };
    Value title = ref_used(a, TITLE) && a[TITLE_LINE].type == T_STRING ? a[TITLE_LINE] : make_string("Select a File:");
    Value names = make_block(2);
    if (ref_used(a, FILE)) {
        if (a[NAME].type == T_BLOCK) names = a[NAME];
        else if (a[NAME].type == T_FILE || a[NAME].type == T_STRING) series_append_value(names.ser.s, a[NAME]);
    }
    Value pattern = make_string("*.*");
    if (ref_used(a, FILTER)) {
        if (a[FILT].type == T_STRING) pattern = a[FILT];
        else if (a[FILT].type == T_BLOCK && series_len(a[FILT]) > 0) pattern = a[FILT].ser.s->values[a[FILT].index];
    }
    Value filter_names = make_block(1), filter_patterns = make_block(1);
    series_append_value(filter_names.ser.s, make_string("All Files"));
    series_append_value(filter_patterns.ser.s, pattern);
    bool only = ref_used(a, ONLY);
    Value parms = make_block(8);
    for (const Value& v : {title, make_string("Select"), file_value("."), names, filter_names, filter_patterns,
                           make_logic(only), make_logic(ref_used(a, SAVE))})
        series_append_value(parms.ser.s, v);
    *r = make_none();
    if (!local_request(parms)) return;
    const Value& files = *slot(parms, 3);
    if (!only) *r = files;
    else if (series_len(files) > 0) *r = files.ser.s->values[files.index];
}

const NativeImpl dialog_natives[] = {
    {"alert", n_alert},
    {"local-request-file", n_local_request_file},
    {"request-file", n_request_file},
};
TV_REGISTER_NATIVES(dialog_natives);

}  // namespace

}  // namespace tv
