// parse: the PARSE dialect over strings, binaries and blocks, and its split
// form over text.
//
// The engine is a recursive matcher. match_block walks a rules block from
// the head of its series and backtracks to the next "|" alternative when an
// element fails; match_element matches one element (a keyword with the rule
// it governs, a count, a sub-block, a variable or a literal) and advances
// the rule and input positions only on success, so a failing element leaves
// both where they were. Positions are indexes into the input series; the
// series is re-read at every step because parens may change it.
//
// Recursion follows the rules (sub-blocks, rules that name themselves,
// nested keywords), not the input, except for rules that recurse by name;
// every level checks the stack limit so runaway rules raise an error.
#include <cstring>

#include "core/native.h"
#include "core/context.h"
#include "core/error.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "eval/eval.h"
#include "natives/compare.h"
#include "natives/find.h"

namespace tv {

namespace {

enum Keyword {
    K_NOT_KEYWORD, K_END, K_NONE, K_SKIP, K_SOME, K_ANY, K_OPT, K_TO, K_THRU,
    K_COPY, K_SET, K_NOT, K_AND, K_INTO, K_BAR
};

// Keyword of each symbol id (by exact spelling: END is a variable), for
// ids up to the largest keyword's; filled on the first parse.
uint8_t g_keyword_of_sym[64];
uint8_t* g_keyword_table = g_keyword_of_sym;
uint32_t g_keyword_limit = 0;

void init_keywords() {
    static const char* const names[K_BAR + 1] = {"",    "end", "none", "skip", "some", "any", "opt", "to",
                                                 "thru", "copy", "set", "not",  "and",  "into", "|"};
    uint32_t syms[K_BAR + 1];
    uint32_t limit = 0;
    for (int i = 1; i <= K_BAR; i++) {
        syms[i] = intern(names[i]);
        if (syms[i] + 1 > limit) limit = syms[i] + 1;
    }
    g_keyword_table = limit <= sizeof g_keyword_of_sym ? g_keyword_of_sym : new uint8_t[limit]();
    for (int i = 1; i <= K_BAR; i++) g_keyword_table[syms[i]] = uint8_t(i);
    g_keyword_limit = limit;
}

inline Keyword keyword_of(const Value& v) {
    if (v.type != T_WORD || v.word.sym >= g_keyword_limit) return K_NOT_KEYWORD;
    return Keyword(g_keyword_table[v.word.sym]);
}

inline bool is_bar(const Value& v) { return keyword_of(v) == K_BAR; }

// A paren left a pending break or return: parse gives up at once and lets
// the enclosing loop or function consume it.
struct ParseAbort {};

struct Parser {
    Series* in;
    uint8_t in_type;  // string!, binary!, block! or paren!
    bool values;      // block or paren input
    bool skip_ws;     // string or binary input without /all
    bool case_sensitive;
    bool all;
};

inline bool at_end(const Parser& P, int32_t pos) { return pos >= P.in->tail; }

void skip_space(const Parser& P, int32_t& pos) {
    if (!P.skip_ws) return;
    const Series* s = P.in;
    while (pos < s->tail) {
        uint8_t c = s->bytes[pos];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        pos++;
    }
}

inline bool bytes_equal(const uint8_t* a, const uint8_t* b, int32_t n, bool case_sensitive) {
    if (case_sensitive) return std::memcmp(a, b, size_t(n)) == 0;
    for (int32_t i = 0; i < n; i++)
        if (fold_byte(a[i]) != fold_byte(b[i])) return false;
    return true;
}

Value* lookup(const Value& w) {
    return chain_find(w.word.binding ? w.word.binding : g_global, w.word.canon);
}

// Words set by the dialect go through their binding; unbound ones are
// global variables.
void assign(const Value& w, const Value& v) {
    Context* c = w.word.binding ? w.word.binding : g_global;
    int32_t i = context_find(c, w.word.canon);
    if (i >= 0) c->values[i] = v;
    else context_add(c, w.word.sym, v);
}

void run_paren(const Value& p) {
    do_block(p);
    if (g_exit_state != EXIT_NONE) throw ParseAbort{};
}

// Literal matching of one block element against a rule value.
bool literal_equal(const Parser& P, const Value& e, const Value& rule) {
    if (e.type == T_STRING && rule.type == T_STRING) {
        int32_t n = series_len(e);
        return n == series_len(rule) &&
               (n == 0 || bytes_equal(e.ser.s->bytes + e.index, rule.ser.s->bytes + rule.index, n,
                                      P.case_sensitive));
    }
    if (e.type == T_CHAR && rule.type == T_CHAR)
        return P.case_sensitive ? uint8_t(e.i) == uint8_t(rule.i)
                                : fold_byte(uint8_t(e.i)) == fold_byte(uint8_t(rule.i));
    if (is_word_type(e.type) && is_word_type(rule.type)) return e.word.canon == rule.word.canon;
    return equal_values(e, rule, false);
}

// One value used as a terminal rule (never a sub-block or a keyword).
bool match_atom(const Parser& P, const Value& v, int32_t& pos) {
    const Series* in = P.in;
    if (at_end(P, pos)) {
        // Only the empty string could match here, and not at the end.
        return false;
    }
    if (P.values) {
        const Value& e = in->values[pos];
        bool ok;
        switch (v.type) {
            case T_DATATYPE: ok = v.i == T_NONE || int64_t(e.type) == v.i; break;
            case T_LIT_WORD:
            case T_GET_WORD: ok = e.type == T_WORD && e.word.canon == v.word.canon; break;
            default: ok = literal_equal(P, e, v); break;
        }
        if (ok) pos++;
        return ok;
    }
    const uint8_t* b = in->bytes;
    switch (v.type) {
        case T_DATATYPE:
            pos++;
            return true;
        case T_CHAR: {
            uint8_t c = uint8_t(v.i);
            bool ok = P.case_sensitive ? b[pos] == c : fold_byte(b[pos]) == fold_byte(c);
            if (ok) pos++;
            return ok;
        }
        case T_BINARY:
            if (P.in_type != T_BINARY) return false;
            [[fallthrough]];
        case T_STRING: {
            int32_t n = series_len(v);
            if (n == 0) return true;  // not at the end: checked above
            if (int64_t(pos) + n > in->tail) return false;
            if (!bytes_equal(b + pos, v.ser.s->bytes + v.index, n, P.case_sensitive)) return false;
            pos += n;
            return true;
        }
        case T_BITSET:
            if (!bitset_has(v.ser.s, b[pos])) return false;
            pos++;
            return true;
        default:
            return false;
    }
}

bool match_block(const Parser& P, const Series* rules, int32_t& pos);
bool match_element(const Parser& P, const Series* rules, int32_t& r, int32_t& pos);

// A non-keyword word: its value decides how it matches.
bool match_variable(const Parser& P, const Value& w, int32_t& pos) {
    if (const Value* slot = lookup(w)) {
        Value v = *slot;
        switch (v.type) {
            case T_BLOCK:
                return v.ser.s && match_block(P, v.ser.s, pos);
            case T_CHAR:
            case T_STRING:
            case T_BITSET:
            case T_WORD:
            case T_LIT_WORD:
            case T_DATATYPE:
                return match_atom(P, v, pos);
            default:
                break;
        }
    }
    // Anything else: the word stands for itself in block input.
    if (!P.values || at_end(P, pos)) return false;
    const Value& e = P.in->values[pos];
    if (e.type != T_WORD || e.word.canon != w.word.canon) return false;
    pos++;
    return true;
}

// Index just past the rule starting at r, with everything it governs.
int32_t rule_extent(const Series* rules, int32_t r) {
    for (;;) {
        if (r >= rules->tail) return r;
        const Value& e = rules->values[r];
        if (e.type == T_INTEGER) {
            r++;
            if (r < rules->tail && rules->values[r].type == T_INTEGER) r++;
            continue;
        }
        switch (keyword_of(e)) {
            case K_SOME: case K_ANY: case K_OPT: case K_TO: case K_THRU:
            case K_INTO: case K_NOT: case K_AND:
                r++;
                continue;
            case K_COPY: case K_SET:
                r += 2;
                continue;
            default:
                return r + 1;
        }
    }
}

// A count "n rule" or a range "n m rule". A repetition that consumes
// nothing would repeat identically, so it ends the loop as satisfied.
bool match_count(const Parser& P, const Series* rules, int32_t& r, int32_t& pos) {
    int64_t lo = rules->values[r].i, hi = lo;
    int32_t r0 = r + 1;
    if (r0 < rules->tail && rules->values[r0].type == T_INTEGER) hi = rules->values[r0++].i;
    if (r0 >= rules->tail) return false;
    int32_t start = pos;
    int64_t n = 0;
    bool stalled = false;
    while (n < hi) {
        int32_t save = pos, rr = r0;
        skip_space(P, pos);
        if (!match_element(P, rules, rr, pos)) {
            pos = save;
            break;
        }
        n++;
        if (pos == save) {
            stalled = true;
            break;
        }
    }
    if (n < lo && !stalled) {
        pos = start;
        return false;
    }
    r = rule_extent(rules, r0);
    return true;
}

// Find where the rule at r0 first matches from pos on (the end position
// included). Plain text, chars and bitsets over byte input search directly.
bool scan_to(const Parser& P, const Series* rules, int32_t r0, int32_t pos, int32_t* start, int32_t* after) {
    Value v = rules->values[r0];
    Keyword k = keyword_of(v);
    if (k == K_END) {
        *start = *after = pos > P.in->tail ? pos : P.in->tail;
        return true;
    }
    if (!P.values) {
        if (v.type == T_WORD && k == K_NOT_KEYWORD) {
            const Value* slot = lookup(v);
            if (slot && (slot->type == T_STRING || slot->type == T_CHAR || slot->type == T_BITSET))
                v = *slot;
        }
        const Series* in = P.in;
        int64_t q = -1, n = 1;
        bool direct = true;
        if (v.type == T_STRING || (v.type == T_BINARY && P.in_type == T_BINARY)) {
            n = series_len(v);
            if (n == 0) {
                q = pos < in->tail ? pos : -1;
            } else {
                q = search_bytes(in->bytes, pos, in->tail, v.ser.s->bytes + v.index, n, P.case_sensitive);
            }
        } else if (v.type == T_CHAR) {
            uint8_t c = uint8_t(v.i);
            q = search_bytes(in->bytes, pos, in->tail, &c, 1, P.case_sensitive);
        } else if (v.type == T_BITSET) {
            for (int64_t i = pos; i < in->tail; i++)
                if (bitset_has(v.ser.s, in->bytes[i])) {
                    q = i;
                    break;
                }
        } else {
            direct = false;
        }
        if (direct) {
            if (q < 0) return false;
            *start = int32_t(q);
            *after = int32_t(q + n);
            return true;
        }
    }
    for (int32_t q = pos; q <= P.in->tail; q++) {
        int32_t p2 = q, rr = r0;
        if (match_element(P, rules, rr, p2)) {
            *start = q;
            *after = p2;
            return true;
        }
    }
    return false;
}

// The char or bitset a rule element stands for over byte input, or null.
const Value* byte_class_rule(const Parser& P, const Value& e) {
    if (P.values) return nullptr;
    const Value* v = &e;
    if (e.type == T_WORD) {
        if (keyword_of(e) != K_NOT_KEYWORD) return nullptr;
        v = lookup(e);
        if (!v) return nullptr;
    }
    return (v->type == T_BITSET && v->ser.s) || v->type == T_CHAR ? v : nullptr;
}

inline bool byte_class_has(const Parser& P, const Value& atom, uint8_t c) {
    if (atom.type == T_BITSET) return bitset_has(atom.ser.s, c);
    uint8_t want = uint8_t(atom.i);
    return P.case_sensitive ? c == want : fold_byte(c) == fold_byte(want);
}

bool match_keyword(const Parser& P, Keyword k, const Series* rules, int32_t& r, int32_t& pos) {
    int32_t r0 = r + 1;
    switch (k) {
        case K_END:
            r = r0;
            return at_end(P, pos);
        case K_NONE:
            r = r0;
            return true;
        case K_SKIP:
            if (at_end(P, pos)) return false;
            pos++;
            r = r0;
            return true;
        case K_SOME:
        case K_ANY:
        case K_OPT: {
            if (r0 >= rules->tail) return false;
            int64_t count = 0, most = k == K_OPT ? 1 : INT64_MAX;
            if (const Value* atom = byte_class_rule(P, rules->values[r0])) {
                // a char or charset over text: test the bytes directly
                const uint8_t* b = P.in->bytes;
                while (count < most) {
                    int32_t save = pos;
                    skip_space(P, pos);
                    if (at_end(P, pos) || !byte_class_has(P, *atom, b[pos])) {
                        pos = save;
                        break;
                    }
                    pos++;
                    count++;
                }
                if (k == K_SOME && count == 0) return false;
                r = rule_extent(rules, r0);
                return true;
            }
            while (count < most) {
                int32_t save = pos, rr = r0;
                skip_space(P, pos);
                if (!match_element(P, rules, rr, pos)) {
                    pos = save;
                    break;
                }
                count++;
                if (pos == save) break;  // no progress: stop repeating
            }
            if (k == K_SOME && count == 0) return false;
            r = rule_extent(rules, r0);
            return true;
        }
        case K_TO:
        case K_THRU: {
            if (r0 >= rules->tail) return false;
            int32_t start, after;
            if (!scan_to(P, rules, r0, pos, &start, &after)) return false;
            pos = k == K_THRU ? after : start;
            r = rule_extent(rules, r0);
            return true;
        }
        case K_COPY:
        case K_SET: {
            if (k == K_SET && !P.values) raise_error("invalid-arg", "set");
            if (r0 + 1 >= rules->tail) return false;
            Value w = rules->values[r0];
            if (!is_word_type(w.type)) return false;
            int32_t start = pos, rr = r0 + 1;
            if (!match_element(P, rules, rr, pos)) return false;
            Value got = make_none();
            const Series* in = P.in;
            if (k == K_COPY) {
                if (pos > start && start < in->tail) {
                    Series* c = series_copy_range(in, start, pos);
                    got = make_series_value(P.values ? T_BLOCK : (P.in_type == T_BINARY ? T_BINARY : T_STRING), c);
                }
            } else if (start < in->tail) {
                got = in->values[start];
                got.flags &= uint8_t(~VF_NEWLINE);
            }
            assign(w, got);
            r = rr;
            return true;
        }
        case K_NOT:
        case K_AND: {
            if (r0 >= rules->tail) return false;
            int32_t save = pos, rr = r0;
            bool ok = match_element(P, rules, rr, pos);
            pos = save;
            if (ok != (k == K_AND)) return false;
            r = rule_extent(rules, r0);
            return true;
        }
        case K_INTO: {
            if (r0 >= rules->tail || !P.values || at_end(P, pos)) return false;
            Value rule = rules->values[r0];
            if (rule.type == T_WORD && keyword_of(rule) == K_NOT_KEYWORD) {
                const Value* slot = lookup(rule);
                rule = slot ? *slot : make_none();
            }
            if (rule.type != T_BLOCK || !rule.ser.s) return false;
            Value e = P.in->values[pos];
            if (e.type != T_STRING && e.type != T_BINARY && e.type != T_BLOCK && e.type != T_PAREN) return false;
            if (!e.ser.s) return false;
            Parser sub = P;
            sub.in = e.ser.s;
            sub.in_type = e.type;
            sub.values = e.type == T_BLOCK || e.type == T_PAREN;
            sub.skip_ws = !sub.values && !P.all;
            int32_t sp = e.index < 0 ? 0 : e.index;
            if (!match_block(sub, rule.ser.s, sp) || !at_end(sub, sp)) return false;
            pos++;
            r = r0 + 1;
            return true;
        }
        default:  // "|" where a rule was expected
            return false;
    }
}

bool match_element(const Parser& P, const Series* rules, int32_t& r, int32_t& pos) {
    check_stack();
    spend_step();
    if (r >= rules->tail) return false;
    Value el = rules->values[r];  // a copy: parens may move the rules' storage
    switch (el.type) {
        case T_INTEGER:
            return match_count(P, rules, r, pos);
        case T_BLOCK:
            if (!el.ser.s || !match_block(P, el.ser.s, pos)) return false;
            r++;
            return true;
        case T_PAREN:
            run_paren(el);
            r++;
            return true;
        case T_SET_WORD:
            assign(el, make_series_value(P.in_type, P.in, pos));
            r++;
            return true;
        case T_WORD: {
            Keyword k = keyword_of(el);
            if (k != K_NOT_KEYWORD) return match_keyword(P, k, rules, r, pos);
            if (!match_variable(P, el, pos)) return false;
            r++;
            return true;
        }
        default:
            if (!match_atom(P, el, pos)) return false;
            r++;
            return true;
    }
}

bool match_block(const Parser& P, const Series* rules, int32_t& pos) {
    check_stack();
    int32_t r = 0;
    for (;;) {
        int32_t saved = pos;
        bool ok = true;
        while (r < rules->tail && !is_bar(rules->values[r])) {
            skip_space(P, pos);
            int32_t rr = r;
            if (!match_element(P, rules, rr, pos)) {
                ok = false;
                break;
            }
            r = rr;
        }
        if (ok) return true;
        pos = saved;
        int32_t k = r + 1;
        while (k < rules->tail && !is_bar(rules->values[k])) k++;
        if (k >= rules->tail) return false;
        r = k + 1;
    }
}

// Split mode: pieces of text between exact occurrences of the delimiter.
Value split_text(const Value& input, const Value& rules) {
    uint8_t ch = 0;
    const uint8_t* d;
    int64_t n;
    if (rules.type == T_CHAR) {
        ch = uint8_t(rules.i);
        d = &ch;
        n = 1;
    } else {
        n = series_len(rules);
        d = n ? rules.ser.s->bytes + rules.index : nullptr;
    }
    Value out = make_block();
    if (n == 0) {
        series_append_value(out.ser.s, input);
        return out;
    }
    const Series* s = input.ser.s;
    int64_t from = input.index < 0 ? 0 : input.index, piece = from;
    for (;;) {
        int64_t q = search_bytes(s->bytes, from, s->tail, d, n, true);
        if (q < 0) break;
        series_append_value(out.ser.s, make_string_n(reinterpret_cast<const char*>(s->bytes + piece), size_t(q - piece)));
        from = piece = q + n;
    }
    int64_t rest = s->tail - piece;
    series_append_value(out.ser.s, make_string_n(reinterpret_cast<const char*>(s->bytes) + (rest > 0 ? piece : 0),
                                                 size_t(rest > 0 ? rest : 0)));
    return out;
}

}  // namespace

// parse input rules /all /case
static void n_parse(Value* r, Value* a, int count) {
    if (!g_keyword_limit) init_keywords();
    const Value &input = a[0], &rules = a[1];
    enum { ALL = 2, CASE = 3 };  // parse input rules /all /case
    bool all = count > ALL && ref_used(a, ALL);
    bool case_sensitive = count > CASE && ref_used(a, CASE);
    *r = make_logic(false);
    uint8_t it = input.type;
    if ((it != T_STRING && it != T_BINARY && it != T_BLOCK) || !input.ser.s) return;
    if (rules.type == T_CHAR || rules.type == T_STRING || rules.type == T_BINARY) {
        if (all && it != T_BLOCK) *r = split_text(input, rules);
        return;
    }
    if (rules.type != T_BLOCK || !rules.ser.s) return;
    Parser P{input.ser.s, it, it == T_BLOCK, it != T_BLOCK && !all, case_sensitive, all};
    int32_t pos = input.index < 0 ? 0 : input.index;
    try {
        bool ok = match_block(P, rules.ser.s, pos) && at_end(P, pos);
        *r = make_logic(ok);
    } catch (const ParseAbort&) {
        *r = make_none();
    }
}

static const NativeImpl parse_natives[] = {
    {"parse", n_parse},
};
TV_REGISTER_NATIVES(parse_natives);

}  // namespace tv
