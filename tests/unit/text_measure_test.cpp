// The measures the painter shares with size-text: advances grow with the
// font size, a run's width is what size-text reports for one line, and
// tiny fonts never give negative widths.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "view/text_measure.h"

using namespace tv;

namespace {

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(TextMeasure, AdvancesAndLineHeightsNeverShrinkWithSize) {
    for (bool mono : {false, true}) {
        for (int64_t s = 1; s < 300; s++) {
            EXPECT_GE(text_line_height(s + 1), text_line_height(s)) << s;
            for (int c = 0; c < 256; c++)
                ASSERT_GE(text_advance({s + 1, mono}, uint8_t(c)), text_advance({s, mono}, uint8_t(c)))
                    << "size " << s << " char " << c << (mono ? " mono" : "");
        }
    }
    // From size 8 up every printable character takes room.
    for (int64_t s = 8; s <= 48; s++)
        for (int c = 32; c < 127; c++) EXPECT_GE(text_advance({s, false}, uint8_t(c)), 3) << s << " " << c;
}

TEST(TextMeasure, RunWidthIsTheWidthOfOneUnwrappedLine) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> ch(32, 255), len(0, 40);
    for (int k = 0; k < 500; k++) {
        std::string s;
        for (int n = len(rng); n > 0; n--) {
            int c = ch(rng);
            s += char(c == 127 ? 'x' : c);
        }
        // (With size 1, whose advances may be 0, size-text gives the first
        // character that takes room its full advance; a run does not.)
        for (int64_t size : {6, 12, 30, 100}) {
            TextFont f{size, k % 5 == 0};
            int64_t w, h;
            text_size(f, {0, 40}, bytes(s), s.size(), &w, &h);
            EXPECT_EQ(w, text_run_width(f, bytes(s), s.size())) << s << " size " << size;
            EXPECT_EQ(h, text_line_height(size));
            EXPECT_LE(w, text_advance_sum(f, bytes(s), s.size()));
        }
    }
}

TEST(TextMeasure, RunWidths) {
    TextFont f12{12, false};
    EXPECT_EQ(text_run_width(f12, bytes("ab"), 2), 16);
    EXPECT_EQ(text_advance_sum(f12, bytes("ab"), 2), 18);
    EXPECT_EQ(text_run_width(f12, bytes(""), 0), 0);
    // Size 1 advances are 0: later characters would be -2 and count 0.
    EXPECT_EQ(text_run_width({1, false}, bytes("abc"), 3), 0);
    EXPECT_EQ(text_run_width({12, true}, bytes("abc"), 3), 17);
}

}  // namespace
