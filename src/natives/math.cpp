// Arithmetic natives: the binary operation dispatcher and the unary, logic,
// transcendental and bit natives.
//
// Every float-to-integer conversion goes through round_to_int64 or
// trunc_to_int64, which check the range first, and every integer operation
// wraps through unsigned arithmetic: no input can reach undefined behaviour.
#include "natives/math.h"

#include <cmath>
#include <cstring>

#include "core/native.h"
#include "core/calendar.h"
#include "core/error.h"
#include "core/series.h"
#include "natives/compare.h"

namespace tv {

// ---- conversions ------------------------------------------------------------

static constexpr long double TWO_63 = 9223372036854775808.0L;

// Converts only values in the half-open range [-2^63, 2^63), where the cast to int64_t is exact.
// Anything else, including both infinities, returns INT64_MIN. For example, exactly 2^63 fails the
// upper test and gives INT64_MIN, while -2^63 passes and converts to the same number.
static int64_t checked_int64(long double r) {
    if (r >= -TWO_63 && r < TWO_63) return int64_t(r);
    return INT64_MIN;  // also NaN: every comparison with it is false
}

// Rounds first and range-checks after, so the check sees the rounded value. For example, 2.5 gives
// 3, -2.5 gives -3, and 1e30 gives INT64_MIN.
int64_t round_to_int64(long double x) { return checked_int64(std::round(x)); }
// Same check after truncation toward zero: 2.7 gives 2 and -2.7 gives -2.
int64_t trunc_to_int64(long double x) { return checked_int64(std::trunc(x)); }

// Splits at the floor so the fraction is always in [0, 1) before it is scaled to nanoseconds. For
// example, -1.25 gives whole -2, fraction 0.75, n 750000000 and seconds -2. Rounding a fraction
// just below 1 can give n equal to 1e9, which is passed on to make_time_normalized as it is.
Value time_from_seconds(long double secs) {
    long double whole = std::floor(secs);
    int64_t s = checked_int64(whole);
    // Out-of-range or NaN seconds stop here with zero nanoseconds, so the fraction, which would be
    // meaningless, is never rounded.
    if (s == INT64_MIN) return make_time(INT64_MIN, 0);
    int64_t n = round_to_int64((secs - whole) * 1e9L);
    return make_time_normalized(s, n);
}

// Any code outside the six operations gives "?" rather than failing, so an error message can
// always be built.
const char* arith_op_name(int op) {
    switch (op) {
        case OP_ADD: return "add";
        case OP_SUBTRACT: return "subtract";
        case OP_MULTIPLY: return "multiply";
        case OP_DIVIDE: return "divide";
        case OP_REMAINDER: return "remainder";
        case OP_POWER: return "power";
    }
    return "?";
}

// ---- errors -----------------------------------------------------------------

// The datatype named is value2's when value1 is a number-like scalar whose
// rules look at value2 to decide, value1's otherwise.
[[noreturn]] static void cannot_use(int op, const Value& a, const Value& b) {
    // For example, 5 + "a" names string! (value2), while 1x2 + "a" names pair! (value1).
    bool name_second = a.type == T_INTEGER || a.type == T_DECIMAL || a.type == T_TIME ||
                       a.type == T_DATE || a.type == T_MONEY;
    raise_error("cannot-use", arith_op_name(op), type_id_name(name_second ? b.type : a.type));
}

// Being [[noreturn]], it lets the helpers below fall out of a zero test without a return.
[[noreturn]] static void divide_by_zero() { raise_error("divide-by-zero"); }

// ---- numbers ------------------------------------------------------------------

static inline bool is_number(const Value& v) { return v.type == T_INTEGER || v.type == T_DECIMAL; }
// n as decimal: an integer converted to double first.
static inline double num_as_double(const Value& v) { return v.type == T_INTEGER ? double(v.i) : v.d; }
// A number in extended precision (an integer exactly).
static inline long double num_as_ext(const Value& v) {
    return v.type == T_INTEGER ? (long double)v.i : (long double)v.d;
}

// va and vb are the operands named if the operation is refused. Division stays integer only when
// exact: 6 / 3 gives integer 2, but 7 / 2 has remainder 1 and gives decimal 3.5. INT64_MIN / -1
// wraps to INT64_MIN through wrap_div instead of trapping.
static Value int_int(int op, const Value& a, const Value& b, const Value& va, const Value& vb) {
    int64_t x = a.i, y = b.i;
    switch (op) {
        case OP_ADD: return make_integer(wrap_add(x, y));
        case OP_SUBTRACT: return make_integer(wrap_sub(x, y));
        case OP_MULTIPLY: return make_integer(wrap_mul(x, y));
        case OP_DIVIDE:
            if (y == 0) divide_by_zero();
            if (wrap_rem(x, y) == 0) return make_integer(wrap_div(x, y));
            // The quotient is formed in long double and only then narrowed to the decimal's
            // double.
            return make_decimal(double((long double)x / (long double)y));
        case OP_REMAINDER:
            if (y == 0) divide_by_zero();
            return make_integer(wrap_rem(x, y));
        // Power is always decimal, even for two integers: 2 ** 3 gives 8.0.
        case OP_POWER: return make_decimal(std::pow(double(x), double(y)));
    }
    // Reached only by an op code that matches no case.
    cannot_use(op, va, vb);
}

// At least one operand is decimal here, so every result is decimal. Remainder is fmod, which keeps
// the dividend's sign: -7 % 2 gives -1.0. A zero divisor in remainder gives NaN rather than
// raising, because only divide tests for zero.
static Value num_num(int op, const Value& a, const Value& b) {
    long double x = num_as_ext(a), y = num_as_ext(b);
    switch (op) {
        case OP_ADD: return make_decimal(double(x + y));
        case OP_SUBTRACT: return make_decimal(double(x - y));
        case OP_MULTIPLY: return make_decimal(double(x * y));
        case OP_DIVIDE:
            // The test is also true for -0.0, so both zeros raise divide-by-zero.
            if (y == 0) divide_by_zero();
            return make_decimal(double(x / y));
        case OP_REMAINDER: return make_decimal(double(std::fmod(x, y)));
        case OP_POWER: return make_decimal(double(std::pow(x, y)));
    }
    cannot_use(op, a, b);
}

// ---- pairs ----------------------------------------------------------------------

static Value pair_pair(int op, const Value& a, const Value& b) {
    // Operations act on each component. Remainder and power have no case and raise cannot-use.
    // Division truncates toward zero in each component and needs both divisor components non-zero:
    // 7x9 / 2x0 raises.
    int64_t x1 = a.pair.x, y1 = a.pair.y, x2 = b.pair.x, y2 = b.pair.y;
    switch (op) {
        case OP_ADD: return make_pair(wrap_add(x1, x2), wrap_add(y1, y2));
        case OP_SUBTRACT: return make_pair(wrap_sub(x1, x2), wrap_sub(y1, y2));
        case OP_MULTIPLY: return make_pair(wrap_mul(x1, x2), wrap_mul(y1, y2));
        case OP_DIVIDE:
            if (x2 == 0 || y2 == 0) divide_by_zero();
            return make_pair(wrap_div(x1, x2), wrap_div(y1, y2));
    }
    cannot_use(op, a, b);
}

// Add and subtract round the number to an integer and apply it to both components: 3x4 + 1.5 gives
// 5x6. Multiply and divide scale each component and truncate: 3x4 * 1.5 gives 4x6, and 7x9 / 2
// gives 3x4.
static Value pair_num(int op, const Value& a, const Value& b) {
    long double n = num_as_double(b);
    int64_t x = a.pair.x, y = a.pair.y;
    switch (op) {
        case OP_ADD: {
            int64_t k = round_to_int64(n);
            return make_pair(wrap_add(x, k), wrap_add(y, k));
        }
        case OP_SUBTRACT: {
            int64_t k = round_to_int64(n);
            return make_pair(wrap_sub(x, k), wrap_sub(y, k));
        }
        case OP_MULTIPLY:
            return make_pair(trunc_to_int64((long double)x * n), trunc_to_int64((long double)y * n));
        case OP_DIVIDE:
            if (n == 0) divide_by_zero();
            return make_pair(trunc_to_int64((long double)x / n), trunc_to_int64((long double)y / n));
    }
    cannot_use(op, a, b);
}

// Only add and multiply accept a number first. Subtract or divide with a number first raises
// cannot-use naming pair!. For example, 2 * 3x4 gives 6x8, and 1.5 + 3x4 rounds 1.5 to 2 and gives
// 5x6.
static Value num_pair(int op, const Value& a, const Value& b) {
    long double v = num_as_ext(a);
    switch (op) {
        case OP_ADD: {
            int64_t k = round_to_int64(v);
            return make_pair(wrap_add(k, b.pair.x), wrap_add(k, b.pair.y));
        }
        case OP_MULTIPLY:
            return make_pair(trunc_to_int64(v * (long double)b.pair.x), trunc_to_int64(v * (long double)b.pair.y));
    }
    cannot_use(op, a, b);
}

// ---- tuples ---------------------------------------------------------------------

static inline int tuple_len(const Value& t) {
    // aux holds the component count. Clamping it to 1..10 keeps every loop below within the
    // 10-byte arrays, even for a zero count.
    int n = t.aux;
    return n < 1 ? 1 : (n > 10 ? 10 : n);
}

// Only the first n bytes are copied. For tuples shorter than four, byte 3 is set to 255, which is
// the filler that tuple_tuple and min_max read past a shorter length.
static Value tuple_result(const uint8_t* bytes, int n) {
    Value r = make_value(T_TUPLE);
    std::memcpy(r.bytes, bytes, size_t(n));
    r.aux = uint16_t(n);
    if (n < 4) r.bytes[3] = 255;
    return r;
}

// Saturates instead of wrapping: 300 gives 255 and -5 gives 0.
static inline uint8_t clamp_byte(int64_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

static Value tuple_tuple(int op, const Value& a, const Value& b) {
    int n = tuple_len(a) > tuple_len(b) ? tuple_len(a) : tuple_len(b);
    uint8_t out[10];
    for (int i = 0; i < n; i++) {
        // Past its own length a tuple reads the byte stored there (255 in the
        // fourth position of a three-component tuple).
        int x = a.bytes[i], y = b.bytes[i];
        int v = 0;
        switch (op) {
            // Add and subtract wrap modulo 256 (200 + 100 gives 44), but multiply saturates (20 *
            // 20 gives 255). Divide and remainder by a zero component give 0 instead of raising.
            case OP_ADD: v = (x + y) & 255; break;
            case OP_SUBTRACT: v = (x - y) & 255; break;
            case OP_MULTIPLY: v = x * y > 255 ? 255 : x * y; break;
            case OP_DIVIDE: v = y == 0 ? 0 : x / y; break;
            case OP_REMAINDER: v = y == 0 ? 0 : x % y; break;
            // Power, and any other op code, makes every component 0.
            default: v = 0; break;  // power
        }
        out[i] = uint8_t(v);
    }
    return tuple_result(out, n);
}

// k is the number truncated toward zero, used by add, subtract, multiply and remainder. d keeps
// the fraction for divide. All results are clamped, not wrapped as in tuple_tuple: 200 + 100 gives
// 255. Divide floors before clamping: 10 / 3 gives 3, 10 / 0.5 gives 20, and 10 / -2 gives -5,
// which clamps to 0.
static Value tuple_num(int op, const Value& a, const Value& b) {
    int n = tuple_len(a);
    int64_t k = b.type == T_INTEGER ? b.i : trunc_to_int64(b.d);
    double d = num_as_double(b);
    uint8_t out[10];
    for (int i = 0; i < n; i++) {
        int64_t v = a.bytes[i];
        uint8_t c = 0;
        switch (op) {
            case OP_ADD: c = clamp_byte(wrap_add(v, k)); break;
            case OP_SUBTRACT: c = clamp_byte(wrap_sub(v, k)); break;
            case OP_MULTIPLY: c = clamp_byte(wrap_mul(v, k)); break;
            case OP_DIVIDE: {
                // A zero divisor makes the component 0 rather than raising divide-by-zero.
                if (d == 0.0) { c = 0; break; }
                double q = std::floor(double(v) / d);
                c = q > 255 ? 255 : (q >= 0 ? uint8_t(q) : 0);  // NaN gives 0
                break;
            }
            // The divisor is the truncated k, so 10 % 2.7 uses 2 and gives 0, and a divisor such
            // as 0.5 truncates to 0 and gives 0. Components are non-negative, so the remainder is
            // too.
            case OP_REMAINDER: c = k == 0 ? 0 : uint8_t(wrap_rem(v, k)); break;
            default: c = uint8_t(v); break;  // power leaves the component
        }
        out[i] = c;
    }
    // Bytes past the length (the 255 filler) come from value1 unchanged.
    Value r = a;
    // Only the computed components are overwritten. The rest of value1's bytes stay as they were.
    std::memcpy(r.bytes, out, size_t(n));
    r.aux = uint16_t(n);
    if (n < 4) r.bytes[3] = 255;
    return r;
}

// Only multiplication accepts a number first; anything else raises cannot-use naming tuple!. Each
// product is capped at 255, then rounded half away from zero: 2 * 1.2.200 gives 2.4.255, and 0.5 *
// 3 (1.5) gives 2. A negative product keeps only its low byte: -1 * 3 gives -3, which becomes 253.
static Value num_tuple(int op, const Value& a, const Value& b) {
    if (op != OP_MULTIPLY) cannot_use(op, a, b);
    double d = num_as_double(a);
    int n = tuple_len(b);
    uint8_t out[10];
    for (int i = 0; i < n; i++) {
        double p = double(b.bytes[i]) * d;
        if (p > 255) p = 255;
        // A NaN product gives INT64_MIN from round_to_int64, whose low byte is 0.
        out[i] = uint8_t(uint64_t(round_to_int64(p)) & 255);  // negatives wrap
    }
    return tuple_result(out, n);
}

// ---- money ----------------------------------------------------------------------

static Value money_money(int op, const Value& a, const Value& b) {
    // Amounts are integers in units of 1/10000, the scale n_round divides by, so add and subtract
    // wrap on the units. Money divided by money is a plain ratio: $3 / $2 gives decimal 1.5.
    // Multiply, remainder and power raise cannot-use.
    switch (op) {
        case OP_ADD: return make_money(wrap_add(a.i, b.i));
        case OP_SUBTRACT: return make_money(wrap_sub(a.i, b.i));
        case OP_DIVIDE:
            if (b.i == 0) divide_by_zero();
            return make_decimal(double((long double)a.i / (long double)b.i));
    }
    cannot_use(op, a, b);
}

static Value money_num(int op, const Value& a, const Value& b) {
    long double d = num_as_double(b);
    switch (op) {
        case OP_ADD: return make_money(wrap_add(a.i, round_to_int64(d * 10000)));
        case OP_SUBTRACT: return make_money(wrap_sub(a.i, round_to_int64(d * 10000)));
        case OP_MULTIPLY: return make_money(round_to_int64((long double)a.i * d));
        case OP_DIVIDE:
            if (d == 0) divide_by_zero();
            return make_money(round_to_int64((long double)a.i / d));
    }
    cannot_use(op, a, b);
}

// Number first accepts add, subtract and multiply. Divide, remainder and power raise cannot-use
// naming money!. For example, 5 - $2 gives $3.
static Value num_money(int op, const Value& a, const Value& b) {
    long double d = num_as_double(a);
    switch (op) {
        case OP_ADD: return make_money(wrap_add(round_to_int64(d * 10000), b.i));
        case OP_SUBTRACT: return make_money(wrap_sub(round_to_int64(d * 10000), b.i));
        case OP_MULTIPLY: return make_money(round_to_int64((long double)b.i * d));
    }
    cannot_use(op, a, b);
}

// ---- times ----------------------------------------------------------------------

static Value time_time(int op, const Value& a, const Value& b) {
    // Both times are reduced to total nanoseconds, so add and subtract wrap in that single unit.
    // Divide gives an integer count truncated toward zero: 1:00 / 0:25 gives 2. Multiply,
    // remainder and power raise cannot-use.
    int64_t t1 = time_total_nanos(a), t2 = time_total_nanos(b);
    switch (op) {
        case OP_ADD: return time_from_nanos(wrap_add(t1, t2));
        case OP_SUBTRACT: return time_from_nanos(wrap_sub(t1, t2));
        case OP_DIVIDE:
            if (t2 == 0) divide_by_zero();
            return make_integer(wrap_div(t1, t2));
    }
    cannot_use(op, a, b);
}

// Add and subtract read the number as seconds rounded to whole seconds, keeping value1's
// nanoseconds: 0:0:10 + 1.6 adds 2 seconds. Multiply and divide scale the total nanoseconds. The
// dispatcher also sends number + time and number * time here with the operands swapped.
static Value time_num(int op, const Value& a, const Value& b) {
    long double d = num_as_double(b);
    switch (op) {
        // Normalised, so seconds and nanoseconds never carry opposite signs.
        case OP_ADD: return make_time_normalized(wrap_add(a.time.secs, round_to_int64(d)), a.time.nanos);
        case OP_SUBTRACT: return make_time_normalized(wrap_sub(a.time.secs, round_to_int64(d)), a.time.nanos);
        case OP_MULTIPLY:
            // The product is rounded to the nearest nanosecond. An out-of-range product arrives at
            // time_from_nanos as INT64_MIN.
            return time_from_nanos(round_to_int64((long double)time_total_nanos(a) * d));
        case OP_DIVIDE:
            // Zero, including -0.0, raises before the division could give an infinity.
            if (d == 0) divide_by_zero();
            // Fractions of a nanosecond round to the nearest one, as everywhere
            // a time is computed.
            return time_from_nanos(round_to_int64((long double)time_total_nanos(a) / d));
    }
    cannot_use(op, a, b);
}

// ---- dates ----------------------------------------------------------------------

static Value date_int(int op, const Value& date, int64_t n, const Value& a, const Value& b) {
    // The copy keeps every other field of the date, and only the day count moves: date + 5 adds 5
    // to day. n comes from whichever operand was the integer, while a and b stay in their given
    // order for the error.
    Value r = date;
    if (op == OP_ADD) r.date.day = wrap_add(date.date.day, n);
    else if (op == OP_SUBTRACT) r.date.day = wrap_sub(date.date.day, n);
    else cannot_use(op, a, b);
    return r;
}

// Only add and subtract are accepted, and only for a date that carries a time; a bare date raises
// cannot-use naming date!. Only the time's whole seconds are used; its nanoseconds are ignored.
// The second total is split into whole days, added to day, and the seconds left over within the
// day.
static Value date_time(int op, const Value& date, const Value& time, const Value& a, const Value& b) {
    if (op != OP_ADD && op != OP_SUBTRACT) cannot_use(op, a, b);
    if (!date_has_time(date)) raise_error("cannot-use", arith_op_name(op), "date!");
    int64_t s = op == OP_ADD ? wrap_add(date.date.secs, time.time.secs)
                             : wrap_sub(date.date.secs, time.time.secs);
    Value r = date;
    r.date.day = wrap_add(date.date.day, floor_div(s, SECS_PER_DAY));
    r.date.secs = floor_mod(s, SECS_PER_DAY);
    return r;
}

// ---- the dispatcher -------------------------------------------------------------

Value arith_dispatch(int op, const Value& a, const Value& b) {
    // Switches on value1's type, then value2's. Number-first cases reach the num_* helpers. A time
    // or date with the number first is swapped into the time or date helper, but only for the
    // operations where order does not matter. Every combination that matches nothing, or that
    // breaks out, falls to the cannot_use at the end: 5 - 0:0:10 raises, naming time!.
    switch (a.type) {
        case T_INTEGER:
            switch (b.type) {
                // The operands are passed twice because int_int takes the operands for its error
                // separately.
                case T_INTEGER: return int_int(op, a, b, a, b);
                case T_DECIMAL: return num_num(op, a, b);
                case T_PAIR: return num_pair(op, a, b);
                case T_TUPLE: return num_tuple(op, a, b);
                case T_MONEY: return num_money(op, a, b);
                case T_TIME:
                    // Only add and multiply are swapped, because 3 - 0:0:10 cannot be rewritten as
                    // time - 3.
                    if (op == OP_ADD || op == OP_MULTIPLY) return time_num(op, b, a);
                    break;
                case T_DATE:
                    // Decimal has no date case, so 1.5 + a date raises cannot-use.
                    if (op == OP_ADD) return date_int(op, b, a.i, a, b);
                    break;
            }
            break;
        case T_DECIMAL:
            switch (b.type) {
                // An integer second operand falls through to num_num, so 1.5 + 2 is decimal 3.5.
                case T_INTEGER:
                case T_DECIMAL: return num_num(op, a, b);
                case T_PAIR: return num_pair(op, a, b);
                case T_TUPLE: return num_tuple(op, a, b);
                case T_MONEY: return num_money(op, a, b);
                case T_TIME:
                    if (op == OP_ADD || op == OP_MULTIPLY) return time_num(op, b, a);
                    break;
            }
            break;
        case T_PAIR:
            if (b.type == T_PAIR) return pair_pair(op, a, b);
            if (is_number(b)) return pair_num(op, a, b);
            break;
        case T_TUPLE:
            if (b.type == T_TUPLE) return tuple_tuple(op, a, b);
            if (is_number(b)) return tuple_num(op, a, b);
            break;
        case T_CHAR:
            // Only the integer's low byte is added, and the result is cut to a byte: a char with
            // code 255 plus 1 gives code 0, and plus 257 also adds 1. Other operations fall
            // through to cannot-use.
            if (b.type == T_INTEGER) {
                uint8_t k = uint8_t(uint64_t(b.i) & 255);
                if (op == OP_ADD) return make_char(uint8_t(a.i + k));
                if (op == OP_SUBTRACT) return make_char(uint8_t(a.i - k));
            }
            break;
        case T_MONEY:
            if (b.type == T_MONEY) return money_money(op, a, b);
            if (is_number(b)) return money_num(op, a, b);
            break;
        case T_TIME:
            if (b.type == T_TIME) return time_time(op, a, b);
            if (is_number(b)) return time_num(op, a, b);
            // Only time + date is accepted, reordered so date_time gets the date first. Time -
            // date raises.
            if (b.type == T_DATE && op == OP_ADD) return date_time(op, b, a, a, b);
            break;
        case T_DATE:
            if (b.type == T_INTEGER) return date_int(op, a, b.i, a, b);
            if (b.type == T_TIME) return date_time(op, a, b, a, b);
            // Subtracting two dates gives the whole-day difference as an integer. Their times are
            // not used.
            if (b.type == T_DATE && op == OP_SUBTRACT)
                return make_integer(wrap_sub(a.date.day, b.date.day));
            break;
    }
    // The type named is chosen by cannot_use's rule, not by which case broke out.
    cannot_use(op, a, b);
}

// ---- binary natives ---------------------------------------------------------------

// Integer pairs are by far the most common operands: answer them before
// the general dispatch (same wrapping results).
static void n_add(Value* r, Value* a, int) {
    // Wraps exactly as int_int's wrap_add, so the shortcut cannot change a result.
    if (a[0].type == T_INTEGER && a[1].type == T_INTEGER) {
        *r = make_integer(int64_t(uint64_t(a[0].i) + uint64_t(a[1].i)));
        return;
    }
    *r = arith_dispatch(OP_ADD, a[0], a[1]);
}
static void n_subtract(Value* r, Value* a, int) {
    if (a[0].type == T_INTEGER && a[1].type == T_INTEGER) {
        *r = make_integer(int64_t(uint64_t(a[0].i) - uint64_t(a[1].i)));
        return;
    }
    *r = arith_dispatch(OP_SUBTRACT, a[0], a[1]);
}
static void n_multiply(Value* r, Value* a, int) {
    if (a[0].type == T_INTEGER && a[1].type == T_INTEGER) {
        *r = make_integer(int64_t(uint64_t(a[0].i) * uint64_t(a[1].i)));
        return;
    }
    *r = arith_dispatch(OP_MULTIPLY, a[0], a[1]);
}
// Divide, remainder and power always take the full dispatch, since integer division must test for
// zero and exactness and power must give a decimal.
static void n_divide(Value* r, Value* a, int) { *r = arith_dispatch(OP_DIVIDE, a[0], a[1]); }
static void n_remainder(Value* r, Value* a, int) { *r = arith_dispatch(OP_REMAINDER, a[0], a[1]); }
static void n_power(Value* r, Value* a, int) { *r = arith_dispatch(OP_POWER, a[0], a[1]); }

// A refinement slot, read by the truth rule; slots past count are none.
static inline bool flag(const Value* a, int count, int slot) { return slot < count && is_true(a[slot]); }

// ---- unary natives ----------------------------------------------------------------

static void n_negate(Value* r, Value* a, int) {
    // Types without a case come back unchanged instead of raising. A time negates both fields, so
    // its seconds and nanoseconds keep matching signs. INT64_MIN negates to itself.
    const Value& v = a[0];
    switch (v.type) {
        case T_INTEGER: *r = make_integer(wrap_neg(v.i)); return;
        case T_DECIMAL: *r = make_decimal(-v.d); return;
        case T_PAIR: *r = make_pair(wrap_neg(v.pair.x), wrap_neg(v.pair.y)); return;
        case T_TIME: *r = make_time(wrap_neg(v.time.secs), -v.time.nanos); return;
        case T_MONEY: *r = make_money(wrap_neg(v.i)); return;
    }
    *r = v;
}

// INT64_MIN wraps back to INT64_MIN, so that one result stays negative.
static inline int64_t wrap_abs(int64_t x) { return x < 0 ? wrap_neg(x) : x; }

static void n_absolute(Value* r, Value* a, int) {
    const Value& v = a[0];
    switch (v.type) {
        case T_INTEGER: *r = make_integer(wrap_abs(v.i)); return;
        case T_DECIMAL: *r = make_decimal(std::fabs(v.d)); return;
        // Not required, but a negative amount, offset or duration has an
        // obvious absolute value.
        case T_PAIR: *r = make_pair(wrap_abs(v.pair.x), wrap_abs(v.pair.y)); return;
        case T_MONEY: *r = make_money(wrap_abs(v.i)); return;
        // A time counts as negative when either field is below zero, and then both fields are
        // negated together.
        case T_TIME:
            *r = v.time.secs < 0 || v.time.nanos < 0 ? make_time(wrap_neg(v.time.secs), -v.time.nanos) : v;
            return;
    }
    *r = v;
}

// round n /even /down /half-down /floor /ceiling /half-ceiling /to scale
static void n_round(Value* r, Value* a, int count) {
    // x is the value in its own unit: money as an amount (units / 10000), time as seconds. Types
    // without a case come back unchanged. Slots 1 to 6 are the rounding flags, and slot 7 is /to
    // with its scale in slot 8. down beats floor, which beats ceiling. Only in the nearest-value
    // branch do even, half-down and half-ceiling choose, in that order.
    const Value& v = a[0];
    long double x;
    switch (v.type) {
        case T_INTEGER: x = (long double)v.i; break;
        case T_DECIMAL: x = v.d; break;
        case T_MONEY: x = (long double)v.i / 10000; break;
        case T_TIME: x = time_seconds(v); break;
        default: *r = v; return;
    }
    bool even = flag(a, count, 1), down = flag(a, count, 2), half_down = flag(a, count, 3);
    bool floor_ = flag(a, count, 4), ceiling = flag(a, count, 5), half_ceiling = flag(a, count, 6);
    long double e = 1;
    bool integer_result = true;
    // The scale is read only when slot 8 was passed. An integer scale, or a scale of any other
    // type, keeps an integer result. Decimal, money and time scales make it decimal. A zero scale
    // becomes 1.
    if (flag(a, count, 7) && count > 8) {
        const Value& s = a[8];
        switch (s.type) {
            case T_INTEGER: e = (long double)s.i; break;
            case T_DECIMAL: e = s.d, integer_result = false; break;
            case T_MONEY: e = (long double)s.i / 10000, integer_result = false; break;
            case T_TIME: e = time_seconds(s), integer_result = false; break;
        }
        if (e == 0) e = 1;
    }
    // The value is rounded in units of the scale, then multiplied back. For example, round/to 1234
    // 100 gives m 12.34, floor 12 and fraction 0.34, so o is 1200 and the result is integer 1200.
    long double m = x / e;
    long double o;
    if (down) o = e * std::trunc(m);
    else if (floor_) o = e * std::floor(m);
    else if (ceiling) o = e * std::ceil(m);
    else {
        // Ties only reach the flag checks. For example, 2.5 gives 3 and -2.5 (floor -3) gives -3
        // by default. With /even they give 2 and -2, with /half-down 2 and -2, and with
        // /half-ceiling 3 and -2.
        long double rr = std::floor(m), frac = m - rr;
        if (frac > 0.5L) o = e * (rr + 1);
        else if (frac < 0.5L) o = e * rr;
        else if (even) o = std::fmod(rr, 2.0L) != 0 ? e * (rr + 1) : e * rr;
        else if (half_down) o = m < 0 ? e * (rr + 1) : e * rr;
        else if (half_ceiling) o = e * (rr + 1);
        else o = m >= 0 ? e * (rr + 1) : e * rr;
        // A NaN falls through every comparison above and stays NaN.
    }
    double od = double(o);
    // Integer and money results come from the extended-precision multiple:
    // going through a double first would change integers beyond 2^53
    // (round 9007199254740993 must stay 9007199254740993).
    switch (v.type) {
        // Money and time ignore integer_result. Money goes back to units, so round $1.23456 gives
        // o 1 and 10000 units. A time result is rebuilt from seconds through time_from_seconds.
        case T_MONEY: *r = make_money(round_to_int64(o * 10000)); return;
        case T_TIME: *r = time_from_seconds(od); return;
    }
    *r = integer_result ? make_integer(round_to_int64(o)) : make_decimal(od);
}

// ---- random ----------------------------------------------------------------------

// A 15-bit linear congruential generator with a fixed initial seed, so every
// run draws the same sequence until it is seeded.
static uint32_t g_random_state = 1;
// The state update wraps modulo 2^32 through unsigned arithmetic. Bits 16 to 30 are returned, so
// each draw is in [0, 32767].
static uint64_t random_draw() {
    g_random_state = g_random_state * 1103515245u + 12345u;
    return (g_random_state >> 16) & 0x7FFF;
}
// One draw when the range fits in 15 bits; larger ranges chain draws so every
// value of the range can come out.
static uint64_t random_below(uint64_t n) {
    // n must be above 0, which both callers ensure.
    uint64_t r = random_draw();
    // Each extra draw adds 15 bits while the span is still below n: for n 100000 the span goes
    // from 32768 to 2^30, giving a 30-bit r. After four shifts the span passes 2^64 and wraps to 0
    // (2^75 mod 2^64), which stops the loop for very large n.
    for (uint64_t span = 0x8000; span < n && span != 0; span <<= 15) r = (r << 15) | random_draw();
    return r % n;
}
// Returns 1 through n inclusive, so random 6 gives 1 to 6. Zero or negative n gives 0 without
// drawing.
static int64_t random_upto(int64_t n) { return n <= 0 ? 0 : int64_t(random_below(uint64_t(n)) + 1); }

// Keeps the low 32 bits of the integer field whatever the value's type, so seeds that differ by a
// multiple of 2^32 give the same sequence.
static void random_seed(const Value& v) { g_random_state = uint32_t(uint64_t(v.i)); }

// An integer gives 1 through n, and a pair draws each component the same way. A tuple gives each
// component 0 through c - 1, with a zero component staying 0. Any other type comes back unchanged.
static void n_random(Value* r, Value* a, int count) {
    const Value& v = a[0];
    if (flag(a, count, 1)) {  // /seed restarts the sequence from the value
        random_seed(v);
        *r = make_none();
        return;
    }
    switch (v.type) {
        case T_INTEGER: *r = make_integer(random_upto(v.i)); return;
        case T_PAIR: {
            // y is drawn before x, so after a given seed the pair's components come from the
            // sequence in that order.
            int64_t y = random_upto(v.pair.y);
            int64_t x = random_upto(v.pair.x);
            *r = make_pair(x, y);
            return;
        }
        case T_TUPLE: {
            Value t = v;
            int n = tuple_len(v);
            // The draw is below the component itself, unlike the integer case's 1..n, and a zero
            // component is skipped without drawing.
            for (int i = 0; i < n; i++) t.bytes[i] = v.bytes[i] ? uint8_t(random_below(v.bytes[i])) : 0;
            *r = t;
            return;
        }
    }
    *r = v;
}

// Seeds exactly as random's /seed refinement does and also returns none.
static void n_random_seed(Value* r, Value* a, int) {
    random_seed(a[0]);
    *r = make_none();
}

// ---- transcendental natives ------------------------------------------------------

static double number_arg(const Value& v, const char* native) {
    // Any type but integer or decimal raises an argument error naming the native and its "value"
    // argument.
    if (v.type == T_INTEGER) return double(v.i);
    if (v.type == T_DECIMAL) return v.d;
    raise_expect_arg(native, "value", "integer! decimal!");
}

static constexpr double PI = 3.141592653589793;

// Domain errors are not raised: square-root of -1 gives a NaN decimal, and log-e of 0 gives
// negative infinity.
static void n_square_root(Value* r, Value* a, int) { *r = make_decimal(std::sqrt(number_arg(a[0], "square-root"))); }
static void n_exp(Value* r, Value* a, int) { *r = make_decimal(std::exp(number_arg(a[0], "exp"))); }
static void n_log_e(Value* r, Value* a, int) { *r = make_decimal(std::log(number_arg(a[0], "log-e"))); }
static void n_log_10(Value* r, Value* a, int) { *r = make_decimal(std::log10(number_arg(a[0], "log-10"))); }
static void n_log_2(Value* r, Value* a, int) {
    *r = make_decimal(std::log(number_arg(a[0], "log-2")) / 0.6931471805599452862);
}

// Angles are degrees unless /radians is given.
static double angle_in(const Value* a, int count, const char* native) {
    // /radians is refinement slot 1. Without it, degrees are converted, so sine 90 takes the sine
    // of half of PI.
    double x = number_arg(a[0], native);
    return flag(a, count, 1) ? x : x * PI / 180;
}
// The inverse functions convert back the same way: arcsine 1 gives 90 in degrees.
static double angle_out(const Value* a, int count, double rad) { return flag(a, count, 1) ? rad : rad * 180 / PI; }

static void n_sine(Value* r, Value* a, int c) { *r = make_decimal(std::sin(angle_in(a, c, "sine"))); }
static void n_cosine(Value* r, Value* a, int c) { *r = make_decimal(std::cos(angle_in(a, c, "cosine"))); }
static void n_tangent(Value* r, Value* a, int c) { *r = make_decimal(std::tan(angle_in(a, c, "tangent"))); }
// An argument outside [-1, 1] gives a NaN decimal rather than an error.
static void n_arcsine(Value* r, Value* a, int c) {
    *r = make_decimal(angle_out(a, c, std::asin(number_arg(a[0], "arcsine"))));
}
static void n_arccosine(Value* r, Value* a, int c) {
    *r = make_decimal(angle_out(a, c, std::acos(number_arg(a[0], "arccosine"))));
}
static void n_arctangent(Value* r, Value* a, int c) {
    *r = make_decimal(angle_out(a, c, std::atan(number_arg(a[0], "arctangent"))));
}

// ---- logic and predicates --------------------------------------------------------

static void n_and(Value* r, Value* a, int) { *r = make_logic(is_true(a[0]) && is_true(a[1])); }
// Both operands arrive already evaluated, so nothing is skipped, and each goes through the same
// truth rule.
static void n_or(Value* r, Value* a, int) { *r = make_logic(is_true(a[0]) || is_true(a[1])); }
static void n_xor(Value* r, Value* a, int) { *r = make_logic(is_true(a[0]) != is_true(a[1])); }
static void n_not(Value* r, Value* a, int) { *r = make_logic(!is_true(a[0])); }

// Only integers can be even or odd, so decimal 2.0 answers false to both even? and odd?.
static void n_even_q(Value* r, Value* a, int) { *r = make_logic(a[0].type == T_INTEGER && !(a[0].i & 1)); }
// The low bit works for negatives in two's complement: -3 & 1 is 1, so -3 is odd.
static void n_odd_q(Value* r, Value* a, int) { *r = make_logic(a[0].type == T_INTEGER && (a[0].i & 1)); }

// Sign of a number-like value: -1, 0, 1, or 2 when it has none (NaN or a
// non-number). Money and times count: a zero amount or duration is zero.
static int sign_of(const Value& v) {
    // Money compares its scaled units. For a decimal, -0.0 equals 0 and gives 0, while NaN fails
    // all three tests and gives 2. A time is decided by its seconds, or by its nanoseconds when
    // the seconds are zero.
    switch (v.type) {
        case T_INTEGER:
        case T_MONEY: return v.i < 0 ? -1 : v.i > 0;
        case T_DECIMAL: return v.d < 0 ? -1 : v.d > 0 ? 1 : v.d == 0 ? 0 : 2;
        case T_TIME: {
            int64_t s = v.time.secs;
            if (s == 0) return v.time.nanos < 0 ? -1 : v.time.nanos > 0;
            return s < 0 ? -1 : 1;
        }
    }
    return 2;
}
// A sign of 2 makes zero?, positive? and negative? all false, as for a string or NaN.
static void n_zero_q(Value* r, Value* a, int) { *r = make_logic(sign_of(a[0]) == 0); }
static void n_positive_q(Value* r, Value* a, int) { *r = make_logic(sign_of(a[0]) == 1); }
static void n_negative_q(Value* r, Value* a, int) { *r = make_logic(sign_of(a[0]) == -1); }

// ---- bits -------------------------------------------------------------------------

// shift data bits /left /logical /part length
static void n_shift(Value* r, Value* a, int count) {
    // A non-integer operand comes back as data unchanged. The direction comes from the sign of
    // bits. The count is masked to 6 bits, so shifting by 64 leaves the value alone and 65 shifts
    // by 1.
    if (a[0].type != T_INTEGER || a[1].type != T_INTEGER) {
        *r = a[0];
        return;
    }
    uint64_t x = uint64_t(a[0].i);
    int64_t bits = a[1].i;
    if (bits >= 0) {
        *r = make_integer(int64_t(x << (uint64_t(bits) & 63)));
    } else {
        // The magnitude is taken in unsigned arithmetic, so INT64_MIN bits is handled. -64 masks
        // to 0, so it does not shift. For example, -8 shifted by -1 gives -4, or a large positive
        // number with /logical (slot 3).
        unsigned n = unsigned((0 - uint64_t(bits)) & 63);
        // /logical fills with zeros; otherwise the sign is copied in.
        *r = make_integer(flag(a, count, 3) ? int64_t(x >> n) : a[0].i >> n);
    }
}

// Integers flip every bit (0 gives -1), and logic values flip their truth. Bitsets, binaries and
// tuples are inverted into new values. Any other type comes back unchanged.
static void n_complement(Value* r, Value* a, int) {
    const Value& v = a[0];
    switch (v.type) {
        case T_INTEGER: *r = make_integer(int64_t(~uint64_t(v.i))); return;
        case T_LOGIC: *r = make_logic(!v.i); return;
        case T_BITSET: {
            Series* s = series_new(SK_BYTES, 32);
            const Series* src = v.ser.s;
            for (int i = 0; i < 32; i++) {
                // The result always has 32 bytes. A missing or short source reads as 0 past its
                // tail, so those bytes become 255.
                uint8_t b = src && i < src->tail ? src->bytes[i] : 0;
                series_append_byte(s, uint8_t(~b));
            }
            *r = make_series_value(T_BITSET, s);
            return;
        }
        case T_BINARY: {
            // A new binary of the inverted bytes from the index.
            int32_t n = series_len(v);
            // Only the bytes from the binary's index onward are inverted, into a new series of at
            // least one byte, so the source is left as it was.
            Series* s = series_new(SK_BYTES, n > 0 ? n : 1);
            for (int32_t i = 0; i < n; i++) series_append_byte(s, uint8_t(~v.ser.s->bytes[v.index + i]));
            *r = make_series_value(T_BINARY, s);
            return;
        }
        case T_TUPLE: {
            Value t = v;
            int n = tuple_len(v);
            for (int i = 0; i < n; i++) t.bytes[i] = uint8_t(~v.bytes[i]);
            *r = t;
            return;
        }
    }
    *r = v;
}

// ---- minimum and maximum ---------------------------------------------------------

static void min_max(Value* r, const Value& a, const Value& b, bool want_max) {
    // Pairs and tuples are compared component by component, so minimum 1x5 3x2 gives 1x2, which
    // equals neither operand. Tuples read a shorter operand past its length, like tuple_tuple.
    // Other types go through compare_values.
    if (a.type == T_PAIR && b.type == T_PAIR) {
        auto pick = [&](int64_t x, int64_t y) { return want_max ? (x > y ? x : y) : (x < y ? x : y); };
        *r = make_pair(pick(a.pair.x, b.pair.x), pick(a.pair.y, b.pair.y));
        return;
    }
    if (a.type == T_TUPLE && b.type == T_TUPLE) {
        int n = tuple_len(a) > tuple_len(b) ? tuple_len(a) : tuple_len(b);
        uint8_t out[10];
        for (int i = 0; i < n; i++) {
            uint8_t x = a.bytes[i], y = b.bytes[i];
            out[i] = want_max ? (x > y ? x : y) : (x < y ? x : y);
        }
        *r = tuple_result(out, n);
        return;
    }
    // On a tie both maximum and minimum return value1: maximum takes b only when c < 0, and
    // minimum takes a when c <= 0.
    int c = compare_values(a, b);
    if (want_max) *r = c < 0 ? b : a;
    else *r = c <= 0 ? a : b;
}

static void n_minimum(Value* r, Value* a, int) { min_max(r, a[0], a[1], false); }
static void n_maximum(Value* r, Value* a, int) { min_max(r, a[0], a[1], true); }

// Maps each native name to its function. random/seed is a separate entry that ends in the same
// random_seed as random's /seed refinement.
static const NativeImpl math_natives[] = {
    {"add", n_add, NK_ADD},
    {"subtract", n_subtract, NK_SUBTRACT},
    {"multiply", n_multiply, NK_MULTIPLY},
    {"divide", n_divide},
    {"remainder", n_remainder, NK_REMAINDER},
    {"power", n_power},
    {"negate", n_negate},
    {"absolute", n_absolute},
    {"minimum", n_minimum},
    {"maximum", n_maximum},
    {"round", n_round},
    {"square-root", n_square_root},
    {"exp", n_exp},
    {"log-e", n_log_e},
    {"log-10", n_log_10},
    {"log-2", n_log_2},
    {"sine", n_sine},
    {"cosine", n_cosine},
    {"tangent", n_tangent},
    {"arcsine", n_arcsine},
    {"arccosine", n_arccosine},
    {"arctangent", n_arctangent},
    {"random", n_random},
    {"random/seed", n_random_seed},
    {"even?", n_even_q},
    {"odd?", n_odd_q},
    {"zero?", n_zero_q},
    {"positive?", n_positive_q},
    {"negative?", n_negative_q},
    {"not", n_not},
    {"and~", n_and},
    {"or~", n_or},
    {"xor~", n_xor},
    {"shift", n_shift},
    {"complement", n_complement},
};
TV_REGISTER_NATIVES(math_natives);

}  // namespace tv
