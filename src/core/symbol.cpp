// Name pool: exact-spelling interning with a canonical (lower-case) id each.
#include "core/symbol.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace tv {

namespace {
struct Entry {
    const char* text;  // NUL-terminated, never freed
    uint32_t len;
    uint32_t canon;
};
std::vector<Entry> g_entries;
std::unordered_map<std::string_view, uint32_t> g_index;

inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

uint32_t add_entry(std::string_view text) {
    char* copy = new char[text.size() + 1];  // the pool lives for the whole run
    if (!text.empty()) std::memcpy(copy, text.data(), text.size());  // data() may be null when empty
    copy[text.size()] = 0;
    uint32_t id = uint32_t(g_entries.size());
    g_entries.push_back({copy, uint32_t(text.size()), id});
    g_index.emplace(std::string_view(copy, text.size()), id);
    return id;
}
}  // namespace

uint32_t intern(std::string_view text) {
    if (auto it = g_index.find(text); it != g_index.end()) return it->second;
    bool has_upper = false;
    for (char c : text)
        if (c >= 'A' && c <= 'Z') { has_upper = true; break; }
    uint32_t canon;
    if (has_upper) {
        std::string low(text);
        for (char& c : low) c = lower(c);
        canon = intern(low);
    } else {
        canon = UINT32_MAX;
    }
    uint32_t id = add_entry(text);
    g_entries[id].canon = has_upper ? canon : id;
    return id;
}

void symbols_init() {
    if (!g_entries.empty()) return;
    g_entries.reserve(4096);
    g_index.reserve(4096);
#define TV_X(id, text) intern(text);
    TV_SYMBOL_LIST(TV_X)
#undef TV_X
}

const char* sym_name(uint32_t id) { return id < g_entries.size() ? g_entries[id].text : "?"; }
uint32_t sym_canon(uint32_t id) { return id < g_entries.size() ? g_entries[id].canon : id; }
size_t sym_length(uint32_t id) { return id < g_entries.size() ? g_entries[id].len : 1; }

bool names_equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

}  // namespace tv
