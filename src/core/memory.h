// The one allocator for heap records, backed by the conservative collector.
//
// Records that can hold a Value or a pointer to another record come from
// gc_alloc; pointer-free bytes (text, pixels) from gc_alloc_atomic. Nothing is
// freed by hand. Pointers kept only in malloc'd memory are invisible to the
// collector: containers holding Values use gc_allocator (see GcVector).
#pragma once
#include <cstddef>
#include <vector>
#include <gc/gc.h>
#include <gc/gc_allocator.h>

namespace tv {

void memory_init();
void* gc_alloc(size_t n);         // zeroed, scanned for pointers
void* gc_alloc_atomic(size_t n);  // not zeroed, never scanned
void* gc_realloc(void* p, size_t n);
void gc_collect_now();

template <class T> T* gc_new_array(size_t n) { return static_cast<T*>(gc_alloc(sizeof(T) * n)); }
template <class T> T* gc_new() { return static_cast<T*>(gc_alloc(sizeof(T))); }

template <class T> using GcVector = std::vector<T, gc_allocator<T>>;

}  // namespace tv
