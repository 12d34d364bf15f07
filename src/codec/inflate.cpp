// DEFLATE decoder.
//
// Decoding is table driven: a Huffman code becomes a primary table indexed by
// the next `root` input bits, with second-level tables for the rare longer
// codes. Each entry says what the code means (literal, length or distance
// base with its extra-bit count, end of block, link, or invalid) and how many
// bits it takes, so one lookup plus one shift decodes a symbol.
//
// Input is read through a 64-bit bit buffer refilled eight bytes at a time.
// Past the end of the input the buffer is fed zero bytes; more than eight of
// them means real bits were missing (the buffer holds at most eight bytes),
// and at the end the consumed bit count is checked against the input, so a
// truncated stream is always rejected and never read out of bounds.
//
// The hot state (bit buffer, positions, output pointer) lives in locals of
// one function: output stores go through uint8_t*, which may alias anything,
// and would otherwise force the state back to memory after every byte.
#include "codec/inflate.h"

#include <bit>
#include <cstring>
#include <memory>

#include <gc/gc.h>

namespace tv {
namespace {

// Entry layout: bits 0-4 code length, 5-9 extra bits (for a link: the bits
// indexing the second-level table), 10-12 kind, 16-31 value.
enum : uint32_t { K_LIT = 0, K_LEN = 1, K_EOB = 2, K_LINK = 3, K_BAD = 4 };

constexpr uint32_t make_entry(uint32_t kind, uint32_t value, uint32_t extra = 0, uint32_t bits = 0) {
    return value << 16 | kind << 10 | extra << 5 | bits;
}
inline uint32_t e_bits(uint32_t e) { return e & 31; }
inline uint32_t e_extra(uint32_t e) { return (e >> 5) & 31; }
inline uint32_t e_kind(uint32_t e) { return (e >> 10) & 7; }
inline uint32_t e_value(uint32_t e) { return e >> 16; }

constexpr uint32_t BAD_ENTRY = make_entry(K_BAD, 0);

constexpr int LIT_ROOT = 10, DIST_ROOT = 8, CL_ROOT = 7;
// Every second-level table holds at least two codes, so there are at most
// symbols/2 of them, each at most 2^(15 - root) entries.
constexpr int LIT_TABLE = (1 << LIT_ROOT) + 144 * (1 << (15 - LIT_ROOT));
constexpr int DIST_TABLE = (1 << DIST_ROOT) + 16 * (1 << (15 - DIST_ROOT));
constexpr int CL_TABLE = 1 << CL_ROOT;

// Output slack kept free in the hot loop: the longest match (258) plus the
// overrun of the 8-byte match copy.
constexpr size_t SLACK = 266;

constexpr uint16_t LEN_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t LEN_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t DIST_BASE[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                    33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t DIST_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t CL_ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Meaning of each symbol, without its code length.
struct SymbolInfo {
    uint32_t lit[288], dist[32], cl[19];
    constexpr SymbolInfo() : lit(), dist(), cl() {
        for (int s = 0; s < 288; s++)
            lit[s] = s < 256    ? make_entry(K_LIT, uint32_t(s))
                     : s == 256 ? make_entry(K_EOB, 0)
                     : s < 286  ? make_entry(K_LEN, LEN_BASE[s - 257], LEN_EXTRA[s - 257])
                                : BAD_ENTRY;  // 286, 287 have fixed codes but no meaning
        for (int s = 0; s < 32; s++)
            dist[s] = s < 30 ? make_entry(K_LEN, DIST_BASE[s], DIST_EXTRA[s]) : BAD_ENTRY;
        for (int s = 0; s < 19; s++) cl[s] = make_entry(K_LIT, uint32_t(s));
    }
};
constexpr SymbolInfo INFO;

// Build the decoding table of a code given by its code lengths. Fails for an
// over-subscribed set, and for an incomplete one unless `incomplete_ok` and
// the set is a single one-bit code (the one incomplete shape DEFLATE
// encoders emit). An empty set gives a table of invalid entries: that is an
// error only once a symbol is actually decoded from it.
bool build_table(uint32_t* table, int table_size, int root, const uint8_t* lens, int n,
                 const uint32_t* info, bool incomplete_ok) {
    int count[16] = {};
    for (int s = 0; s < n; s++) count[lens[s]]++;
    count[0] = 0;
    int max = 15;
    while (max > 0 && count[max] == 0) max--;
    const int primary = 1 << root;
    for (int i = 0; i < primary; i++) table[i] = BAD_ENTRY;
    if (max == 0) return true;

    int left = 1;
    for (int l = 1; l <= 15; l++) {
        left = left * 2 - count[l];
        if (left < 0) return false;
    }
    if (left > 0 && !(incomplete_ok && max == 1)) return false;

    // Symbols in canonical order (by length, then by symbol).
    int offs[16];
    offs[1] = 0;
    for (int l = 1; l < 15; l++) offs[l + 1] = offs[l] + count[l];
    int total = offs[15] + count[15];
    uint16_t sorted[288];
    for (int s = 0; s < n; s++)
        if (lens[s]) sorted[offs[lens[s]]++] = uint16_t(s);

    uint32_t next_code[16];
    uint32_t code = 0;
    for (int l = 1; l <= 15; l++) {
        code = (code + uint32_t(count[l - 1])) << 1;
        next_code[l] = code;
    }

    int remaining[16];
    std::memcpy(remaining, count, sizeof count);
    int next_free = primary;
    uint32_t cur_prefix = ~0u;
    int cur_off = 0, cur_bits = 0;
    for (int k = 0; k < total; k++) {
        int s = sorted[k];
        int l = lens[s];
        uint32_t c = next_code[l]++;
        // Codes are packed starting with their most significant bit, and the
        // bit buffer is read from its least significant end: index by the
        // reversed code.
        uint32_t rev = 0;
        for (int b = 0; b < l; b++) rev |= ((c >> b) & 1) << (l - 1 - b);
        if (l <= root) {
            uint32_t e = info[s] | uint32_t(l);
            for (int i = int(rev); i < primary; i += 1 << l) table[i] = e;
        } else {
            uint32_t prefix = rev & uint32_t(primary - 1);
            if (prefix != cur_prefix) {
                // Size the second-level table so the codes that follow under
                // this prefix fill it exactly.
                int sub = l - root;
                int room = 1 << sub;
                while (sub + root < max) {
                    room -= remaining[sub + root];
                    if (room <= 0) break;
                    sub++;
                    room <<= 1;
                }
                if (next_free + (1 << sub) > table_size) return false;
                cur_prefix = prefix;
                cur_off = next_free;
                cur_bits = sub;
                next_free += 1 << sub;
                for (int i = 0; i < (1 << sub); i++) table[cur_off + i] = BAD_ENTRY;
                table[prefix] = make_entry(K_LINK, uint32_t(cur_off), uint32_t(sub), uint32_t(root));
            }
            uint32_t e = info[s] | uint32_t(l - root);
            for (int i = int(rev >> root); i < (1 << cur_bits); i += 1 << (l - root)) table[cur_off + i] = e;
        }
        remaining[l]--;
    }
    return true;
}

struct Tables {
    uint32_t lit[LIT_TABLE];
    uint32_t dist[DIST_TABLE];
    uint32_t cl[CL_TABLE];
    uint8_t lens[286 + 30];
};

const Tables& fixed_tables() {
    static const Tables* fixed = [] {
        Tables* t = new Tables;
        uint8_t l[288];
        for (int s = 0; s < 288; s++) l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        build_table(t->lit, LIT_TABLE, LIT_ROOT, l, 288, INFO.lit, false);
        std::memset(l, 5, 32);
        build_table(t->dist, DIST_TABLE, DIST_ROOT, l, 32, INFO.dist, false);
        return t;
    }();
    return *fixed;
}

// Make room for at least `need` bytes (plus the spare byte). Fails past the
// limit or when memory runs out, leaving the old buffer in place.
bool grow_output(InflateOutput* o, size_t need, size_t limit) {
    if (o->len > limit) return false;
    size_t hard = limit + SLACK;
    if (need > hard) return false;
    size_t cap = o->cap ? o->cap : 1;
    while (cap < need) cap = cap > hard / 2 ? hard : cap * 2;
    if (cap > hard) cap = hard;
    void* p = o->data ? GC_REALLOC(o->data, cap + 1) : GC_MALLOC_ATOMIC(cap + 1);
    if (!p) return false;
    o->data = static_cast<uint8_t*>(p);
    o->cap = cap;
    return true;
}

inline uint64_t load_le64(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}

}  // namespace

InflateStatus inflate_raw(const uint8_t* in, size_t n, InflateOutput* o, size_t limit, size_t initial,
                          size_t* used) {
    *o = InflateOutput{};
    if (initial < SLACK) initial = SLACK;
    if (!grow_output(o, initial, limit)) return INFLATE_TOO_LARGE;

    InflateStatus st = INFLATE_OK;
    std::unique_ptr<Tables> dyn;  // made on the first dynamic block
    const Tables& fixed = fixed_tables();
    uint64_t bb = 0;   // bit buffer, next bit in bit 0
    unsigned bc = 0;   // valid bits in bb
    size_t pos = 0;    // next input byte to load
    size_t over = 0;   // zero bytes loaded past the end of the input
    uint8_t* out = o->data;
    size_t len = 0, cap = o->cap;
    bool final = false;

#define FAIL(code)    \
    do {              \
        st = (code);  \
        goto done;    \
    } while (0)
    // After a refill at least 57 bits are valid: enough for a length code
    // with its extra bits and a distance code with its extra bits (48).
#define REFILL()                                               \
    do {                                                       \
        if (n - pos >= 8) {                                    \
            bb |= load_le64(in + pos) << bc;                   \
            pos += (63 - bc) >> 3;                             \
            bc |= 56;                                          \
        } else {                                               \
            while (bc <= 56) {                                 \
                uint64_t b_ = 0;                               \
                if (pos < n)                                   \
                    b_ = in[pos++];                            \
                else if (++over > 8)                           \
                    FAIL(INFLATE_TRUNCATED);                   \
                bb |= b_ << bc;                                \
                bc += 8;                                       \
            }                                                  \
        }                                                      \
    } while (0)
#define BITS(k) (uint32_t(bb) & ((1u << (k)) - 1))
#define DROP(k) (bb >>= (k), bc -= (k))
#define ENSURE(need)                                                     \
    do {                                                                 \
        o->len = len;                                                    \
        if (!grow_output(o, (need), limit)) FAIL(INFLATE_TOO_LARGE);     \
        out = o->data;                                                   \
        cap = o->cap;                                                    \
    } while (0)

    do {
        REFILL();
        final = bb & 1;
        unsigned type = unsigned(bb >> 1) & 3;
        DROP(3);
        const uint32_t *lt, *dt;
        if (type == 0) {
            // Stored: skip to a byte boundary, give back whole bytes still in
            // the bit buffer, then LEN, its complement and LEN raw bytes.
            DROP(bc & 7);
            size_t p = pos + over - (bc >> 3);
            if (p > n) FAIL(INFLATE_TRUNCATED);
            pos = p;
            bb = 0;
            bc = 0;
            over = 0;
            if (n - pos < 4) FAIL(INFLATE_TRUNCATED);
            size_t slen = size_t(in[pos]) | size_t(in[pos + 1]) << 8;
            size_t nlen = size_t(in[pos + 2]) | size_t(in[pos + 3]) << 8;
            pos += 4;
            if (slen != (~nlen & 0xFFFF)) FAIL(INFLATE_BAD_DATA);
            if (n - pos < slen) FAIL(INFLATE_TRUNCATED);
            if (cap - len < slen + SLACK) ENSURE(len + slen + SLACK);
            std::memcpy(out + len, in + pos, slen);
            len += slen;
            pos += slen;
            continue;
        } else if (type == 1) {
            lt = fixed.lit;
            dt = fixed.dist;
        } else if (type == 2) {
            if (!dyn) dyn.reset(new Tables);
            Tables& t = *dyn;
            unsigned nlit = BITS(5) + 257;
            DROP(5);
            unsigned ndist = BITS(5) + 1;
            DROP(5);
            unsigned ncl = BITS(4) + 4;
            DROP(4);
            if (nlit > 286 || ndist > 30) FAIL(INFLATE_BAD_DATA);
            uint8_t cl_lens[19] = {};
            for (unsigned i = 0; i < ncl; i++) {
                if (bc < 3) REFILL();
                cl_lens[CL_ORDER[i]] = uint8_t(BITS(3));
                DROP(3);
            }
            if (!build_table(t.cl, CL_TABLE, CL_ROOT, cl_lens, 19, INFO.cl, false)) FAIL(INFLATE_BAD_DATA);
            unsigned total = nlit + ndist, i = 0;
            while (i < total) {
                if (bc < 14) REFILL();
                uint32_t e = t.cl[BITS(CL_ROOT)];
                if (e_kind(e) == K_BAD) FAIL(INFLATE_BAD_DATA);
                DROP(e_bits(e));
                unsigned sym = e_value(e);
                if (sym < 16) {
                    t.lens[i++] = uint8_t(sym);
                    continue;
                }
                unsigned rep, val = 0;
                if (sym == 16) {
                    if (i == 0) FAIL(INFLATE_BAD_DATA);
                    val = t.lens[i - 1];
                    rep = 3 + BITS(2);
                    DROP(2);
                } else if (sym == 17) {
                    rep = 3 + BITS(3);
                    DROP(3);
                } else {
                    rep = 11 + BITS(7);
                    DROP(7);
                }
                if (i + rep > total) FAIL(INFLATE_BAD_DATA);
                std::memset(t.lens + i, int(val), rep);
                i += rep;
            }
            if (t.lens[256] == 0) FAIL(INFLATE_BAD_DATA);  // no end-of-block code
            if (!build_table(t.lit, LIT_TABLE, LIT_ROOT, t.lens, int(nlit), INFO.lit, true) ||
                !build_table(t.dist, DIST_TABLE, DIST_ROOT, t.lens + nlit, int(ndist), INFO.dist, true))
                FAIL(INFLATE_BAD_DATA);
            lt = t.lit;
            dt = t.dist;
        } else {
            FAIL(INFLATE_BAD_DATA);
        }

        for (;;) {
            if (cap - len < SLACK) ENSURE(len + SLACK);
            REFILL();
            uint32_t e = lt[BITS(LIT_ROOT)];
            if (e_kind(e) == K_LINK) {
                DROP(LIT_ROOT);
                e = lt[e_value(e) + BITS(e_extra(e))];
            }
            if (e_kind(e) == K_LIT) {
                out[len++] = uint8_t(e_value(e));
                DROP(e_bits(e));
                // Over 40 bits remain: room for a second literal code
                // without refilling.
                e = lt[BITS(LIT_ROOT)];
                if (e_kind(e) != K_LIT) continue;
                out[len++] = uint8_t(e_value(e));
                DROP(e_bits(e));
                continue;
            }
            if (e_kind(e) != K_LEN) {
                if (e_kind(e) == K_EOB) {
                    DROP(e_bits(e));
                    break;
                }
                FAIL(INFLATE_BAD_DATA);
            }
            unsigned cb = e_bits(e), ex = e_extra(e);
            size_t mlen = e_value(e) + (uint32_t(bb >> cb) & ((1u << ex) - 1));
            DROP(cb + ex);
            e = dt[BITS(DIST_ROOT)];
            if (e_kind(e) == K_LINK) {
                DROP(DIST_ROOT);
                e = dt[e_value(e) + BITS(e_extra(e))];
            }
            if (e_kind(e) != K_LEN) FAIL(INFLATE_BAD_DATA);
            cb = e_bits(e);
            ex = e_extra(e);
            size_t dist = e_value(e) + (uint32_t(bb >> cb) & ((1u << ex) - 1));
            DROP(cb + ex);
            if (dist > len) FAIL(INFLATE_BAD_DATA);  // reaches before the output
            uint8_t* dst = out + len;
            const uint8_t* src = dst - dist;
            if (dist >= 8) {
                // Chunks never overlap their own source; the last one may
                // run up to 7 bytes past the match, inside the slack.
                uint8_t* end = dst + mlen;
                do {
                    uint64_t w;
                    std::memcpy(&w, src, 8);
                    std::memcpy(dst, &w, 8);
                    src += 8;
                    dst += 8;
                } while (dst < end);
            } else if (dist == 1) {
                std::memset(dst, *src, mlen);
            } else {
                for (size_t k = 0; k < mlen; k++) dst[k] = src[k];
            }
            len += mlen;
        }
    } while (!final);

    // Zero bytes fed past the end must all still be unread.
    if (over * 8 > bc) FAIL(INFLATE_TRUNCATED);
    if (len > limit) FAIL(INFLATE_TOO_LARGE);
    if (used) *used = pos + over - (bc >> 3);

done:
    o->len = len;
    return st;
#undef FAIL
#undef REFILL
#undef BITS
#undef DROP
#undef ENSURE
}

}  // namespace tv
