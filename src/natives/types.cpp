// Datatype natives: type? and the type tests.
#include "core/native.h"
#include "core/context.h"
#include "core/symbol.h"
#include "eval/function.h"

namespace tv {

// A port is an object whose context has __port set to logic true.
bool is_port_object(const Value& v) {
    // Returns false before any lookup when the value is not an object or has no context;
    // context_find gives a negative index when the context has no __port field, and the field must
    // then hold logic true, not merely exist.
    if (v.type != T_OBJECT || !v.obj.ctx) return false;
    int32_t i = context_find(v.obj.ctx, sym::port_marker);
    return i >= 0 && is_logic_true(v.obj.ctx->values[i]);
}

// Only a port object reports a type other than its own tag: type? gives port! for it, even though
// its stored tag stays T_OBJECT. Every other value, port-like or not, reports a[0].type unchanged.
static void n_type_of(Value* r, Value* a, int) {
    *r = make_datatype(is_port_object(a[0]) ? int(T_PORT) : int(a[0].type));
}

// Each expansion defines a one-argument native whose result is the logic of expr, with t bound to
// the argument's type tag. The (void)t cast keeps the tests whose expression ignores t (port?,
// event?, bound?) from warning about an unused variable, and op? reaches past t into the native's
// record to read its infix flag.
#define TYPE_TEST(fname, expr)                       \
    static void fname(Value* r, Value* a, int) {     \
        uint8_t t = a[0].type;                       \
        (void)t;                                     \
        *r = make_logic(expr);                       \
    }

// All tests below compare only the type tag, except port? and op?. So a port object also answers
// true to object?, number? accepts integer and decimal only, and function? leaves out routines
// while any-function? includes them.
TYPE_TEST(n_none_q, t == T_NONE)
TYPE_TEST(n_unset_q, t == T_UNSET)
TYPE_TEST(n_logic_q, t == T_LOGIC)
TYPE_TEST(n_integer_q, t == T_INTEGER)
TYPE_TEST(n_decimal_q, t == T_DECIMAL)
TYPE_TEST(n_char_q, t == T_CHAR)
TYPE_TEST(n_tuple_q, t == T_TUPLE)
TYPE_TEST(n_pair_q, t == T_PAIR)
TYPE_TEST(n_string_q, t == T_STRING)
TYPE_TEST(n_binary_q, t == T_BINARY)
TYPE_TEST(n_block_q, t == T_BLOCK)
TYPE_TEST(n_word_q, t == T_WORD)
TYPE_TEST(n_set_word_q, t == T_SET_WORD)
TYPE_TEST(n_get_word_q, t == T_GET_WORD)
TYPE_TEST(n_lit_word_q, t == T_LIT_WORD)
TYPE_TEST(n_refinement_q, t == T_REFINEMENT)
TYPE_TEST(n_paren_q, t == T_PAREN)
TYPE_TEST(n_path_q, t == T_PATH)
TYPE_TEST(n_file_q, t == T_FILE)
TYPE_TEST(n_url_q, t == T_URL)
TYPE_TEST(n_email_q, t == T_EMAIL)
TYPE_TEST(n_issue_q, t == T_ISSUE)
TYPE_TEST(n_tag_q, t == T_TAG)
TYPE_TEST(n_object_q, t == T_OBJECT)
TYPE_TEST(n_native_q, t == T_NATIVE)
TYPE_TEST(n_datatype_q, t == T_DATATYPE)
TYPE_TEST(n_error_q, t == T_ERROR)
TYPE_TEST(n_time_q, t == T_TIME)
TYPE_TEST(n_date_q, t == T_DATE)
TYPE_TEST(n_money_q, t == T_MONEY)
TYPE_TEST(n_image_q, t == T_IMAGE)
TYPE_TEST(n_vector_q, t == T_VECTOR)
TYPE_TEST(n_bitset_q, t == T_BITSET)
TYPE_TEST(n_set_path_q, t == T_SET_PATH)
TYPE_TEST(n_get_path_q, t == T_GET_PATH)
TYPE_TEST(n_lit_path_q, t == T_LIT_PATH)
TYPE_TEST(n_number_q, t == T_INTEGER || t == T_DECIMAL)
TYPE_TEST(n_function_q, t == T_FUNCTION || t == T_NATIVE)
TYPE_TEST(n_any_function_q, t == T_FUNCTION || t == T_NATIVE || t == T_ROUTINE)
TYPE_TEST(n_any_string_q, is_string_type(t))
TYPE_TEST(n_any_block_q, t == T_BLOCK || t == T_PAREN)
TYPE_TEST(n_any_word_q, is_word_type(t))
TYPE_TEST(n_any_path_q, is_path_type(t))
TYPE_TEST(n_series_q, is_series_type(t))
TYPE_TEST(n_op_q, t == T_NATIVE && a[0].fn.rec && a[0].fn.rec->is_infix)
TYPE_TEST(n_port_q, is_port_object(a[0]))
TYPE_TEST(n_event_q, false)
TYPE_TEST(n_bound_q, true)

static const NativeImpl type_natives[] = {
    {"type?", n_type_of},
    {"none?", n_none_q}, {"unset?", n_unset_q}, {"logic?", n_logic_q},
    {"integer?", n_integer_q}, {"decimal?", n_decimal_q}, {"char?", n_char_q},
    {"tuple?", n_tuple_q}, {"pair?", n_pair_q}, {"string?", n_string_q},
    {"binary?", n_binary_q}, {"block?", n_block_q}, {"word?", n_word_q},
    {"set-word?", n_set_word_q}, {"get-word?", n_get_word_q}, {"lit-word?", n_lit_word_q},
    {"refinement?", n_refinement_q}, {"paren?", n_paren_q}, {"path?", n_path_q},
    {"file?", n_file_q}, {"url?", n_url_q}, {"email?", n_email_q}, {"issue?", n_issue_q},
    {"tag?", n_tag_q}, {"object?", n_object_q}, {"native?", n_native_q},
    {"datatype?", n_datatype_q}, {"error?", n_error_q}, {"time?", n_time_q},
    {"date?", n_date_q}, {"money?", n_money_q}, {"image?", n_image_q},
    {"vector?", n_vector_q}, {"bitset?", n_bitset_q}, {"set-path?", n_set_path_q},
    {"get-path?", n_get_path_q}, {"lit-path?", n_lit_path_q}, {"number?", n_number_q},
    {"function?", n_function_q}, {"any-function?", n_any_function_q},
    {"any-string?", n_any_string_q}, {"any-block?", n_any_block_q},
    {"any-word?", n_any_word_q}, {"any-path?", n_any_path_q}, {"series?", n_series_q},
    {"hash?", n_block_q}, {"list?", n_block_q}, {"symbol?", n_word_q}, {"op?", n_op_q},
    {"port?", n_port_q}, {"event?", n_event_q}, {"bound?", n_bound_q},
};
// Several names share one test: hash? and list? run the block test and symbol? runs the word test,
// so they are true for any block or word. event? is false and bound? is true whatever the argument
// is.
TV_REGISTER_NATIVES(type_natives);

}  // namespace tv
