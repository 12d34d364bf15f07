// PARSE with random rules over random input. The first byte picks the
// input kind (text or loaded block) and the refinements; the rest holds
// the rules text, a NUL, then the input text.
#include "harness.h"
#include "core/series.h"
#include "eval/function.h"
#include "text/scan.h"

static tv::Value g_parse;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start(true);
    tv::Value* p = tv::chain_find(tv::g_global, tv::sym_canon(tv::intern("parse")));
    if (!p || p->type != tv::T_NATIVE) std::abort();
    g_parse = *p;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    uint8_t mode = data[0];
    const char* text = reinterpret_cast<const char*>(data + 1);
    size_t n = size - 1;
    const char* nul = static_cast<const char*>(std::memchr(text, 0, n));
    size_t rules_len = nul ? size_t(nul - text) : n;
    const char* input = nul ? nul + 1 : text + n;
    size_t input_len = nul ? n - rules_len - 1 : 0;
    fuzz::guarded([&] {
        tv::Value args[6];
        args[0] = (mode & 1) ? tv::load_text(input, input_len) : tv::make_string_n(input, input_len);
        // a rules text that loads as one string is a split delimiter
        tv::Value rules = tv::load_text(text, rules_len);
        if ((mode & 2) && rules.ser.s->tail == 1 && rules.ser.s->values[0].type == tv::T_STRING)
            rules = rules.ser.s->values[0];
        args[1] = rules;
        args[2] = tv::make_logic(mode & 4);  // /all
        args[3] = tv::make_logic(mode & 8);  // /case
        if (!(mode & 4)) args[2] = tv::make_none();
        if (!(mode & 8)) args[3] = tv::make_none();
        tv::call_with_args(g_parse, args, 4);
    });
    return 0;
}
