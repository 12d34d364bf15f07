// Paths: selection through objects, series, tuples, pairs, images, dates
// and times; set-paths that assign in place; get-paths that only navigate.
#include "eval/path.h"

#include <cmath>
#include <cstring>
#include <string>

#include "core/calendar.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/symbol.h"
#include "eval/function.h"
#include "ffi/ffi.h"
#include "graphics/image.h"
#include "natives/compare.h"
#include "natives/search_index.h"
#include "text/mold.h"

namespace tv {

// Position of the first cell in [from, end) equal to the word sel, the way
// select finds it (through the block's search index when it has one).
static int32_t find_word_key(Series* s, int32_t from, int32_t end, const Value& sel) {
    // at receives the position found by the index search. When index_search answers false, the
    // cells are compared one by one instead.
    int64_t at;
    // A negative start is clamped to 0, so a position before the head still searches from the
    // first cell.
    if (from < 0) from = 0;
    if (index_search(s, sel, from, end, 1, false, &at)) return int32_t(at);
    for (int32_t k = from; k < end; k++)
        if (equal_values(s->values[k], sel, false)) {
            // The scan passes index_note_scan how many cells it compared: a search from 4 that
            // matches at 6 gives 3.
            index_note_scan(s, sel, k - from + 1);
            return k;
        }
    // A miss reports the whole range. An empty range (end <= from) reports nothing.
    if (end > from) index_note_scan(s, sel, end - from);
    return -1;
}

// Routines count as callable here, so a path headed by a routine word calls it instead of
// selecting from it.
static inline bool is_callable(uint8_t t) { return t == T_FUNCTION || t == T_NATIVE || t == T_ROUTINE; }

// A later segment as a selector: get-words by value, lit-words as words.
static Value selector_of(const Value& seg) {
    Value s = seg;
    // The newline marker is cleared so that a selector copied into a block, such as a new key
    // appended by a set-path, carries no line break.
    s.flags &= uint8_t(~VF_NEWLINE);
    if (s.type == T_GET_WORD) {
        // A get-word segment selects by the value its word holds. An unbound one yields unset.
        Value* slot = resolve_word(seg);  // (the cell keeps the lookup)
        return slot ? *slot : make_unset();
    }
    // A lit-word selects as the plain word would, so 'a and a pick the same key.
    if (s.type == T_LIT_WORD) s.type = T_WORD;
    return s;
}

static const char* selector_name(const Value& sel) {
    // Non-word selectors, such as integers and strings, are all reported under the name path.
    return is_word_type(sel.type) ? sym_name(sel.word.sym) : "path";
}

[[noreturn]] static void invalid_path(const Value& sel) { raise_error("invalid-path", selector_name(sel)); }

// Text of a file/url selector: integers in decimal, strings from their index,
// words by name.
static bool selector_text(const Value& sel, std::string& out) {
    switch (sel.type) {
        case T_INTEGER: out = std::to_string(sel.i); return true;
        case T_STRING: case T_FILE: out = value_text(sel); return true;
        case T_WORD: case T_LIT_WORD: out = sym_name(sel.word.sym); return true;
        default: return false;
    }
}

static Value date_field(const Value& d, const Value& sel) {
    // Date fields are named only by words. Year, month and day come from splitting the day count
    // into a civil date.
    if (sel.type != T_WORD) invalid_path(sel);
    int64_t y, m, dd;
    civil_from_days(d.date.day, &y, &m, &dd);
    switch (sel.word.canon) {
        case sym::year: return make_integer(y);
        case sym::month: return make_integer(m);
        case sym::day: return make_integer(dd);
        // The date part keeps the zone but drops the time of day.
        case sym::date: return make_date(d.date.day, false, 0, 0, date_zone(d));
        case sym::time:
            // A date without a time of day gives none for its time field.
            return date_has_time(d) ? make_time(d.date.secs, d.date.nanos) : make_none();
        case sym::weekday: return make_integer(weekday_of(d.date.day));
        case sym::yearday: return make_integer(yearday_of(d.date.day));
        // The zone is converted from minutes to seconds and returned as a time, so 120 becomes
        // 2:00.
        case sym::zone: return make_time(int64_t(date_zone(d)) * 60, 0);
        default: raise_error("no-field", sym_name(sel.word.sym));
    }
}

// Apply one selector to the current value (path evaluation, no calls).
Value path_pick(const Value& cur, const Value& sel) {
    switch (cur.type) {
        case T_FILE: case T_URL: case T_EMAIL: {
            std::string add;
            // A selector with no text form, such as a block or a decimal, cannot extend a file or
            // url.
            if (!selector_text(sel, add)) raise_error("invalid-path", "path");
            std::string text = value_text(cur);
            // Exactly one slash joins the parts: %dir and %dir/ with selector a both give %dir/a.
            if (text.empty() || text.back() != '/') text += '/';
            text += add;
            Value r = make_string_n(text.data(), text.size());
            // The joined text is made as a string and then retyped, so the result keeps the file,
            // url or email type of the value it was selected from.
            r.type = cur.type;
            return r;
        }
        case T_STRING: case T_BINARY:
            if (sel.type == T_INTEGER) {
                int64_t n = sel.i;
                // Indexes count from 1 at the series' current position. 0, negatives and anything
                // past the tail raise out-of-range.
                if (n < 1 || n > series_len(cur)) raise_error("out-of-range", std::to_string(n).c_str());
                // Example: "abc" at position 1 with selector 2 reads the byte at 1 + 2 - 1 = 2,
                // which is c. A binary byte also comes back as a char.
                return make_char(cur.ser.s->bytes[cur.index + n - 1]);
            }
            // Words never select inside a string or binary.
            if (is_word_type(sel.type)) raise_error("invalid-path", sym_name(sel.word.sym));
            invalid_path(sel);
        // Every invalid_path and raise_error call is noreturn, so no case falls through into the
        // next one.
        case T_BLOCK: case T_PAREN: case T_PATH: case T_SET_PATH: case T_GET_PATH: case T_LIT_PATH:
            if (sel.type == T_INTEGER) {
                int64_t n = sel.i;
                if (n < 1 || n > series_len(cur)) raise_error("out-of-range", std::to_string(n).c_str());
                Value r = cur.ser.s->values[cur.index + n - 1];
                // Picked values lose their newline marker, which belongs to the cell's layout in
                // its block rather than to the value.
                r.flags &= uint8_t(~VF_NEWLINE);
                return r;
            }
            // A word selects the value after the first matching key, as select would: [a 1 b 2]/b
            // gives 2.
            if (sel.type == T_WORD) {
                Series* s = cur.ser.s;
                // (a key in the last cell has no value: not found either)
                int32_t i = find_word_key(s, cur.index, s->tail - 1, sel);
                if (i >= 0) {
                    Value r = s->values[i + 1];
                    r.flags &= uint8_t(~VF_NEWLINE);
                    return r;
                }
                raise_error("no-field", sym_name(sel.word.sym));
            }
            invalid_path(sel);
        case T_TUPLE:
            if (sel.type == T_INTEGER) {
                if (sel.i < 1 || sel.i > tuple_count(cur)) raise_error("out-of-range", std::to_string(sel.i).c_str());
                // Tuple components are bytes and are returned as integers: 1.2.3 with selector 3
                // gives 3.
                return make_integer(cur.bytes[sel.i - 1]);
            }
            invalid_path(sel);
        case T_PAIR:
            if (sel.type == T_WORD) {
                if (sel.word.canon == sym::x) return make_integer(cur.pair.x);
                if (sel.word.canon == sym::y) return make_integer(cur.pair.y);
                raise_error("no-field", sym_name(sel.word.sym));
            }
            // Only 1 and 2 name a component. Any other integer gives 0 instead of raising.
            if (sel.type == T_INTEGER) return make_integer(sel.i == 1 ? cur.pair.x : sel.i == 2 ? cur.pair.y : 0);
            invalid_path(sel);
        case T_IMAGE: {
            const ImageBuffer* b = cur.img.buf;
            // An image without a buffer reads as 0x0, so size still answers but every pixel index
            // is out of range.
            int64_t w = b ? b->width : 0, h = b ? b->height : 0;
            if (sel.type == T_WORD) {
                if (sel.word.canon == sym::size) return make_pair(w, h);
                if (sel.word.canon == sym::width) return make_integer(w);
                if (sel.word.canon == sym::height) return make_integer(h);
                raise_error("no-field", sym_name(sel.word.sym));
            }
            if (sel.type == T_INTEGER) {
                if (!b || sel.i < 1 || sel.i > w * h) raise_error("out-of-range", std::to_string(sel.i).c_str());
                // Each pixel takes four bytes, so pixel 3 starts at byte 8 and comes back as a
                // four-component tuple.
                const uint8_t* p = b->pixels + (sel.i - 1) * 4;
                return make_tuple(p[0], p[1], p[2], p[3]);
            }
            invalid_path(sel);
        }
        case T_DATE:
            return date_field(cur, sel);
        case T_TIME:
            if (sel.type == T_WORD) {
                int64_t s = cur.time.secs;
                // Example: 3725 seconds gives hour 1, minute 2 and second 5.0. The second carries
                // the nanoseconds as a fraction.
                if (sel.word.canon == sym::hour) return make_integer(s / 3600);
                if (sel.word.canon == sym::minute) return make_integer((s % 3600) / 60);
                if (sel.word.canon == sym::second) return make_decimal(double(s % 60) + cur.time.nanos / 1e9);
                raise_error("no-field", sym_name(sel.word.sym));
            }
            invalid_path(sel);
        case T_STRUCT:
            if (sel.type == T_WORD) {
                bool ok = false;
                // get_struct_field reports a missing field through ok instead of raising, so the
                // error with the field's name is raised here.
                Value v = get_struct_field(cur, sel.word.sym, &ok);
                if (!ok) raise_error("no-field", sym_name(sel.word.sym));
                return v;
            }
            invalid_path(sel);
        default:
            invalid_path(sel);
    }
}

Value eval_path(const Value& path, Cursor& c) {
    Series* s = path.ser.s;
    // A negative path position is read from the head. An empty path evaluates to none.
    int32_t start = path.index < 0 ? 0 : path.index;
    if (!s || start >= s->tail) return make_none();
    Value head = s->values[start];
    head.flags &= uint8_t(~VF_NEWLINE);
    Value cur;
    if (head.type == T_WORD) {
        // resolved through the path's own cell, which keeps the lookup for
        // the next time (a copy would forget it)
        Value* slot = resolve_word(s->values[start]);
        if (!slot) raise_error("not-defined", sym_name(head.word.sym));
        // A callable head takes the rest of the path as refinements, so nothing after it is
        // selected.
        if (is_callable(slot->type)) {
            Value fn = *slot, out;
            call_path_function_to(fn, s, start + 1, c, out);
            return out;
        }
        cur = *slot;
    } else {
        // A head that is not a word is evaluated as a value and then selected from.
        cur = eval_word_value(head);
    }
    for (int32_t i = start + 1; i < s->tail; i++) {
        Value sel = selector_of(s->values[i]);
        if (cur.type == T_OBJECT) {
            // Object fields are named only by words and matched by canonical symbol.
            if (sel.type != T_WORD) invalid_path(sel);
            int32_t slot = context_find(cur.obj.ctx, sel.word.canon);
            if (slot < 0) raise_error("no-field", sym_name(sel.word.sym));
            Value v = cur.obj.ctx->values[slot];
            // A function or native field is called with the segments after it, and that call's
            // result becomes the path's result.
            if (v.type == T_FUNCTION || v.type == T_NATIVE) {
                Value out;
                call_path_function_to(v, s, i + 1, c, out);
                return out;
            }
            cur = v;
            cur.flags &= uint8_t(~VF_NEWLINE);
            continue;
        }
        // Every non-object value goes to path_pick, which raises for any selector its type cannot
        // take.
        cur = path_pick(cur, sel);
    }
    return cur;
}

// ---- set-paths --------------------------------------------------------------

static int64_t round_half_away(double d) {
    // std::round takes halves away from zero: 2.5 gives 3 and -2.5 gives -3. NaN fails both
    // comparisons, and it gives 0, as does any value beyond about 9.2e18.
    double r = std::round(d);
    if (!(r >= -9.2e18 && r <= 9.2e18)) return 0;
    return int64_t(r);
}

static void set_date_field(Value* slot, const Value& sel, const Value& v) {
    // The date is changed in a copy and written back only once the field is accepted, so a raised
    // error leaves the slot as it was.
    Value d = *slot;
    int64_t y, m, dd;
    civil_from_days(d.date.day, &y, &m, &dd);
    switch (sel.word.canon) {
        case sym::year: case sym::month: case sym::day: {
            // Decimals round half away from zero. Other types raise just below, and magnitudes
            // above 100000000 raise out-of-range.
            int64_t n = v.type == T_INTEGER ? v.i : v.type == T_DECIMAL ? round_half_away(v.d) : 0;
            if (v.type != T_INTEGER && v.type != T_DECIMAL)
                raise_error("invalid-arg", sym_name(sel.word.sym));
            if (n > 100000000 || n < -100000000) raise_error("out-of-range", sym_name(sel.word.sym));
            if (sel.word.canon == sym::year) y = n;
            else if (sel.word.canon == sym::month) m = n;
            else dd = n;
            // The day is added to the first of the month, so it may run past the month's end: day
            // 32 of January gives February 1.
            d.date.day = days_from_civil(y, m, 1) + dd - 1;
            break;
        }
        case sym::date:
            if (v.type != T_DATE) raise_error("invalid-arg", "date");
            d.date.day = v.date.day;
            break;
        case sym::time:
            if (v.type == T_TIME) {
                // A time sets the time of day and marks the date as having one.
                d.flags |= VF_HAS_TIME, d.date.secs = v.time.secs, d.date.nanos = v.time.nanos;
            } else if (v.type == T_DATE) {
                // A date value copies its time of day and whether it has one at all.
                d.flags = uint8_t((d.flags & ~VF_HAS_TIME) | (v.flags & VF_HAS_TIME));
                d.date.secs = v.date.secs, d.date.nanos = v.date.nanos;
            } else if (v.type == T_INTEGER) {
                // An integer counts seconds of the day.
                d.flags |= VF_HAS_TIME, d.date.secs = v.i, d.date.nanos = 0;
            } else if (v.type == T_DECIMAL) {
                double f = std::floor(v.d);
                if (!(f >= -9.2e18 && f <= 9.2e18)) raise_error("invalid-arg", "time");
                d.flags |= VF_HAS_TIME, d.date.secs = int64_t(f);
                // The fraction becomes nanoseconds, and rounding can reach a full second. For
                // example, 1.9999999999 gives 2 seconds and 0 nanoseconds after the carry.
                d.date.nanos = int32_t(std::llround((v.d - f) * 1e9));
                if (d.date.nanos >= 1000000000) d.date.secs++, d.date.nanos -= 1000000000;
            } else if (v.type == T_NONE) {
                // none removes the time of day entirely.
                d.flags &= uint8_t(~VF_HAS_TIME), d.date.secs = 0, d.date.nanos = 0;
            } else {
                raise_error("invalid-arg", "time");
            }
            break;
        case sym::zone:
            // The zone is kept in the index field as minutes. A time contributes its seconds / 60,
            // and an integer counts hours, so 2 stores 120.
            if (v.type == T_TIME) d.index = int32_t(v.time.secs / 60);
            else if (v.type == T_DATE) d.index = v.index;
            else if (v.type == T_INTEGER && v.i > -100000 && v.i < 100000) d.index = int32_t(v.i * 60);
            else raise_error("invalid-arg", "zone");
            break;
        default:
            raise_error("no-field", sym_name(sel.word.sym));
    }
    *slot = d;
}

static uint8_t byte_of(const Value& v) {
    // Chars and integers keep only their low 8 bits, so 300 writes 44. Other values write the
    // first byte of their molded text.
    if (v.type == T_CHAR) return uint8_t(v.i);
    if (v.type == T_INTEGER) return uint8_t(v.i);
    const char* t = mold_text(v, false);
    return uint8_t(t[0]);
}

Value eval_set_path(const Value& path, Cursor& c) {
    // The right-hand side is evaluated before the path is examined, so it is evaluated and
    // returned even when the path is empty.
    Value v = eval_expression(c);
    Series* s = path.ser.s;
    int32_t start = path.index < 0 ? 0 : path.index;
    if (!s || start >= s->tail) return v;
    Value head = s->values[start];
    Value tmp = make_none();
    // slot points at the storage the walk will change. tmp stands in when the head is not a
    // variable, so changes made to it are not kept.
    Value* slot = &tmp;
    if (is_word_type(head.type)) {
        // An unbound head word leaves slot on tmp, which holds none, so the walk or the final
        // assignment raises invalid-path.
        if (Value* found = resolve_word(s->values[start])) slot = found;  // (the cell keeps the lookup)
    } else {
        tmp = eval_word_value(head);
    }
    int32_t last = s->tail - 1;
    if (last == start) {
        // a set-path of one segment assigns nothing beyond its head
        return v;
    }
    // Every segment but the last moves slot to the cell it names. slot points into the object's or
    // block's own storage, so the final write lands in place.
    int32_t i = start + 1;
    for (; i < last; i++) {
        Value sel = selector_of(s->values[i]);
        if (slot->type == T_OBJECT) {
            // A non-word selector on an object raises no-field with ? as its name.
            if (sel.type != T_WORD) raise_error("no-field", "?");
            int32_t k = context_find(slot->obj.ctx, sel.word.canon);
            if (k < 0) raise_error("no-field", sym_name(sel.word.sym));
            slot = slot->obj.ctx->values + k;
        } else if (is_block_like(slot->type) && (sel.type == T_INTEGER || sel.type == T_WORD)) {
            // Blocks are walked in place as a path reads them, so m/1/2: x
            // changes the inner block instead of the outer one.
            Series* bs = slot->ser.s;
            // Integer and word selectors find cells as path_pick does, but keep the cell's address
            // instead of copying its value.
            int32_t from = slot->index < 0 ? 0 : slot->index;
            int32_t at = -1;
            if (sel.type == T_INTEGER) {
                if (sel.i < 1 || sel.i > series_len(*slot)) raise_error("out-of-range", std::to_string(sel.i).c_str());
                at = int32_t(from + sel.i - 1);
            } else {
                int32_t k = find_word_key(bs, from, bs->tail - 1, sel);
                // A word names the cell after its key. The last cell is not searched, since a key
                // there has no cell after it.
                if (k >= 0) at = k + 1;
                if (at < 0) raise_error("no-field", sym_name(sel.word.sym));
            }
            slot = bs->values + at;
        } else if (slot->type == T_STRUCT && sel.type == T_WORD) {
            // A struct field that is a struct (nested or referenced) shares
            // its bytes, so writing through it writes the outer struct.
            bool ok = false;
            Value field = get_struct_field(*slot, sel.word.sym, &ok);
            if (!ok) raise_error("no-field", sym_name(sel.word.sym));
            // A field that is not itself a struct holds no further fields, so the error names the
            // segment that would have selected from it.
            if (field.type != T_STRUCT) invalid_path(selector_of(s->values[i + 1]));
            tmp = field;
            slot = &tmp;
        } else {
            // Nothing further can be reached: assigning to the value before
            // this segment would change the wrong container.
            invalid_path(sel);
        }
    }
    // The last segment picks what is assigned, and slot is now the container that receives it.
    Value sel = selector_of(s->values[last]);
    Value& cont = *slot;
    switch (cont.type) {
        case T_OBJECT:
            if (sel.type != T_WORD) invalid_path(sel);
            context_set(cont.obj.ctx, sel.word.sym, v);
            break;
        case T_PAIR:
            if (sel.type == T_WORD && (sel.word.canon == sym::x || sel.word.canon == sym::y)) {
                int64_t n;
                if (v.type == T_INTEGER) n = v.i;
                else if (v.type == T_DECIMAL) n = round_half_away(v.d);
                else raise_error("invalid-arg", selector_name(sel));
                (sel.word.canon == sym::x ? cont.pair.x : cont.pair.y) = n;
                break;
            }
            invalid_path(sel);
        case T_BLOCK: case T_PAREN: case T_PATH: case T_SET_PATH: case T_GET_PATH: case T_LIT_PATH: {
            Series* bs = cont.ser.s;
            if (sel.type == T_INTEGER) {
                if (sel.i < 1 || sel.i > series_len(cont)) raise_error("out-of-range", std::to_string(sel.i).c_str());
                // series_cell_changing is told of the new value before the cell is overwritten.
                series_cell_changing(bs, cont.index + sel.i - 1, v);
                Value& dst = bs->values[cont.index + sel.i - 1];
                uint8_t nl = dst.flags & VF_NEWLINE;
                dst = v;
                // The cell keeps its own newline marker and drops the new value's marker, so the
                // block's layout is unchanged.
                dst.flags = uint8_t((dst.flags & ~VF_NEWLINE) | nl);
                break;
            }
            if (sel.type == T_WORD) {
                if (int32_t k = find_word_key(bs, cont.index, bs->tail - 1, sel); k >= 0) {
                    series_cell_changing(bs, k + 1, v);
                    Value& dst = bs->values[k + 1];
                    uint8_t nl = dst.flags & VF_NEWLINE;
                    dst = v;
                    dst.flags = uint8_t((dst.flags & ~VF_NEWLINE) | nl);
                    return v;
                }
                // A missing key is appended together with its value at the tail: [a 1] assigned
                // through b with 2 becomes [a 1 b 2].
                series_append_value(bs, sel);
                series_append_value(bs, v);
                break;
            }
            invalid_path(sel);
        }
        case T_STRING: case T_BINARY: case T_FILE: case T_URL: case T_EMAIL: case T_ISSUE: case T_TAG:
            if (sel.type == T_INTEGER) {
                if (sel.i < 1 || sel.i > series_len(cont)) raise_error("out-of-range", std::to_string(sel.i).c_str());
                // These types store bytes. One byte per index is written through byte_of after
                // series_changed is told of the position.
                series_changed(cont.ser.s, cont.index + sel.i - 1);
                cont.ser.s->bytes[cont.index + sel.i - 1] = byte_of(v);
                break;
            }
            invalid_path(sel);
        case T_IMAGE:
            if (sel.type == T_INTEGER && v.type == T_TUPLE && cont.img.buf) {
                ImageBuffer* b = cont.img.buf;
                if (sel.i >= 1 && sel.i <= int64_t(b->width) * b->height) {
                    uint8_t* p = b->pixels + (sel.i - 1) * 4;
                    p[0] = v.bytes[0], p[1] = v.bytes[1], p[2] = v.bytes[2];
                    // A three-component tuple writes 0 as the fourth byte. An index outside the
                    // image, a non-tuple value or a missing buffer leaves the image unchanged and
                    // raises nothing.
                    p[3] = tuple_count(v) >= 4 ? v.bytes[3] : 0;
                }
                break;
            }
            if (sel.type != T_INTEGER) invalid_path(sel);
            break;
        case T_DATE:
            if (sel.type != T_WORD) invalid_path(sel);
            // Passing slot lets set_date_field write the changed date back into the cell or field
            // that holds it.
            set_date_field(slot, sel, v);
            break;
        case T_STRUCT:
            if (sel.type == T_WORD && set_struct_field(cont, sel.word.sym, v)) break;
            // set_struct_field returns false for an unknown field, and that raises no-field.
            raise_error("no-field", selector_name(sel));
        default:
            invalid_path(sel);
    }
    return v;
}

// ---- get-paths: navigate only, never call, never raise ------------------------

Value eval_get_path(const Value& path) {
    Series* s = path.ser.s;
    int32_t start = path.index < 0 ? 0 : path.index;
    // Get-paths give none for an empty path and never call a function, whether at the head or
    // along the way.
    if (!s || start >= s->tail) return make_none();
    Value head = s->values[start];
    Value cur;
    // A get-word head is resolved like a word, and an unbound head gives none.
    if (head.type == T_WORD || head.type == T_GET_WORD) {
        Value* slot = resolve_word(s->values[start]);  // (the cell keeps the lookup)
        cur = slot ? *slot : make_none();
    } else {
        cur = eval_word_value(head);
    }
    for (int32_t i = start + 1; i < s->tail; i++) {
        Value sel = selector_of(s->values[i]);
        if (cur.type == T_OBJECT && sel.type == T_WORD) {
            int32_t k = context_find(cur.obj.ctx, sel.word.canon);
            // A missing object field gives none. In every other case below, a selector that misses
            // leaves cur as it was.
            cur = k >= 0 ? cur.obj.ctx->values[k] : make_none();
        } else if (is_block_like(cur.type) && sel.type == T_INTEGER) {
            if (sel.i >= 1 && sel.i <= series_len(cur)) cur = cur.ser.s->values[cur.index + sel.i - 1];
        } else if (is_block_like(cur.type) && sel.type == T_WORD) {
            Series* bs = cur.ser.s;
            if (int32_t k = find_word_key(bs, cur.index, bs->tail - 1, sel); k >= 0) cur = bs->values[k + 1];
        } else if (cur.type == T_STRUCT && sel.type == T_WORD) {
            bool ok = false;
            Value v = get_struct_field(cur, sel.word.sym, &ok);
            if (ok) cur = v;
        }
    }
    // Only the final value loses its newline marker, since intermediate values are never returned.
    cur.flags &= uint8_t(~VF_NEWLINE);
    return cur;
}

}  // namespace tv
