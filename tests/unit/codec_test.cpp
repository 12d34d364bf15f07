// Checksums, digests, base encodings, compress/decompress and the DEFLATE
// decoder. The decoder is checked against zlib's own inflate on zlib, gzip
// and python3 streams, on hand-built streams (valid and broken) and on
// thousands of mutated streams: both must agree on accept/reject and output.
#include <gtest/gtest.h>

#include "support.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>
#include <zlib.h>

#include "core/native.h"
#include "boot/startup.h"
#include "codec/base.h"
#include "codec/checksum.h"
#include "codec/inflate.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/series.h"
#include "core/symbol.h"
#include "eval/eval.h"

using namespace tv;
using namespace tv::test;

namespace {


using Bytes = std::vector<uint8_t>;

// Copies each char of the string into one byte, with no terminator added.
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Views the string's chars as unsigned bytes. The pointer is only good while the string lives and
// is not changed.
const uint8_t* P(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Writes two lowercase digits per byte, high nibble first: for example 0xA5 becomes "a5" and
// {0x00, 0x10} becomes "0010".
std::string hex(const uint8_t* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}
// Reads the text two digits at a time. A lone last digit is dropped because the loop needs i + 1
// to be inside the string, so "abc" gives only {0xAB}.
Bytes unhex(const std::string& h) {
    Bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
}

// Makes a binary value from the bytes, with its index at the head.
Value bin(const Bytes& b) { return make_binary(b.data(), b.size()); }
// Returns the bytes from the value's index to the tail of its series. A value with no series gives
// an empty string, so non-series results compare as "".
std::string bytes_of(const Value& v) {
    if (!v.ser.s) return "";
    return std::string(reinterpret_cast<const char*>(v.ser.s->bytes) + v.index, size_t(series_len(v)));
}

// Call a native with its slots; an error comes back as "id arg1 arg2 arg3".
struct Outcome {
    // What the native stored in its result slot, or unset if it wrote nothing.
    Value value;
    // Empty when the native raised nothing; otherwise the error id and its arguments, joined by
    // single spaces.
    std::string error;
};
// Looks the native up by name and runs it on the given slots. An error it raises is caught and
// flattened into Outcome::error, which lets tables of expected errors be plain strings.
Outcome call(const char* name, Value* slots, int count) {
    NativeFn fn = native_impl(name);
    EXPECT_NE(fn, nullptr) << name;
    Outcome o;
    o.value = make_unset();
    // An error frame is in place for the whole native call, so a raised error arrives here as
    // ErrorSignal rather than taking the untrapped path.
    ErrorFrame frame;
    try {
        fn(&o.value, slots, count);
    } catch (ErrorSignal&) {
        // Arguments the error does not use are empty. That leaves trailing spaces, which the next
        // loop strips, so an error with one argument reads like "invalid-arg sha256".
        o.error = g_error.id + " " + g_error.arg1 + " " + g_error.arg2 + " " + g_error.arg3;
        while (!o.error.empty() && o.error.back() == ' ') o.error.pop_back();
    }
    return o;
}

// checksum's slots: data /tcp /secure /hash size /method word /key key-value
struct Sum {
    // The value whose bytes are summed, read from its index.
    Value data;
    // Set to pass the /tcp or /secure refinement.
    bool tcp = false, secure = false;
    // A null pointer here, and in the two fields below, means the refinement is absent. A non-null
    // one passes the refinement together with the pointed-to argument.
    const Value* size = nullptr;
    const Value* method = nullptr;
    const Value* key = nullptr;
};
// Fills all nine slots in the order of the comment above, each one none unless set. A refinement
// given with an argument takes two slots, the flag and then its value; for example a size makes
// a[3] true and a[4] the size.
Outcome checksum(const Sum& s) {
    Value a[9];
    for (auto& v : a) v = make_none();
    a[0] = s.data;
    if (s.tcp) a[1] = make_logic(true);
    if (s.secure) a[2] = make_logic(true);
    if (s.size) a[3] = make_logic(true), a[4] = *s.size;
    if (s.method) a[5] = make_logic(true), a[6] = *s.method;
    if (s.key) a[7] = make_logic(true), a[8] = *s.key;
    return call("checksum", a, 9);
}
// For calls that must produce a digest. It expects no error and a binary result, and turns the
// digest bytes into lowercase hex so they compare directly with published vectors and tool output.
std::string checksum_hex(const Sum& s) {
    Outcome o = checksum(s);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.value.type, T_BINARY);
    std::string b = bytes_of(o.value);
    return hex(P(b), b.size());
}

// Run a shell command and return its standard output.
std::string run(const std::string& cmd) {
    // The command's exit status is not checked: whatever reached standard output is returned, and
    // nothing at all if popen fails.
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return out;
    char buf[4096];
    size_t k;
    while ((k = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, k);
    pclose(f);
    return out;
}
std::string temp_file(const Bytes& data) {
    // mkstemp replaces the six X characters in place, so name holds the created path on return.
    // The caller must unlink it.
    char name[] = "/tmp/codec_testXXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, data.data(), data.size()), ssize_t(data.size()));
    close(fd);
    return name;
}

// Keeps only the low byte of each draw, so a fixed seed always gives the same bytes.
Bytes random_bytes(std::mt19937& rng, size_t n) {
    Bytes b(n);
    for (auto& c : b) c = uint8_t(rng());
    return b;
}
// Word salad with long repeats: exercises long matches and far distances.
Bytes text_bytes(std::mt19937& rng, size_t n) {
    static const char* words[] = {"alpha ", "beta ", "gamma, ", "delta\n", "epsilon ", "zeta. ", "eta ",
                                  "theta ", "iota ", "kappa ", "lambda\n", "mu "};
    std::string s;
    while (s.size() < n) {
        if (s.size() > 5000 && rng() % 40 == 0) {
            // The text is over 5000 chars at this point, so size - 4000 is positive and the start
            // stays in range. substr clamps a slice that would run past the end.
            size_t from = rng() % (s.size() - 4000);
            s += s.substr(from, 100 + rng() % 3000);
        } else {
            s += words[rng() % 12];
        }
    }
    // The last append can overshoot, so the text is trimmed to exactly n bytes.
    s.resize(n);
    return B(s);
}

}  // namespace

// ---- checksum algorithms ---------------------------------------------------

// The CRC by its definition, one bit at a time (no table).
static uint32_t crc24_bitwise(const Bytes& d) {
    // Empty input gives 0, as the table of known values below expects.
    if (d.empty()) return 0;
    // The register starts from the length plus the first byte, masked to 24 bits. It must start
    // the same way as the table version for the two to agree.
    uint32_t r = uint32_t(d.size() + d[0]) & 0xFFFFFF;
    for (uint8_t b : d) {
        // Each byte goes into the top 8 of the 24 register bits. The eight shifts below then XOR
        // in the constant whenever the top bit falls out, masking back to 24 bits each time.
        r ^= uint32_t(b) << 16;
        for (int k = 0; k < 8; k++) r = ((r & 0x800000) ? (r << 1) ^ 0x864CFB : r << 1) & 0xFFFFFF;
    }
    return r;
}

// Checks fixed values first, then checks the table-driven crc24 against the bitwise reference on
// random data of every seventh length from 0 to 294.
TEST(Checksum, Crc24MatchesBitwiseDefinition) {
    struct { const char* text; uint32_t want; } known[] = {
        {"", 0}, {"a", 0x935CC0}, {"abc", 0x196783}, {"Hello, world", 0x6D19D8},
        {"The quick brown fox", 0xBA6739},
    };
    for (auto& k : known) EXPECT_EQ(crc24(P(k.text), std::strlen(k.text)), k.want) << k.text;
    std::mt19937 rng(7);
    for (size_t n = 0; n < 300; n += 7) {
        Bytes d = random_bytes(rng, n);
        EXPECT_EQ(crc24(d.data(), n), crc24_bitwise(d)) << n;
    }
}

// The expected values are the one's complement of the big-endian 16-bit word sum. Empty input sums
// to 0 and so gives 0xFFFF. {0x12, 0x34, 0x56} is read as 0x1234 + 0x5600 = 0x6834, whose
// complement is 0x97CB.
TEST(Checksum, InternetChecksum) {
    struct { Bytes in; uint32_t want; } cases[] = {
        {{}, 0xFFFF},
        {{0x01}, 0xFEFF},
        {{0x12, 0x34, 0x56}, 0x97CB},                                // odd byte is the high half
        {{0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7}, 0x220D},  // RFC 1071 example
        {{0xFF, 0xFF}, 0x0000},
    };
    for (auto& c : cases) EXPECT_EQ(internet_checksum(c.in.data(), c.in.size()), c.want);
    // 200 KB of 0xFF overflows a 32-bit sum; the carries must not be lost.
    Bytes ones(200000, 0xFF);
    EXPECT_EQ(internet_checksum(ones.data(), ones.size()), 0u);
    // An odd length, so the last byte goes through the pad-with-zero path. The pattern i * 31 + 7
    // makes every word different.
    Bytes big(300001, 0);
    for (size_t i = 0; i < big.size(); i++) big[i] = uint8_t(i * 31 + 7);
    // Folding after each addition keeps the sum below 0x1FFFF, so the reference itself can never
    // overflow.
    uint64_t sum = 0;  // reference: fold after every word
    for (size_t i = 0; i < big.size(); i += 2) {
        sum += uint32_t(big[i]) << 8 | (i + 1 < big.size() ? big[i + 1] : 0);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    // The complement taken over 16 bits is the expected checksum.
    EXPECT_EQ(internet_checksum(big.data(), big.size()), uint32_t(~sum & 0xFFFF));
}

// The known values fix the hash itself. The equalities after them show that letter case does not
// change it.
TEST(Checksum, TableHash) {
    // Values from an independent implementation of the same definition;
    // the lengths cover every tail size and more than one 12-byte block.
    struct { Bytes in; uint32_t want; } cases[] = {
        {B(""), 0xAD9A0439},
        {B("a"), 0xB5E2DD39},
        {B("abc"), 0xAB3F621E},
        {B("Hello, world"), 0x300D2382},
        {B("The quick brown fox"), 0x5F9F77DB},
        {B("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"), 0xD767E796},
        {{0xE9, 0xFF, 0x9A, 0xF7}, 0xAED67E59},
    };
    // On failure the message shows the input in hex, since some inputs are not printable.
    for (auto& c : cases) EXPECT_EQ(table_hash(c.in.data(), c.in.size()), c.want) << hex(c.in.data(), c.in.size());
    // Letters fold to upper case, ASCII and Latin-1 alike; 0xF7 does not fold.
    EXPECT_EQ(table_hash(P("abc"), 3), table_hash(P("ABC"), 3));
    EXPECT_EQ(table_hash(P("Hello, World, again"), 19), table_hash(P("HELLO, world, AGAIN"), 19));
    // Each byte of lo is paired with the byte at the same place in up, and both arrays must hash
    // the same.
    uint8_t lo[] = {0xE9, 0xFF, 0x9A, 0x9D}, up[] = {0xC9, 0x9F, 0x8A, 0x8D};
    EXPECT_EQ(table_hash(lo, 4), table_hash(up, 4));
    // These two bytes differ in the same bit that separates case, but this pair must not fold
    // together.
    uint8_t div[] = {0xF7}, mul[] = {0xD7};
    EXPECT_NE(table_hash(div, 1), table_hash(mul, 1));
}

// ---- the checksum native ---------------------------------------------------

TEST(ChecksumNative, SelectionRules) {
    // The digest table spells out which refinement wins. /key gives HMAC; the method word picks
    // MD5 or SHA-1, matched without regard to case and as a lit-word too; /secure on its own means
    // SHA-1. Any digest outranks /tcp and /hash.
    std::string text = "The quick brown fox jumps over the lazy dog";
    Value data = str(text);
    Value md5 = make_word(T_WORD, "md5"), md5_up = make_word(T_LIT_WORD, "MD5"),
          sha1 = make_word(T_LIT_WORD, "sha1"), key = str("key"), size = make_integer(1000);
    const std::string MD5 = "9e107d9d372bb6826bd81d3542a419d6", SHA1 = "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12",
                      HMAC_MD5 = "80070713463e7749b90c2dc24911e275",
                      HMAC_SHA1 = "de7c9b85b8b78aa6bc8a7a36f70a90701c9db4d9";
    struct { Sum sum; std::string want; } digests[] = {
        {{data, false, true}, SHA1},                               // /secure alone
        {{data, false, false, nullptr, &md5}, MD5},
        {{data, false, false, nullptr, &md5_up}, MD5},             // case-insensitive, lit-word
        {{data, false, false, nullptr, &sha1}, SHA1},
        {{data, false, true, nullptr, &md5}, MD5},                 // md5 wins over /secure
        {{data, true, true}, SHA1},                                // digest wins over /tcp
        {{data, false, false, &size, &sha1}, SHA1},                // and over /hash
        {{data, false, false, nullptr, nullptr, &key}, HMAC_SHA1},
        {{data, false, false, nullptr, &md5, &key}, HMAC_MD5},
        {{data, false, true, nullptr, &md5, &key}, HMAC_SHA1},     // /secure keeps SHA-1
        {{data, true, false, &size, nullptr, &key}, HMAC_SHA1},    // /key comes first
    };
    for (auto& d : digests) EXPECT_EQ(checksum_hex(d.sum), d.want);

    // For the selections that return a number rather than a digest.
    auto integer = [](const Sum& s) {
        Outcome o = checksum(s);
        EXPECT_EQ(o.error, "");
        EXPECT_EQ(o.value.type, T_INTEGER);
        return o.value.i;
    };
    // With no refinements the result is the crc24 of the bytes.
    EXPECT_EQ(integer({data}), int64_t(crc24(P(text), text.size())));
    EXPECT_EQ(integer({data, true}), int64_t(internet_checksum(P(text), text.size())));
    // /tcp outranks /hash, so the size is ignored here.
    EXPECT_EQ(integer({data, true, false, &size}), int64_t(internet_checksum(P(text), text.size())));
    // /hash reduces the table hash modulo the size: for example a size of 1000 keeps the last
    // three decimal digits of the hash.
    EXPECT_EQ(integer({data, false, false, &size}), int64_t(table_hash(P(text), text.size()) % 1000));
    // 2^40 is larger than any 32-bit hash, so the reduction leaves the hash whole. This only holds
    // because the size is not cut to 32 bits first.
    Value big = make_integer(int64_t(1) << 40);  // the reduction is unsigned and 64-bit wide
    EXPECT_EQ(integer({data, false, false, &big}), int64_t(table_hash(P(text), text.size())));
    // Every value mod 1 is 0, and the code expects sizes 0 and below to give 0 as well.
    for (int64_t s : {1, 0, -5}) {
        Value v = make_integer(s);
        EXPECT_EQ(integer({data, false, false, &v}), 0) << s;
    }
    // An empty string gives crc24 0 and, with /tcp, the complement of a zero sum, 0xFFFF.
    EXPECT_EQ(integer({str("")}), 0);
    EXPECT_EQ(integer({str(""), true}), 0xFFFF);
}

// The sum covers the bytes from the value's index to its tail, for every string-like type as well
// as binaries.
TEST(ChecksumNative, InputTypesAndIndex) {
    std::string text = "index matters";
    int64_t whole = crc24(P(text), text.size());
    // Each of these string types must give the same sum as plain text with the same bytes.
    for (uint8_t t : {T_STRING, T_FILE, T_URL, T_EMAIL, T_ISSUE, T_TAG}) {
        Outcome o = checksum({str(text, t)});
        EXPECT_EQ(o.error, "") << type_id_name(t);
        EXPECT_EQ(o.value.i, whole) << type_id_name(t);
    }
    EXPECT_EQ(checksum({bin(B(text))}).value.i, whole);
    // From the index to the tail, for strings and binaries alike.
    int64_t tail = crc24(P(text) + 6, text.size() - 6);
    EXPECT_EQ(checksum({at(str(text), 6)}).value.i, tail);
    EXPECT_EQ(checksum({at(bin(B(text)), 6)}).value.i, tail);
    // An index past the tail leaves no bytes, which gives the same 0 as an empty string.
    EXPECT_EQ(checksum({at(str(text), 99)}).value.i, 0);
    // The key is read from its index too.
    Value k1 = at(str("xxkey"), 2), k2 = str("key");
    EXPECT_EQ(checksum_hex({str(text), false, false, nullptr, nullptr, &k1}),
              checksum_hex({str(text), false, false, nullptr, nullptr, &k2}));
}

TEST(ChecksumNative, Errors) {
    // Each error string below names the native, the argument at fault and the type it expected,
    // except invalid-arg, which carries just the bad word.
    Value text = str("x"), bad_size = str("10"), num = make_integer(5), sha256 = make_word(T_WORD, "sha256"),
          blk = make_block(), ok_size = make_integer(10);
    // The last two cases show that the key is checked even when /hash is given too.
    struct { Sum sum; const char* error; } cases[] = {
        {{make_integer(5)}, "expect-arg checksum data any-string!"},
        {{make_block()}, "expect-arg checksum data any-string!"},
        {{text, false, false, &bad_size}, "expect-arg checksum size integer!"},
        {{text, false, false, nullptr, &num}, "expect-arg checksum word word!"},
        {{text, false, false, nullptr, &text}, "expect-arg checksum word word!"},
        {{text, false, false, nullptr, &sha256}, "invalid-arg sha256"},
        {{text, false, false, nullptr, nullptr, &num}, "expect-arg checksum key-value any-string!"},
        {{text, false, false, &ok_size, nullptr, &blk}, "expect-arg checksum key-value any-string!"},
    };
    for (auto& c : cases) EXPECT_EQ(checksum(c.sum).error, c.error);
}

TEST(Digest, PublishedVectors) {
    // MD5 is chosen by word. SHA-1 is chosen by word here, though /secure or /key alone would pick
    // it too.
    Value md5 = make_word(T_WORD, "md5"), sha1 = make_word(T_WORD, "sha1");
    struct { std::string data; const Value* method; std::string want; } vectors[] = {
        // RFC 1321
        {"", &md5, "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", &md5, "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", &md5, "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", &md5, "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", &md5, "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", &md5,
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890", &md5,
         "57edf4a22be3c955ac49da2e2107b67a"},
        // FIPS 180-1
        {"abc", &sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", &sha1,
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), &sha1, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    // Each vector is passed as a string with the method word and no other refinement.
    for (auto& v : vectors) EXPECT_EQ(checksum_hex({str(v.data), false, false, nullptr, v.method}), v.want);

    // RFC 2202: HMAC-MD5 and HMAC-SHA1, including keys longer than a block.
    struct { Bytes key; Bytes data; std::string md5, sha1; } hmacs[] = {
        {Bytes(16, 0x0b), B("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d", ""},
        {Bytes(20, 0x0b), B("Hi There"), "", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {B("Jefe"), B("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738",
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {Bytes(16, 0xaa), Bytes(50, 0xdd), "56be34521d144c88dbb8c733f0e8b3f6", ""},
        {Bytes(20, 0xaa), Bytes(50, 0xdd), "", "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
         "697eaf0aca3a3aea3a75164746ffaa79", "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {Bytes(80, 0xaa), B("Test Using Larger Than Block-Size Key - Hash Key First"),
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd", "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {Bytes(80, 0xaa), B("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "6f630fad67cda0ee1fb1f562db3aa53e", "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    // An empty expected digest means that algorithm is not checked for the entry.
    for (auto& h : hmacs) {
        Value key = bin(h.key);
        if (!h.md5.empty()) {
            // HMAC-MD5 needs both the md5 method and the key.
            EXPECT_EQ(checksum_hex({bin(h.data), false, false, nullptr, &md5, &key}), h.md5);
        }
        if (!h.sha1.empty()) {
            // With no method word, /key alone gives HMAC-SHA1.
            EXPECT_EQ(checksum_hex({bin(h.data), false, false, nullptr, nullptr, &key}), h.sha1);
        }
    }
}

// Checks digests against md5sum, sha1sum and openssl on random data. The lengths 55, 56 and 64 sit
// at the point where MD5 and SHA-1 padding spills into an extra 64-byte block.
TEST(Digest, AgreesWithSystemTools) {
    std::mt19937 rng(11);
    Value md5 = make_word(T_WORD, "md5");
    for (size_t n : {0, 1, 55, 56, 64, 1000, 70000}) {
        Bytes data = random_bytes(rng, n);
        std::string path = temp_file(data);
        // md5sum and sha1sum print the digest first, followed by a space and the path.
        auto first_word = [](const std::string& s) { return s.substr(0, s.find(' ')); };
        // openssl prints the digest last, so trailing newlines and spaces are removed before the
        // last word is taken.
        auto last_word = [](std::string s) {
            while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
            return s.substr(s.rfind(' ') + 1);
        };
        EXPECT_EQ(checksum_hex({bin(data), false, false, nullptr, &md5}), first_word(run("md5sum " + path)));
        // /tcp together with /secure still gives SHA-1, since a digest outranks /tcp.
        EXPECT_EQ(checksum_hex({bin(data), true, true}), first_word(run("sha1sum " + path)));
        // The third key is longer than a 64-byte block, which sends it down the path where the key
        // is hashed first.
        for (std::string k : {std::string("k"), std::string("secret key"), std::string(100, 'q') + "longer than a block"}) {
            Value key = str(k);
            EXPECT_EQ(checksum_hex({bin(data), false, false, nullptr, nullptr, &key}),
                      last_word(run("openssl dgst -sha1 -hmac '" + k + "' " + path)))
                << n << " " << k;
            EXPECT_EQ(checksum_hex({bin(data), false, false, nullptr, &md5, &key}),
                      last_word(run("openssl dgst -md5 -hmac '" + k + "' " + path)))
                << n << " " << k;
        }
        // Removes the temporary file made for this length.
        unlink(path.c_str());
    }
}

// ---- base encodings ---------------------------------------------------------

namespace {
// enbase and debase share one layout: the value, the /base flag and the base. A null base leaves
// both base slots none.
Outcome base_call(const char* name, Value v, const Value* base = nullptr) {
    Value a[3] = {v, make_none(), make_none()};
    if (base) a[1] = make_logic(true), a[2] = *base;
    return call(name, a, 3);
}
}  // namespace

// The cases show the base rules. Only integers 2 and 16 select those bases; any other number, and
// a decimal, mean 64. A string is read from its index and a binary from its head. An integer or a
// file yields an empty string.
TEST(Base, Enbase) {
    Value b2 = make_integer(2), b16 = make_integer(16), b64 = make_integer(64), b8 = make_integer(8),
          d16 = make_decimal(16.0), wide16 = make_integer((int64_t(1) << 32) + 16);
    struct { Value in; const Value* base; std::string want; } cases[] = {
        {str("Ma"), nullptr, "TWE="},
        {str("M"), nullptr, "TQ=="},
        {str("Man"), &b64, "TWFu"},
        {str(""), nullptr, ""},
        {str("foobar"), nullptr, "Zm9vYmFy"},  // RFC 4648
        {str("fooba"), nullptr, "Zm9vYmE="},
        {str("foob"), nullptr, "Zm9vYg=="},
        {bin({0xA5}), &b2, "10100101"},
        {bin({0xA5}), &b16, "A5"},
        {bin({0x00, 0xFF, 0x3C}), &b16, "00FF3C"},
        {bin({0xFB, 0xFF}), nullptr, "+/8="},
        {str("Ma"), &b8, "TWE="},       // other numbers mean 64
        {bin({0xA5}), &d16, "pQ=="},    // a decimal is not an integer: 64
        {bin({0xA5}), &wide16, "pQ=="}, // no truncation of the number
        {at(str("xxMa"), 2), nullptr, "TWE="},       // a string from its index
        {at(bin(B("Ma")), 1), nullptr, "TWE="},      // a binary from its head
        {make_integer(5), nullptr, ""},
        {str("Ma", T_FILE), nullptr, ""},
    };
    for (auto& c : cases) {
        Outcome o = base_call("enbase", c.in, c.base);
        EXPECT_EQ(o.value.type, T_STRING);
        EXPECT_EQ(bytes_of(o.value), c.want) << c.want;
    }
    // All 256 byte values in base 64: the first and last eight chars pin down the alphabet at both
    // ends, including '+', '/' and the padding.
    uint8_t all[256];
    for (int i = 0; i < 256; i++) all[i] = uint8_t(i);
    std::string b64all = enbase_text(all, 256, 64);
    EXPECT_EQ(b64all.substr(0, 8), "AAECAwQF");
    EXPECT_EQ(b64all.substr(b64all.size() - 8), "/P3+/w==");
}

// Base-64 decoding skips chars outside the alphabet, needs no padding and drops a final group that
// is shorter than one byte. In base 16, pairs are taken as they come: a non-digit counts as 0 and
// an odd last digit is dropped. A binary value decodes to nothing.
TEST(Base, Debase) {
    Value b2 = make_integer(2), b16 = make_integer(16);
    struct { Value in; const Value* base; Bytes want; } cases[] = {
        {str("TWE="), nullptr, B("Ma")},
        {str("T W\nE\r\n="), nullptr, B("Ma")},  // anything outside the alphabet is skipped
        {str("TQ"), nullptr, B("M")},
        {str("TWFu===="), nullptr, B("Man")},
        {str("+/8="), nullptr, {0xFB, 0xFF}},
        {str("T"), nullptr, {}},                  // 6 bits: no byte
        {str("0A 0B"), &b16, {0x0A, 0x00}},       // space-0 pairs as 0x00, last B dropped
        {str("fFa0"), &b16, {0xFF, 0xA0}},
        {str("zz1g"), &b16, {0x00, 0x10}},        // non-digits count as 0
        {str("10100101"), &b2, {0xA5}},
        {str("1010 0101x111"), &b2, {0xA5}},      // others skipped, leftover bits dropped
        {at(str("..TWE="), 2), nullptr, B("Ma")},
        {bin(B("TWE=")), nullptr, {}},            // only strings decode
        {make_integer(1), &b16, {}},
    };
    for (auto& c : cases) {
        Outcome o = base_call("debase", c.in, c.base);
        EXPECT_EQ(o.value.type, T_BINARY);
        std::string got = bytes_of(o.value);
        EXPECT_EQ(Bytes(got.begin(), got.end()), c.want);
    }
}

// Each encoding must be exactly enbase_length chars and decode back to the input, for every length
// from 0 to 79.
TEST(Base, RoundTrips) {
    std::mt19937 rng(3);
    for (int base : {2, 16, 64}) {
        for (size_t n = 0; n < 80; n++) {
            Bytes d = random_bytes(rng, n);
            std::string text = enbase_text(d.data(), n, base);
            EXPECT_EQ(text.size(), enbase_length(n, base));
            std::string back = debase_bytes(text.data(), text.size(), base);
            EXPECT_EQ(Bytes(back.begin(), back.end()), d) << base << " " << n;
        }
    }
}

// A valid %XX escape decodes, with hex digits of either case. A '%' followed by anything else is
// kept as it is, '+' stays '+', and a %00 escape yields a real zero byte. "%%41" keeps the first
// '%', because "%4" follows it and '4' is a digit but '%' is not, and then decodes %41.
TEST(Base, Dehex) {
    struct { Value in; std::string want; } cases[] = {
        {str("a%20b%2"), "a b%2"},
        {str("%41%4a%4A"), "AJJ"},
        {str("%zz%4"), "%zz%4"},
        {str("100%"), "100%"},
        {str("a+b%2B"), "a+b+"},
        {str("%%41"), "%A"},
        {str("%00x"), std::string("\0x", 2)},
        {at(str("%41%42"), 3), "B"},
    };
    // The result is always a new string here.
    for (auto& c : cases) {
        Outcome o = base_call("dehex", c.in);
        EXPECT_EQ(o.value.type, T_STRING);
        EXPECT_EQ(bytes_of(o.value), c.want);
    }
    // A file value is handed back as the same series, not copied or decoded.
    Value f = str("a%20b", T_FILE);
    Outcome o = base_call("dehex", f);
    EXPECT_EQ(o.value.type, T_FILE);  // other types come back unchanged
    EXPECT_EQ(o.value.ser.s, f.ser.s);
}

// ---- compress / decompress --------------------------------------------------

namespace {
// Ignores any error and returns only the result slot.
Value compress_value(Value v) {
    Value a[1] = {v};
    return call("compress", a, 1).value;
}
// Also returns only the result: a rejected stream shows up as none in the tests below.
Value decompress_value(Value v) {
    Value a[1] = {v};
    return call("decompress", a, 1).value;
}
}  // namespace

// The output must equal zlib's compress2 at level 6, byte for byte, followed by four more bytes
// holding the input length least significant byte first. The decompressed result must be a string
// with a zero byte at its tail.
TEST(Compress, IsZlibLevelSixWithLengthTrailer) {
    std::mt19937 rng(5);
    for (size_t n : {0, 1, 100, 5000, 200000}) {
        // Inputs over 1000 bytes use the word salad, so those streams get matches and dynamic
        // blocks.
        Bytes data = n > 1000 ? text_bytes(rng, n) : random_bytes(rng, n);
        Value c = compress_value(bin(data));
        ASSERT_EQ(c.type, T_BINARY);
        std::string got = bytes_of(c);
        uLongf zn = compressBound(uLong(n));
        Bytes z(zn);
        ASSERT_EQ(compress2(z.data(), &zn, data.data(), uLong(n), 6), Z_OK);
        z.resize(zn);
        ASSERT_EQ(got.size(), z.size() + 4);
        EXPECT_EQ(got.substr(0, z.size()), std::string(z.begin(), z.end())) << n;
        EXPECT_EQ(uint8_t(got[0]), 0x78);
        // Byte i of the trailer is n >> (8 * i): for example 5000 gives 0x88 0x13 0x00 0x00.
        for (int i = 0; i < 4; i++) EXPECT_EQ(uint8_t(got[z.size() + i]), uint8_t(n >> (8 * i)));

        Value d = decompress_value(c);
        // The result comes back as a string even though a binary went in.
        ASSERT_EQ(d.type, T_STRING);  // even when the data was a binary
        EXPECT_EQ(bytes_of(d), std::string(data.begin(), data.end()));
        // The byte at the tail is read directly, so the zero terminator must be inside the
        // allocation.
        EXPECT_EQ(d.ser.s->bytes[d.ser.s->tail], 0);  // text stays terminated
    }
}

// compress reads a string from its index but a binary from its head, and decompress always reads
// from the head. A plain string or an integer passes through unchanged.
TEST(Compress, IndexesAndOtherTypes) {
    std::string whole = "0123456789 text to pack";
    EXPECT_EQ(bytes_of(decompress_value(compress_value(at(str(whole), 11)))), whole.substr(11));
    EXPECT_EQ(bytes_of(decompress_value(compress_value(at(bin(B(whole)), 11)))), whole);  // binary: from the head
    Value c = compress_value(str(whole));
    EXPECT_EQ(bytes_of(decompress_value(at(c, 5))), whole);  // decompress reads from the head
    Value i = make_integer(9), s = str("not compressed");
    EXPECT_EQ(compress_value(i).i, 9);
    Value back = decompress_value(s);
    EXPECT_EQ(back.type, T_STRING);
    // Passing through means the same series, not a copy.
    EXPECT_EQ(back.ser.s, s.ser.s);
    EXPECT_EQ(compress_value(str("x", T_FILE)).type, T_FILE);
}

// The length trailer and the Adler-32 are not needed and are not checked. Any cut inside the
// DEFLATE data, or a header for another window size, gives none.
TEST(Compress, DecompressRejects) {
    std::string text = "some text, some text, some more text";
    std::string c = bytes_of(compress_value(str(text)));
    // zlen leaves out the 4-byte length trailer. A further 4 bytes back is where the Adler-32
    // starts.
    size_t zlen = c.size() - 4;
    auto dec = [](const std::string& b) { return decompress_value(bin(B(b))); };

    EXPECT_EQ(bytes_of(dec(c.substr(0, zlen))), text);      // no trailer needed
    EXPECT_EQ(bytes_of(dec(c.substr(0, zlen - 4))), text);  // nor the Adler-32
    std::string bad_adler = c;
    // Damages the last Adler-32 byte. The text must still come back, since the checksum is not
    // verified.
    bad_adler[zlen - 1] ^= 0x55;
    EXPECT_EQ(bytes_of(dec(bad_adler)), text);
    // Every cut up to zlen - 5 ends before the last DEFLATE byte, so each must fail.
    for (size_t cut = 0; cut < zlen - 4; cut++)  // cut inside the DEFLATE data
        EXPECT_EQ(dec(c.substr(0, cut)).type, T_NONE) << cut;
    std::string other_window = c;
    // Changes only the window-size field of the zlib header.
    other_window[0] = 0x58;  // a 4 KB window: not accepted
    EXPECT_EQ(dec(other_window).type, T_NONE);
    EXPECT_EQ(dec("x").type, T_NONE);

    // Even empty text compresses to a stream with a trailer, whose length field is four zero
    // bytes.
    Value empty = compress_value(str(""));
    std::string e = bytes_of(empty);
    EXPECT_EQ(e.substr(e.size() - 4), std::string(4, '\0'));
    Value d = decompress_value(empty);
    EXPECT_EQ(d.type, T_STRING);
    EXPECT_EQ(series_len(d), 0);
}

// ---- the DEFLATE decoder ----------------------------------------------------

namespace {

// The decoders are compared only on accept or reject, not on why they rejected.
enum Verdict { OK, FAILS };

// zlib's raw inflate as the reference verdict; out receives its output.
Verdict zlib_inflate(const Bytes& in, std::string& out) {
    // Negative windowBits tell zlib there is no header or checksum, so it takes the same raw
    // blocks as inflate_raw.
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    Verdict v = FAILS;
    out.clear();
    // Output is drained in 64 KB chunks until the stream ends, an error occurs, input runs out, or
    // 64 MB is passed. That cap matches the limit given to our decoder.
    for (;;) {
        uint8_t buf[65536];
        z.next_out = buf;
        z.avail_out = sizeof buf;
        int rc = inflate(&z, Z_NO_FLUSH);
        out.append(reinterpret_cast<char*>(buf), sizeof buf - z.avail_out);
        if (rc == Z_STREAM_END) {
            v = OK;
            break;
        }
        // Z_BUF_ERROR only means no progress was possible this round, so it does not end the loop.
        // The two checks after it decide.
        if (rc != Z_OK && rc != Z_BUF_ERROR) break;
        // Output space was left over, so inflate stopped for want of input. That is a truncated
        // stream, and the verdict stays FAILS.
        if (z.avail_in == 0 && z.avail_out != 0) break;  // ran out of input
        if (out.size() > (64u << 20)) break;
    }
    inflateEnd(&z);
    return v;
}

// Decodes with a 64 MB output limit. The output is kept only on success, so a rejected stream
// always leaves out empty. used, when given, receives the number of input bytes the decoder took.
Verdict ours(const Bytes& in, std::string& out, size_t* used = nullptr) {
    InflateOutput o;
    InflateStatus st = inflate_raw(in.data(), in.size(), &o, 64u << 20, 1024, used);
    out.assign(reinterpret_cast<char*>(o.data), st == INFLATE_OK ? o.len : 0);
    return st == INFLATE_OK ? OK : FAILS;
}

// Both decoders must agree on the verdict and, for a valid stream, the output.
::testing::AssertionResult agrees(const Bytes& in) {
    std::string want, got;
    Verdict z = zlib_inflate(in, want), o = ours(in, got);
    if (z != o)
        return ::testing::AssertionFailure() << "zlib says " << (z == OK ? "ok" : "bad") << ", ours says "
                                             << (o == OK ? "ok" : "bad") << " for " << hex(in.data(), std::min<size_t>(in.size(), 64));
    if (z == OK && want != got) return ::testing::AssertionFailure() << "outputs differ";
    return ::testing::AssertionSuccess();
}

// Raw DEFLATE at the given level, strategy and memory level. The buffer is deflateBound plus
// slack, so a single Z_FINISH must finish the stream.
Bytes raw_deflate(const Bytes& data, int level, int strategy = Z_DEFAULT_STRATEGY, int mem = 8) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, mem, strategy);
    Bytes out(deflateBound(&z, uLong(data.size())) + 16);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Several flushes and level changes in one stream: stored, fixed and dynamic
// blocks side by side, with empty stored blocks from the sync flushes.
Bytes mixed_deflate(const Bytes& data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(data.size() * 2 + 4096);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    size_t step = data.size() / 6 + 1, at = 0;
    int flushes[] = {Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_BLOCK, Z_PARTIAL_FLUSH, Z_NO_FLUSH, Z_SYNC_FLUSH};
    int levels[] = {0, 1, 9, 0, 4, 6};
    for (int i = 0; i < 6; i++) {
        deflateParams(&z, levels[i], i == 2 ? Z_HUFFMAN_ONLY : Z_DEFAULT_STRATEGY);
        // With small inputs the last pieces can be empty; at never passes the size.
        size_t k = std::min(step, data.size() - at);
        z.next_in = const_cast<Bytef*>(data.data() + at);
        z.avail_in = uInt(k);
        deflate(&z, flushes[i]);
        at += k;
    }
    z.next_in = const_cast<Bytef*>(data.data() + at);
    z.avail_in = uInt(data.size() - at);
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Writes DEFLATE bits: fields least significant bit first, Huffman codes
// most significant bit first.
struct BitWriter {
    Bytes bytes;
    int used = 8;
    // Sets bit number used of the current byte. The byte was pushed as zero, so unset bits stay
    // zero.
    void bit(unsigned b) {
        if (used == 8) bytes.push_back(0), used = 0;
        bytes.back() |= uint8_t((b & 1) << used++);
    }
    // Least significant bit first, as DEFLATE's header fields and extra bits need.
    void field(uint32_t v, int n) {
        for (int i = 0; i < n; i++) bit(v >> i);
    }
    // Most significant bit first, the order in which DEFLATE sends Huffman codes.
    void code(uint32_t c, int n) {
        for (int i = n - 1; i >= 0; i--) bit(c >> i);
    }
    // The rest of the current byte stays zero bits, and the next bit starts a new byte.
    void align() { used = 8; }
    // Stored-block lengths and data must start on a byte boundary, hence the align first.
    void byte(uint8_t b) { align(), bytes.push_back(b); }
};

// Canonical codes from code lengths.
std::vector<uint32_t> canonical(const std::vector<int>& lens) {
    int count[16] = {}, next[16] = {};
    for (int l : lens) count[l]++;
    // Symbols without a code must not push the first codes of length 1 upward.
    count[0] = 0;
    for (int l = 1, c = 0; l < 16; l++) next[l] = c = (c + count[l - 1]) << 1;
    std::vector<uint32_t> codes(lens.size());
    for (size_t s = 0; s < lens.size(); s++)
        if (lens[s]) codes[s] = uint32_t(next[lens[s]]++);
    return codes;
}

struct Code {
    // One length per symbol, with 0 for symbols that have no code.
    std::vector<int> lens;
    std::vector<uint32_t> codes;
    explicit Code(std::vector<int> l) : lens(std::move(l)), codes(canonical(lens)) {}
    // Writes the symbol's code most significant bit first. A symbol of length 0 writes nothing.
    void put(BitWriter& w, int sym) const { w.code(codes[size_t(sym)], lens[size_t(sym)]); }
};

// The fixed literal/length code: symbols 0 to 143 have 8 bits, 144 to 255 have 9, 256 to 279 have
// 7 and 280 to 287 have 8.
Code fixed_lit() {
    std::vector<int> l(288);
    for (int s = 0; s < 288; s++) l[size_t(s)] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    return Code(l);
}
// All 32 distance symbols get five bits, including 30 and 31, so the tests can write those two
// even though a valid stream never uses them.
Code fixed_dist() { return Code(std::vector<int>(32, 5)); }

// The length for symbol 257 + i starts at LBASE[i], and LEXTRA[i] extra bits are added to it.
// DBASE and DEXTRA do the same for distance symbols.
const int LBASE[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const int LEXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int DBASE[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const int DEXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Precondition: len is 3 to 258 and d is 1 to 32768. For example len 258 stops at index 28, symbol
// 285, with no extra bits. Distance 32768 stops at index 29, with 32768 - 24577 = 8191 sent in 13
// extra bits.
void match(BitWriter& w, const Code& lit, const Code& dist, int len, int d) {
    int ls = 28;
    while (LBASE[ls] > len) ls--;
    lit.put(w, 257 + ls);
    w.field(uint32_t(len - LBASE[ls]), LEXTRA[ls]);
    int ds = 29;
    while (DBASE[ds] > d) ds--;
    dist.put(w, ds);
    w.field(uint32_t(d - DBASE[ds]), DEXTRA[ds]);
}

// A dynamic block header. The code-length code gives 0..15 four-bit codes
// unless cl_lens says otherwise; `seq` is the code-length symbol sequence,
// each with its extra-bit value.
struct ClSym {
    // sym is the code-length symbol. extra is the value of its extra bits, used only by 16, 17 and
    // 18.
    int sym, extra;
};
// Writes BFINAL, block type 2, then HLIT as nlit - 257 and HDIST as ndist - 1. HCLEN is always 15,
// so all 19 three-bit code-length lengths follow in the permuted order. cl_lens needs 19 entries,
// and seq must use only symbols that have a length in cl_lens.
void dynamic_header(BitWriter& w, bool final, int nlit, int ndist, const std::vector<int>& cl_lens,
                    const std::vector<ClSym>& seq) {
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    w.field(final, 1);
    w.field(2, 2);
    w.field(uint32_t(nlit - 257), 5);
    w.field(uint32_t(ndist - 1), 5);
    w.field(15, 4);  // all 19 code-length code lengths
    for (int i = 0; i < 19; i++) w.field(uint32_t(cl_lens[size_t(order[i])]), 3);
    Code cl(cl_lens);
    for (auto& s : seq) {
        cl.put(w, s.sym);
        // Symbol 16 repeats the previous length 3 + extra times. Symbol 17 writes 3 + extra zeros
        // and symbol 18 writes 11 + extra zeros, hence the 2, 3 and 7 bits.
        if (s.sym == 16) w.field(uint32_t(s.extra), 2);
        if (s.sym == 17) w.field(uint32_t(s.extra), 3);
        if (s.sym == 18) w.field(uint32_t(s.extra), 7);
    }
}
// Code-length code: 0..15 of length 4 (complete), repeats absent.
std::vector<int> plain_cl() {
    std::vector<int> l(19, 0);
    for (int s = 0; s < 16; s++) l[size_t(s)] = 4;
    return l;
}
// Code-length code with the repeat symbols: 0, 1, 2, 16, 17, 18 of three
// bits (6/8 of the space) and 3..6 of four bits (the last quarter).
std::vector<int> repeat_cl() {
    std::vector<int> l(19, 0);
    for (int s : {0, 1, 2, 16, 17, 18}) l[size_t(s)] = 3;
    for (int s : {3, 4, 5, 6}) l[size_t(s)] = 4;
    return l;
}
// The sequence writing lens with the plain code-length code.
std::vector<ClSym> plain_seq(const std::vector<int>& lens) {
    std::vector<ClSym> seq;
    for (int l : lens) seq.push_back({l, 0});
    return seq;
}

struct Case {
    // Label printed when an expectation fails. More than one case can share a label.
    const char* name;
    Bytes stream;
    Verdict want;
    // Expected output, compared only when the verdict is OK.
    std::string output;
};

// Each block opens with BFINAL and then the block type (0 stored, 1 fixed, 2 dynamic), written as
// fields.
std::vector<Case> handmade_cases() {
    std::vector<Case> cases;
    Code fl = fixed_lit(), fd = fixed_dist();
    {
        // The match copies from one byte back 258 times, so the output is 259 'a's.
        BitWriter w;  // 'a' then the longest match at distance 1
        w.field(1, 1), w.field(1, 2);
        fl.put(w, 'a');
        match(w, fl, fd, 258, 1);
        fl.put(w, 256);
        cases.push_back({"fixed run", w.bytes, OK, std::string(259, 'a')});
    }
    // The stored block holds prefix bytes. With 32768 bytes, distance 32768 reaches the very first
    // byte. With 32767 it reaches one byte before the output began.
    for (int prefix : {32768, 32767}) {
        // A stored block, then a match at distance 32768: the farthest
        // there is, and one byte too far after a shorter block.
        BitWriter w;
        std::string pre;
        for (int i = 0; i < prefix; i++) pre += char('A' + i % 23);
        // A stored block: not final, type 0, then padding to the byte boundary.
        w.field(0, 1), w.field(0, 2), w.align();
        // LEN least significant byte first, then NLEN, its one's complement, in the same order.
        w.byte(uint8_t(prefix)), w.byte(uint8_t(prefix >> 8)), w.byte(uint8_t(~prefix)), w.byte(uint8_t(~prefix >> 8));
        for (char c : pre) w.byte(uint8_t(c));
        w.field(1, 1), w.field(1, 2);
        match(w, fl, fd, 258, 32768);
        fl.put(w, 256);
        if (prefix == 32768)
            cases.push_back({"farthest distance", w.bytes, OK, pre + pre.substr(0, 258)});
        else
            cases.push_back({"distance past the start after a stored block", w.bytes, FAILS, ""});
    }
    {
        // Distance 2 with only one byte of output so far points before the start.
        BitWriter w;  // distance 2 with one byte of output
        w.field(1, 1), w.field(1, 2);
        fl.put(w, 'a');
        match(w, fl, fd, 3, 2);
        fl.put(w, 256);
        cases.push_back({"distance past the start", w.bytes, FAILS, ""});
    }
    {
        BitWriter w;
        // Type 3 is reserved, so the block is rejected as soon as its header is read.
        w.field(1, 1), w.field(3, 2);
        cases.push_back({"block type 3", w.bytes, FAILS, ""});
    }
    {
        BitWriter w;
        w.field(1, 1), w.field(0, 2), w.align();
        // LEN is 3, but the two bytes written for NLEN are not the complement of 3.
        w.byte(3), w.byte(0), w.byte(0xFC), w.byte(0xFE);  // complement off by one
        w.byte('a'), w.byte('b'), w.byte('c');
        cases.push_back({"stored length mismatch", w.bytes, FAILS, ""});
    }
    {
        BitWriter w;
        w.field(1, 1), w.field(0, 2), w.align();
        // LEN 5 with a correct NLEN, but only three data bytes follow.
        w.byte(5), w.byte(0), w.byte(0xFA), w.byte(0xFF);
        w.byte('a'), w.byte('b'), w.byte('c');
        cases.push_back({"stored block cut short", w.bytes, FAILS, ""});
    }
    {
        BitWriter w;  // empty stored block, then a final empty fixed block
        // A stored block of length 0 is legal; decoding must go on to the fixed block after it.
        w.field(0, 1), w.field(0, 2), w.align();
        w.byte(0), w.byte(0), w.byte(0xFF), w.byte(0xFF);
        w.field(1, 1), w.field(1, 2);
        fl.put(w, 'z');
        fl.put(w, 256);
        cases.push_back({"empty stored block", w.bytes, OK, "z"});
    }
    // Both symbols have codes in the fixed code but are not valid lengths, so each stream must be
    // rejected.
    for (int sym : {286, 287}) {
        BitWriter w;
        w.field(1, 1), w.field(1, 2);
        fl.put(w, sym);
        fl.put(w, 256);
        cases.push_back({"fixed literal/length 286, 287", w.bytes, FAILS, ""});
    }
    // Distance symbols 30 and 31 are not valid, even though the fixed code gives them five bits.
    for (int sym : {30, 31}) {
        BitWriter w;
        w.field(1, 1), w.field(1, 2);
        fl.put(w, 'a');
        fl.put(w, 257);
        fd.put(w, sym);
        fl.put(w, 256);
        cases.push_back({"fixed distance 30, 31", w.bytes, FAILS, ""});
    }
    {
        BitWriter w;  // non-final block and nothing after it
        // BFINAL is 0, so the decoder needs another block that is not there.
        w.field(0, 1), w.field(1, 2);
        fl.put(w, 'a');
        fl.put(w, 256);
        cases.push_back({"no final block", w.bytes, FAILS, ""});
    }
    // Zero bytes cannot even hold a block header.
    cases.push_back({"empty input", {}, FAILS, ""});

    // Dynamic blocks. lit: 'a' 1 bit, 256 and 257 2 bits; dist as given.
    auto lit_lens = [](std::initializer_list<std::pair<int, int>> set, int nlit = 258) {
        std::vector<int> l(size_t(nlit), 0);
        for (auto [s, n] : set) l[size_t(s)] = n;
        return l;
    };
    // Literal and distance lengths are written as one run, so they are joined before the header is
    // written.
    auto concat = [](std::vector<int> a, const std::vector<int>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    {
        // Single one-bit distance code: incomplete but allowed.
        std::vector<int> L = lit_lens({{'a', 1}, {256, 2}, {257, 2}}), D = {1};
        BitWriter w;
        dynamic_header(w, true, 258, 1, plain_cl(), plain_seq(concat(L, D)));
        Code lc(L), dc(D);
        lc.put(w, 'a');
        lc.put(w, 257);  // length 3
        dc.put(w, 0);    // distance 1
        lc.put(w, 256);
        cases.push_back({"single distance code", w.bytes, OK, "aaaa"});
    }
    {
        // No distance codes at all: fine while no match is used.
        std::vector<int> L = lit_lens({{'a', 1}, {256, 2}, {257, 2}}), D = {0};
        BitWriter ok, bad;
        dynamic_header(ok, true, 258, 1, plain_cl(), plain_seq(concat(L, D)));
        // The copy includes the header bits and the partly filled last byte, so both streams share
        // an identical header.
        bad = ok;
        Code lc(L);
        lc.put(ok, 'a');
        lc.put(ok, 256);
        cases.push_back({"no distance codes", ok.bytes, OK, "a"});
        lc.put(bad, 'a');
        lc.put(bad, 257);
        // A distance bit for a code that has no symbols, so decoding must fail there.
        bad.field(0, 1);
        lc.put(bad, 256);
        cases.push_back({"match without distance codes", bad.bytes, FAILS, ""});
    }
    {
        // Only the end-of-block code, one bit long.
        std::vector<int> L = lit_lens({{256, 1}}, 257), D = {0};
        BitWriter w;
        dynamic_header(w, true, 257, 1, plain_cl(), plain_seq(concat(L, D)));
        Code(L).put(w, 256);
        cases.push_back({"end-of-block only", w.bytes, OK, ""});
    }
    {
        // Repeat codes: 16 copies the previous length, 17 and 18 write
        // zeros. a..f, 256 and 257 get 3 bits each (8 codes of 3 bits).
        std::vector<int> L(258, 0);
        for (int s = 'a'; s <= 'f'; s++) L[size_t(s)] = 3;
        L[256] = 3;
        L[257] = 3;
        std::vector<int> D = {1};
        std::vector<ClSym> seq = {{18, 97 - 11},   // 0..96 zero
                                  {3, 0},          // 'a'
                                  {16, 5 - 3},     // 'b'..'f'
                                  {18, 138 - 11},  // 103..240 zero
                                  {17, 10 - 3},    // 241..250 zero
                                  {17, 5 - 3},     // 251..255 zero
                                  {3, 0},          // 256
                                  {3, 0},          // 257
                                  {1, 0}};         // distance 0
        BitWriter w;
        dynamic_header(w, true, 258, 1, repeat_cl(), seq);
        Code lc(L), dc(D);
        // The match repeats the 'c' three times, so "fac" becomes "facccc".
        for (int s : {'f', 'a', 'c'}) lc.put(w, s);
        lc.put(w, 257);
        dc.put(w, 0);
        lc.put(w, 256);
        cases.push_back({"repeat codes", w.bytes, OK, "facccc"});

        BitWriter first;  // 16 with no previous length, otherwise the same
        std::vector<ClSym> bad_seq = seq;
        // 94 zeros plus the three from a leading 16 would keep the same layout. The 16 comes
        // first, though, with no length to repeat.
        bad_seq[0] = {18, 94 - 11};
        bad_seq.insert(bad_seq.begin(), {16, 0});
        dynamic_header(first, true, 258, 1, repeat_cl(), bad_seq);
        for (int s : {'f', 'a', 'c'}) lc.put(first, s);
        lc.put(first, 256);
        cases.push_back({"repeat with nothing before", first.bytes, FAILS, ""});
        BitWriter over;  // the repeats run past nlit + ndist
        // The three runs give 138 + 138 + 11 = 287 lengths, more than the 259 the header declared.
        dynamic_header(over, true, 258, 1, repeat_cl(), {{18, 127}, {18, 127}, {18, 0}});
        cases.push_back({"repeat past the end", over.bytes, FAILS, ""});
    }
    {
        // nlit 259 leaves room for 258. The three codes fill the space, but 256 has none, so the
        // block can never end.
        std::vector<int> L = lit_lens({{'a', 1}, {257, 2}, {258, 2}}, 259), D = {1};  // no code for 256
        BitWriter w;
        dynamic_header(w, true, 259, 1, plain_cl(), plain_seq(concat(L, D)));
        Code(L).put(w, 'a');
        cases.push_back({"missing end-of-block", w.bytes, FAILS, ""});
    }
    {
        // Three 1-bit codes need one and a half times the code space.
        std::vector<int> L = lit_lens({{'a', 1}, {'b', 1}, {256, 1}}), D = {1};
        BitWriter w;
        dynamic_header(w, true, 258, 1, plain_cl(), plain_seq(concat(L, D)));
        cases.push_back({"over-subscribed literal code", w.bytes, FAILS, ""});
    }
    {
        // Two 2-bit codes cover only half the space. Incomplete is rejected when there is more
        // than one code.
        std::vector<int> L = lit_lens({{'a', 2}, {256, 2}}), D = {1};  // half the code space
        BitWriter w;
        dynamic_header(w, true, 258, 1, plain_cl(), plain_seq(concat(L, D)));
        Code lc(L);
        lc.put(w, 'a');
        lc.put(w, 256);
        cases.push_back({"incomplete literal code", w.bytes, FAILS, ""});
    }
    {
        // The literal code is complete, but two 2-bit distance codes fill only half their space.
        std::vector<int> L = lit_lens({{'a', 1}, {256, 1}}), D = {2, 2};  // two of four distance codes
        BitWriter w;
        dynamic_header(w, true, 258, 2, plain_cl(), plain_seq(concat(L, D)));
        Code lc(L);
        lc.put(w, 'a');
        lc.put(w, 256);
        cases.push_back({"incomplete distance code", w.bytes, FAILS, ""});
    }
    {
        // Three 1-bit code-length codes over-subscribe the space. A single 1-bit code leaves it
        // incomplete. All zeros leave no code at all. Each header ends with an empty sequence,
        // since decoding must stop before reading lengths.
        std::vector<int> cl(19, 0);
        cl[0] = cl[1] = cl[2] = 1;
        BitWriter w;
        dynamic_header(w, true, 258, 1, cl, {});
        cases.push_back({"over-subscribed code-length code", w.bytes, FAILS, ""});
        std::vector<int> one(19, 0);
        one[1] = 1;
        BitWriter v;
        dynamic_header(v, true, 258, 1, one, {});
        cases.push_back({"incomplete code-length code", v.bytes, FAILS, ""});
        BitWriter z;
        dynamic_header(z, true, 258, 1, std::vector<int>(19, 0), {});
        cases.push_back({"empty code-length code", z.bytes, FAILS, ""});
    }
    {
        // HLIT 30 declares 287 literal/length lengths, above the allowed 286, even though the code
        // itself is valid.
        BitWriter w;  // HLIT 30: 287 literal/length codes
        std::vector<int> L(287, 0), D = {1};
        L['a'] = 1, L[256] = 1;
        dynamic_header(w, true, 287, 1, plain_cl(), plain_seq(concat(L, D)));
        Code(L).put(w, 'a');
        Code(L).put(w, 256);
        cases.push_back({"287 literal/length codes", w.bytes, FAILS, ""});
        // HDIST 31 declares 32 distance lengths, above the allowed 30. The thirty-two 5-bit codes
        // would fill the space exactly.
        BitWriter v;  // HDIST 31: 32 distance codes
        std::vector<int> L2 = lit_lens({{'a', 1}, {256, 1}}), D2(32, 5);
        dynamic_header(v, true, 258, 32, plain_cl(), plain_seq(concat(L2, D2)));
        Code(L2).put(v, 'a');
        Code(L2).put(v, 256);
        cases.push_back({"32 distance codes", v.bytes, FAILS, ""});
    }
    {
        // Fifteen-bit codes: a deep literal code needing second-level tables.
        std::vector<int> L(286, 0);
        int s = 0;
        // Symbols 0 to 13 get lengths 1 to 14. Symbol 14 and 256 then take the two 15-bit codes,
        // and 1/2 + ... + 1/2^14 + 2/2^15 = 1.
        for (int l = 1; l <= 14; l++) L[size_t(s++)] = l;  // 1/2 + 1/4 + ... + 1/2^14
        L[size_t(s++)] = 15;                               // the last two fill the space
        L[256] = 15;
        std::vector<int> D = {1};
        BitWriter w;
        dynamic_header(w, true, 286, 1, plain_cl(), plain_seq(concat(L, D)));
        Code lc(L);
        std::string want;
        // Writes symbols 0 to 14, so the last one uses a full 15-bit code.
        for (int k = 0; k < 15; k++) {
            lc.put(w, k);
            want += char(k);
        }
        // Then a 1-bit code after the deepest one, to check that decoding is back at the top
        // table.
        lc.put(w, 0);
        want += char(0);
        lc.put(w, 256);
        cases.push_back({"fifteen-bit codes", w.bytes, OK, want});
    }
    return cases;
}

}  // namespace

// Each hand-built stream must get its expected verdict and output from our decoder, and zlib must
// reach the same verdict.
TEST(Inflate, HandMadeStreams) {
    for (auto& c : handmade_cases()) {
        std::string got;
        EXPECT_EQ(ours(c.stream, got), c.want) << c.name;
        if (c.want == OK) {
            EXPECT_EQ(got, c.output) << c.name;
        }
        EXPECT_TRUE(agrees(c.stream)) << c.name;
    }
}

// Default strategy runs at every level. Other strategies run only at levels 3, 6 and 9. Each
// stream gets a trailing byte, and used must stop just before it, which shows the decoder ends at
// the final block.
TEST(Inflate, ZlibStreamsAtEveryLevelAndStrategy) {
    std::mt19937 rng(1);
    // Empty, one byte, long text, incompressible bytes, a single repeated byte and short text. The
    // mixed input added below is text with every seventh byte replaced.
    std::vector<Bytes> inputs = {{}, {'x'}, text_bytes(rng, 300000), random_bytes(rng, 70000),
                                 Bytes(100000, 'q'), text_bytes(rng, 3000)};
    Bytes mixed = text_bytes(rng, 50000);
    for (size_t i = 0; i < mixed.size(); i += 7) mixed[i] = uint8_t(rng());
    inputs.push_back(mixed);
    for (auto& in : inputs) {
        for (int level = 0; level <= 9; level++) {
            for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
                if (strategy != Z_DEFAULT_STRATEGY && (level == 0 || level % 3 != 0)) continue;
                // The memory level is 9 at level 9 and 1 + level % 8 otherwise, so levels 0 to 8
                // use memory levels 1 to 8.
                Bytes z = raw_deflate(in, level, strategy, level == 9 ? 9 : 1 + level % 8);
                z.push_back(0xAB);  // trailing bytes are not read
                std::string got;
                size_t used = 0;
                ASSERT_EQ(ours(z, got, &used), OK) << in.size() << " " << level << " " << strategy;
                EXPECT_EQ(got, std::string(in.begin(), in.end()));
                EXPECT_EQ(used, z.size() - 1);
            }
        }
        Bytes m = mixed_deflate(in);
        std::string got;
        ASSERT_EQ(ours(m, got), OK) << in.size();
        EXPECT_EQ(got, std::string(in.begin(), in.end()));
    }
}

TEST(Inflate, GzipAndPythonStreams) {
    std::mt19937 rng(2);
    Bytes data = text_bytes(rng, 120000);
    std::string path = temp_file(data);
    for (const char* level : {"-1", "-6", "-9"}) {
        // gzip reads from standard input, so the header carries no file name.
        std::string gz = run(std::string("gzip -c ") + level + " < " + path);
        ASSERT_GT(gz.size(), 18u);
        ASSERT_EQ(uint8_t(gz[0]), 0x1f);
        ASSERT_EQ(uint8_t(gz[1]), 0x8b);
        // The flag byte must have no header CRC, extra field, name or comment. The DEFLATE data
        // then starts at byte 10.
        ASSERT_EQ(gz[3] & 0x1e, 0);  // no optional header fields from a pipe
        Bytes body(gz.begin() + 10, gz.end());
        std::string got;
        size_t used = 0;
        ASSERT_EQ(ours(body, got, &used), OK) << level;
        EXPECT_EQ(got, std::string(data.begin(), data.end()));
        // used must stop where the gzip trailer, a CRC-32 and the length, begins.
        EXPECT_EQ(used + 8, body.size());  // CRC-32 and size follow the blocks
    }
    // python3's zlib, raw streams with several window sizes, memory levels
    // and flush modes.
    const char* script =
        "import sys, zlib\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "out = []\n"
        "for level, wbits, mem, strategy in [(1,-9,1,0), (6,-12,8,1), (9,-15,9,0), (3,-15,2,3), (4,-10,5,4)]:\n"
        "    c = zlib.compressobj(level, zlib.DEFLATED, wbits, mem, strategy)\n"
        "    parts = [c.compress(data[:5000]), c.flush(zlib.Z_SYNC_FLUSH), c.compress(data[5000:]), c.flush()]\n"
        "    out.append(b''.join(parts))\n"
        "sys.stdout.buffer.write(b''.join(len(s).to_bytes(4, 'little') + s for s in out))\n";
    std::string py_path = temp_file(B(script));
    std::string blobs = run("python3 " + py_path + " " + path);
    size_t at = 0, count = 0;
    while (at + 4 <= blobs.size()) {
        // Reads the four-byte length, least significant byte first.
        size_t len = uint8_t(blobs[at]) | uint8_t(blobs[at + 1]) << 8 | uint8_t(blobs[at + 2]) << 16 |
                     size_t(uint8_t(blobs[at + 3])) << 24;
        Bytes z(blobs.begin() + long(at + 4), blobs.begin() + long(at + 4 + len));
        std::string got;
        ASSERT_EQ(ours(z, got), OK) << count;
        EXPECT_EQ(got, std::string(data.begin(), data.end())) << count;
        at += 4 + len;
        count++;
    }
    // A shorter count means python3 failed or its output was cut short.
    EXPECT_EQ(count, 5u);
    unlink(path.c_str());
    unlink(py_path.c_str());
}

// Every prefix shorter than a valid stream must be rejected, from zero bytes up to one byte short.
// The hand-made streams that decode are included.
TEST(Inflate, EveryTruncationFails) {
    std::mt19937 rng(4);
    std::vector<Bytes> streams = {raw_deflate(text_bytes(rng, 4000), 6), raw_deflate(random_bytes(rng, 300), 0),
                                  raw_deflate(B("hello hello hello"), 1), mixed_deflate(text_bytes(rng, 3000))};
    for (auto& c : handmade_cases())
        if (c.want == OK) streams.push_back(c.stream);
    for (auto& z : streams) {
        std::string got;
        // The whole stream must decode first, so a rejected prefix means something.
        ASSERT_EQ(ours(z, got), OK);
        for (size_t cut = 0; cut < z.size(); cut++) {
            Bytes part(z.begin(), z.begin() + long(cut));
            EXPECT_EQ(ours(part, got), FAILS) << cut << " of " << z.size();
        }
    }
}

// Each round takes the next base in turn and applies one to three edits of a single kind chosen
// for that round. Both decoders must then agree, and at the end the number of accepted and
// rejected streams must each pass 100.
TEST(Inflate, MutatedStreamsAgreeWithZlib) {
    std::mt19937 rng(6);
    std::vector<Bytes> bases = {raw_deflate(text_bytes(rng, 6000), 6), raw_deflate(text_bytes(rng, 2000), 1),
                                raw_deflate(text_bytes(rng, 800), 9, Z_FIXED),
                                raw_deflate(random_bytes(rng, 500), 0), mixed_deflate(text_bytes(rng, 4000)),
                                raw_deflate(text_bytes(rng, 3000), 9, Z_HUFFMAN_ONLY)};
    for (auto& c : handmade_cases()) bases.push_back(c.stream);
    int accepted = 0, rejected = 0;
    for (int round = 0; round < 6000; round++) {
        Bytes z = bases[size_t(round) % bases.size()];
        // The empty-input case has nothing to edit.
        if (z.empty()) continue;
        int kind = int(rng() % 5);
        int edits = 1 + int(rng() % 3);
        for (int e = 0; e < edits && !z.empty(); e++) {
            size_t i = rng() % z.size();
            switch (kind) {
            case 0: z[i] ^= uint8_t(1u << (rng() % 8)); break;  // bit flip
            case 1: z[i] = uint8_t(rng()); break;                 // byte overwrite
            case 2: z.erase(z.begin() + long(i)); break;          // deletion
            case 3: z.insert(z.begin() + long(i), uint8_t(rng())); break;
            default:  // damage near the start, where the code tables are
                // i is taken modulo the smaller of the length and 40, so this kind only hits the
                // first 40 bytes.
                z[i % std::min<size_t>(z.size(), 40)] ^= uint8_t(rng());
            }
        }
        std::string got;
        (ours(z, got) == OK ? accepted : rejected)++;
        ASSERT_TRUE(agrees(z)) << "round " << round;
    }
    // Both outcomes must actually occur for the comparison to mean much.
    EXPECT_GT(accepted, 100);
    EXPECT_GT(rejected, 100);
    for (int round = 0; round < 3000; round++) {  // plain noise
        // Random bytes of length 1 to 200, with no deflate structure at all.
        Bytes z = random_bytes(rng, 1 + rng() % 200);
        ASSERT_TRUE(agrees(z)) << "noise " << round;
    }
}

TEST(Inflate, OutputLimit) {
    // One megabyte of zeros compresses to a small stream, so the limit is reached long before the
    // input runs out.
    Bytes zeros(1 << 20, 0);
    Bytes z = raw_deflate(zeros, 9);
    InflateOutput o;
    EXPECT_EQ(inflate_raw(z.data(), z.size(), &o, 100000), INFLATE_TOO_LARGE);
    // A limit of exactly the output size succeeds, and one byte less fails, so the limit is
    // inclusive.
    EXPECT_EQ(inflate_raw(z.data(), z.size(), &o, zeros.size()), INFLATE_OK);
    EXPECT_EQ(o.len, zeros.size());
    EXPECT_EQ(inflate_raw(z.data(), z.size(), &o, zeros.size() - 1), INFLATE_TOO_LARGE);
}
