// The build-time form of loaded texts: rebuilding gives the very values the
// scanner gives, and a damaged form is refused, never half-trusted.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/memory.h"
#include "core/series.h"
#include "boot/embedded.h"
#include "core/symbol.h"
#include "support.h"
#include "text/prescan.h"
#include "text/scan.h"


using namespace tv;

namespace {

// Cell for cell: header words, symbol ids, series kinds, flags, contents.
bool identical(const Value& a, const Value& b, std::string* where) {
    // The first 8 bytes of each cell are compared raw. The comma expression sets *where and
    // returns false in one statement.
    if (std::memcmp(&a, &b, 8) != 0) return *where = "cell head", false;
    if (is_word_type(a.type)) {
        // Words must match in symbol and canonical id, and a binding on either side counts as a
        // mismatch.
        if (a.word.sym != b.word.sym || a.word.canon != b.word.canon || a.word.binding || b.word.binding)
            return *where = std::string("word ") + sym_name(a.word.sym), false;
        return true;
    }
    // Values without a series compare their whole inline payload byte for byte.
    if (!has_series(a.type)) {
        if (std::memcmp(a.bytes, b.bytes, sizeof a.bytes) != 0) return *where = "payload", false;
        return true;
    }
    const Series *x = a.ser.s, *y = b.ser.s;
    if (x->kind != y->kind || x->tail != y->tail || x->ends_with_newline != y->ends_with_newline)
        return *where = "series", false;
    if (x->kind != SK_VALUES) {
        // tail + 1 bytes are compared, so the byte after the last element must match too.
        if (std::memcmp(x->bytes, y->bytes, size_t(x->tail) + 1) != 0) return *where = "text", false;
        return true;
    }
    // Value blocks recurse cell by cell, and where reports the innermost mismatch.
    for (int32_t i = 0; i < x->tail; i++)
        if (!identical(x->values[i], y->values[i], where)) return false;
    return true;
}

// The text is scanned normally. Separately, the whole load, header included, is encoded and then
// decoded. take_header then splits the header from the rebuilt value so both sides match what
// load_text returns.
void expect_rebuilds(const std::string& text) {
    Value header_a, header_b;
    Value scanned = load_text(text.data(), text.size(), &header_a);
    std::string form = prescan_encode(load_text_whole(text.data(), text.size()));
    Value rebuilt;
    ASSERT_TRUE(prescan_decode(reinterpret_cast<const uint8_t*>(form.data()), form.size(), &rebuilt));
    rebuilt = take_header(rebuilt, &header_b);
    std::string where;
    EXPECT_TRUE(identical(scanned, rebuilt, &where)) << where;
    EXPECT_TRUE(identical(header_a, header_b, &where)) << "header: " << where;
}

TEST(Prescan, BootTextsRebuildIdentically) {
    int count = 0;
    // The embedded table ends at an entry whose name is null, and at least two scripts must be
    // present.
    for (const EmbeddedScript* s = k_embedded_scripts; s->name; s++, count++) {
        SCOPED_TRACE(s->name);
        expect_rebuilds(std::string(reinterpret_cast<const char*>(s->data), s->size));
    }
    EXPECT_GE(count, 2);
}

TEST(Prescan, EveryLiteralFormRebuildsIdentically) {
    const char* texts[] = {
        "TAVRO [Title: \"t\"] a",
        "Tavro [] x\ny",
        "a B: :c 'D /e f/g/:h/1 'i/j k/l: :m/n Foo FOO foo",
        "1 -2 3.5 1e300 -0.0 $1.25 -$3 1x2 1.2.3.4 1:30:45.5 -0:30 1-Jan-2000/10:20:30+5:30 2000-02-29",
        "\"s^/t\" {b{r}a} #\"x\" #\"^(tab)\" #{0A0b} 64#{SGk=} 2#{01000001} #abc #ffcc00 %file.txt",
        "http://x.com/y a@b.c <tag x> #[none] #[true] #[false] #[unset] #[other]",
        "[a\n  [b (c\n)] ]\n(d) [] ()",
    };
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        expect_rebuilds(t);
    }
    // The explicit length 16 keeps the NUL inside the string, whereas building a std::string from
    // the bare pointer would stop at the NUL.
    expect_rebuilds(std::string("a \"nul\0inside\" b", 16));
}

TEST(Prescan, DamagedFormsAreRefused) {
    std::string text = "TAVRO [] a [b \"c\" 1.5 d/e] #{00}";
    std::string form = prescan_encode(load_text_whole(text.data(), text.size()));
    Value out;
    const auto* bytes = reinterpret_cast<const uint8_t*>(form.data());
    ASSERT_TRUE(prescan_decode(bytes, form.size(), &out));
    // Every proper prefix, down to zero bytes, must be refused, and so must the form with one
    // extra trailing byte.
    for (size_t n = 0; n < form.size(); n++) EXPECT_FALSE(prescan_decode(bytes, n, &out)) << "cut at " << n;
    std::string longer = form + "x";
    EXPECT_FALSE(prescan_decode(reinterpret_cast<const uint8_t*>(longer.data()), longer.size(), &out));
    // a name number past the name list
    std::string bad = prescan_encode(load_text_whole("w", 1));
    // The final four bytes of the one-word form are overwritten with 1000 in native byte order,
    // and decoding must then fail.
    uint32_t huge = 1000;
    std::memcpy(&bad[bad.size() - 4], &huge, 4);
    EXPECT_FALSE(prescan_decode(reinterpret_cast<const uint8_t*>(bad.data()), bad.size(), &out));
}

}  // namespace
