// Encoding and rebuilding the prepared form of loaded texts (see prescan.h).
//
// Form: u32 name count, then each name as u32 length and bytes; then the
// block as one cell. A cell is type, flags, u16 aux, i32 index, then: a word
// its u32 name number; a series its kind, line-break flag, u32 length and
// elements (cells or bytes); anything else its 24 payload bytes.
#include "text/prescan.h"

#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/memory.h"
#include "core/series.h"
#include "core/symbol.h"

namespace tv {

namespace {

constexpr int MAX_DEPTH = 10000;  // the boot texts nest a few dozen levels

bool has_series_cell(uint8_t type) { return has_series(type) || type == T_BITSET; }

struct Encoder {
    std::string out;
    std::string names;
    uint32_t name_count = 0;
    std::unordered_map<std::string, uint32_t> numbers;

    static void put(std::string& to, const void* p, size_t n) { to.append(static_cast<const char*>(p), n); }
    static void put32(std::string& to, uint32_t v) { put(to, &v, 4); }

    uint32_t number_of(uint32_t sym) {
        std::string name(sym_name(sym), sym_length(sym));
        auto [it, fresh] = numbers.emplace(name, name_count);
        if (fresh) {
            put32(names, uint32_t(name.size()));
            names += name;
            name_count++;
        }
        return it->second;
    }

    void cell(const Value& v) {
        put(out, &v, 8);  // type, flags, aux, index
        if (is_word_type(v.type)) {
            put32(out, number_of(v.word.sym));
        } else if (has_series_cell(v.type)) {
            const Series* s = v.ser.s;
            out += char(s->kind);
            out += char(s->ends_with_newline);
            put32(out, uint32_t(s->tail));
            if (s->kind == SK_VALUES) {
                for (int32_t i = 0; i < s->tail; i++) cell(s->values[i]);
            } else {
                put(out, s->bytes, size_t(s->tail));
            }
        } else {
            put(out, v.bytes, sizeof v.bytes);
        }
    }
};

struct Decoder {
    const uint8_t* p;
    const uint8_t* end;
    std::vector<uint32_t> syms, canons;

    bool take(void* to, size_t n) {
        if (size_t(end - p) < n) return false;
        std::memcpy(to, p, n);
        p += n;
        return true;
    }
    bool take32(uint32_t* v) { return take(v, 4); }

    bool names() {
        uint32_t count;
        if (!take32(&count)) return false;
        syms.resize(count);
        canons.resize(count);
        for (uint32_t i = 0; i < count; i++) {
            uint32_t len;
            if (!take32(&len) || size_t(end - p) < len) return false;
            syms[i] = intern(std::string_view(reinterpret_cast<const char*>(p), len), &canons[i]);
            p += len;
        }
        return true;
    }

    bool cell(Value* v, int depth) {
        if (depth > MAX_DEPTH) return false;
        *v = make_none();
        if (!take(v, 8)) return false;
        if (is_word_type(v->type)) {
            uint32_t n;
            if (!take32(&n) || n >= syms.size()) return false;
            v->word.sym = syms[n];
            v->word.canon = canons[n];
            return true;
        }
        if (!has_series_cell(v->type)) return take(v->bytes, sizeof v->bytes);
        uint8_t kind, nl;
        uint32_t n;
        if (!take(&kind, 1) || !take(&nl, 1) || !take32(&n) || n > uint32_t(INT32_MAX / 2)) return false;
        Series* s;
        if (kind == SK_VALUES) {
            s = series_new_values_whole(int32_t(n));
            v->ser.s = s;  // reachable while the elements are made
            for (uint32_t i = 0; i < n; i++)
                if (!cell(&s->values[i], depth + 1)) return false;
            s->tail = int32_t(n);
        } else {
            if (size_t(end - p) < n) return false;
            s = series_new(kind, int32_t(n + 1));
            series_append_bytes(s, p, n);
            p += n;
            v->ser.s = s;
        }
        s->ends_with_newline = nl;
        return true;
    }
};

}  // namespace

std::string prescan_encode(const Value& block) {
    Encoder e;
    e.cell(block);
    std::string form;
    Encoder::put32(form, e.name_count);
    return form + e.names + e.out;
}

bool prescan_decode(const uint8_t* data, size_t size, Value* block) {
    Decoder d{data, data + size, {}, {}};
    return d.names() && d.cell(block, 0) && d.p == d.end && block->type == T_BLOCK;
}

}  // namespace tv
