// The natives of windows and the face tree: show, hide, unview, get-face,
// set-face, init-view-system, do-events, and the placeholders the boot
// scripts replace.
#include "core/context.h"
#include "core/native.h"
#include "core/series.h"
#include "core/symbol.h"
#include "eval/eval.h"
#include "view/window.h"

namespace tv {

namespace {

// A block argument shows each element from its index on, and any other value goes straight to
// view_show; either way the argument itself is the result.
void n_show(Value* r, Value* a, int) {
    const Value& f = a[0];
    if (f.type == T_BLOCK && f.ser.s) {
        // Each element's show may change the block; read it afresh each time.
        for (int32_t i = f.index < 0 ? 0 : f.index; i < f.ser.s->tail; i++) view_show(f.ser.s->values[i]);
    } else {
        view_show(f);
    }
    *r = f;
}

// Hide changes no window: it only returns its argument.
void n_hide(Value* r, Value* a, int) { *r = a[0]; }

// unview /all /only face
void n_unview(Value* r, Value* a, int count) {
    // Argument slots: 0 holds the /all flag, 1 the /only flag and 2 the face; slots past 2 are
    // ignored. The first object found in any slot becomes the target, and /all counts only when
    // slot 0 is a true logic.
    enum { ALL = 0, ONLY = 1, FACE = 2 };
    bool all = false;
    const Value* target = nullptr;
    for (int i = 0; i < count && i <= FACE; i++) {
        if (a[i].type == T_OBJECT && !target) target = &a[i];
        else if (a[i].type == T_LOGIC && a[i].i && i == ALL) all = true;
    }
    view_unview(target, all);
    *r = make_none();
}

// get-face returns the face's text field, or none when the face has no such field.
void n_get_face(Value* r, Value* a, int) { *r = face_get(a[0], "text"); }

void n_set_face(Value* r, Value* a, int) {
    // set-face writes the face's text field only when the argument is an object with a context;
    // the new value is returned either way.
    if (a[0].type == T_OBJECT && a[0].obj.ctx) context_set(a[0].obj.ctx, intern("text"), a[1]);
    *r = a[1];
}

void n_init_view_system(Value* r, Value*, int) {
    *r = make_none();
    // Without an object system there is nothing to set up, so the native returns none.
    Value* sys = chain_find(g_global, sym_canon(intern("system")));
    if (!sys || sys->type != T_OBJECT) return;
    Value view = face_get(*sys, "view");
    // A missing or non-object system/view is replaced by a fresh object whose self refers to it.
    if (view.type != T_OBJECT) {
        Context* c = context_new(g_global, 8);
        view = make_object(c);
        context_add(c, sym::self, view);
        context_set(sys->obj.ctx, intern("view"), view);
    }
    // Each default is added only when the field is absent, so values the boot scripts already set
    // are kept.
    auto ensure = [&](const char* name, const Value& v) {
        if (!face_has_field(view, name)) context_add(view.obj.ctx, intern(name), v);
    };
    ensure("screen-gob", make_none());
    ensure("screen-size", make_pair(1024, 768));
    ensure("screen-offset", make_pair(0, 0));
}

void n_do_events(Value* r, Value*, int) {
    view_do_events();
    *r = make_none();
}

// The placeholders: view and layout return none, and stylize returns its first argument.
void n_none(Value* r, Value*, int) { *r = make_none(); }
void n_first(Value* r, Value* a, int) { *r = a[0]; }

const NativeImpl view_natives[] = {
    {"show", n_show},         {"hide", n_hide},         {"unview", n_unview},
    {"get-face", n_get_face}, {"set-face", n_set_face}, {"init-view-system", n_init_view_system},
    {"do-events", n_do_events}, {"view", n_none},       {"layout", n_none},
    {"stylize", n_first},
};
TV_REGISTER_NATIVES(view_natives);

}  // namespace

}  // namespace tv
