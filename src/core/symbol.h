// The name pool: every name a word carries is interned once.
//
// A symbol id names one exact spelling. Lookups ignore ASCII letter case, so
// every symbol also has a canonical id: the id of its ASCII-lowercased
// spelling. Comparing two names without regard to case is comparing their
// canonical ids. Entries are never removed.
//
// Well-known names come from one list (TV_SYMBOL_LIST) interned first, in
// order, so `sym::self` is a constant. They are all lower case, hence their
// own canonical ids.
#pragma once
#include <cstdint>
#include <string_view>

namespace tv {

#define TV_SYMBOL_LIST(X)                                                     \
    X(self, "self") X(local, "local") X(tavro, "tavro") X(system, "system")    \
    X(do_, "do") X(make, "make") X(x, "x") X(y, "y") X(size, "size")           \
    X(width, "width") X(height, "height") X(year, "year") X(month, "month")    \
    X(day, "day") X(date, "date") X(time, "time") X(weekday, "weekday")        \
    X(yearday, "yearday") X(zone, "zone") X(hour, "hour") X(minute, "minute")  \
    X(second, "second") X(title, "title") X(path, "path") X(header, "header")  \
    X(options, "options") X(binary_base, "binary-base") X(script, "script")    \
    X(port_marker, "__port") X(return_, "return") X(keep, "keep")              \
    X(none, "none") X(true_, "true") X(false_, "false") X(unset, "unset")      \
    X(code, "code") X(type, "type") X(id, "id") X(arg1, "arg1")                \
    X(arg2, "arg2") X(arg3, "arg3") X(near, "near") X(where, "where")          \
    X(error, "error") X(user, "user")

namespace sym {
enum : uint32_t {
#define TV_X(id, text) id,
    TV_SYMBOL_LIST(TV_X)
#undef TV_X
    well_known_count
};
}

void symbols_init();
uint32_t intern(std::string_view text);
// The same, also giving the canonical id.
uint32_t intern(std::string_view text, uint32_t* canon);
const char* sym_name(uint32_t id);
uint32_t sym_canon(uint32_t id);
size_t sym_length(uint32_t id);
// Case-insensitive (ASCII) equality of two texts.
bool names_equal_nocase(std::string_view a, std::string_view b);

}  // namespace tv
