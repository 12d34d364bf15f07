// Registry of native implementations, looked up by table name.
#include "core/native.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace tv {

// Table rows by name: an open-addressing index over the table's names,
// built on first use (the registrars run before main and need it too). The
// implementations are kept per first row of their name, the few names that
// have no row in a short list of their own; a later registration of a name
// replaces an earlier one.
namespace {

constexpr size_t INDEX_SIZE = 1024;  // a power of two, over twice the table
static_assert(INDEX_SIZE >= 2 * NATIVE_COUNT);

int16_t g_index[INDEX_SIZE];  // row + 1, 0 for an empty place
int16_t g_first_row[NATIVE_COUNT];  // the first row with each row's name
bool g_index_built = false;
NativeFn g_fn_by_row[NATIVE_COUNT];
NativeKind g_kind_by_row[NATIVE_COUNT];

uint32_t name_hash(std::string_view name) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (unsigned char c : name) h = (h ^ c) * 16777619u;
    return h;
}

void build_index() {
    for (int row = 0; row < NATIVE_COUNT; row++) {
        std::string_view name = k_native_table[row].name;
        size_t i = name_hash(name) & (INDEX_SIZE - 1);
        g_first_row[row] = int16_t(row);
        for (; g_index[i]; i = (i + 1) & (INDEX_SIZE - 1))
            if (name == k_native_table[g_index[i] - 1].name) {
                g_first_row[row] = int16_t(g_index[i] - 1);  // a later row of the same name
                break;
            }
        if (g_first_row[row] == row) g_index[i] = int16_t(row + 1);
    }
    g_index_built = true;
}

int row_of(std::string_view name) {
    if (!g_index_built) build_index();
    for (size_t i = name_hash(name) & (INDEX_SIZE - 1); g_index[i]; i = (i + 1) & (INDEX_SIZE - 1))
        if (name == k_native_table[g_index[i] - 1].name) return g_index[i] - 1;
    return -1;
}

std::vector<NativeImpl>& unlisted() {
    static std::vector<NativeImpl> list;
    return list;
}

}  // namespace

NativeRegistrar::NativeRegistrar(const NativeImpl* list, size_t n) {
    for (size_t i = 0; i < n; i++) {
        int row = row_of(list[i].name);
        if (row >= 0) {
            g_fn_by_row[row] = list[i].fn;
            g_kind_by_row[row] = list[i].kind;
            continue;
        }
        bool replaced = false;
        for (NativeImpl& e : unlisted())
            if (!std::strcmp(e.name, list[i].name)) {
                e.fn = list[i].fn;
                replaced = true;
            }
        if (!replaced) unlisted().push_back(list[i]);
    }
}

NativeFn native_impl(const char* name) {
    int row = row_of(name);
    if (row >= 0) return g_fn_by_row[row];
    for (const NativeImpl& e : unlisted())
        if (!std::strcmp(e.name, name)) return e.fn;
    return nullptr;
}

int native_index(const char* name) { return row_of(name); }

NativeFn native_fn_for_row(int row) {
    if (row < 0 || row >= NATIVE_COUNT) return nullptr;
    if (!g_index_built) build_index();
    return g_fn_by_row[g_first_row[row]];
}

NativeKind native_kind_for_row(int row) {
    if (row < 0 || row >= NATIVE_COUNT) return NK_PLAIN;
    if (!g_index_built) build_index();
    return g_kind_by_row[g_first_row[row]];
}

}  // namespace tv
