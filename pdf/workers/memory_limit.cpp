// MuPDF's allocations counted by the sizes malloc gives them.
#include "pdf/workers/memory_limit.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

namespace vorn::pdf {

namespace {

std::atomic<std::size_t> inUse{0};
std::atomic<std::size_t> limitBytes{0};

bool fits(std::size_t more) {
    const std::size_t limit = limitBytes.load();
    return limit == 0 || inUse.load(std::memory_order_relaxed) + more <= limit;
}

void* limitedMalloc(void*, std::size_t size) {
    if (!fits(size)) return nullptr;
    void* block = std::malloc(size);
    if (block) inUse += malloc_usable_size(block);
    return block;
}

// The room of a block beyond the `size` bytes asked for, where a block
// holds more: closed to AddressSanitizer, so that using it is still caught.
void* sized(void* block, std::size_t size, std::size_t room) {
    ASAN_UNPOISON_MEMORY_REGION(block, size);
    if (room > size) ASAN_POISON_MEMORY_REGION(static_cast<char*>(block) + size, room - size);
    return block;
}

// A block that grows is given room to grow again, half as much again as it
// held, as a vector grows: MuPDF grows some arrays by a fixed step (a text's
// glyphs 36 at a time), which costs the square of their length where realloc
// copies every time, as the sanitizers' does; so a block is copied a few
// times in all. Room the limit cannot give is not taken.
void* limitedRealloc(void*, void* old, std::size_t size) {
    const std::size_t before = old ? malloc_usable_size(old) : 0;
    if (old && size != 0 && size <= before && size >= before / 2) return sized(old, size, before);
    std::size_t want = size;
    if (old && size > before) want = std::max(size, before + before / 2);
    if (want > before && !fits(want - before)) {
        if (size > before && !fits(size - before)) return nullptr;
        want = size;
    }
    // The sanitizer's realloc copies the old block whole, closed room and all.
    void* block = std::realloc(old, want);
    if (block) {
        inUse -= before;
        const std::size_t room = malloc_usable_size(block);
        inUse += room;
        return sized(block, size, room);
    }
    if (size == 0) inUse -= before;
    return block;
}

void limitedFree(void*, void* block) {
    if (!block) return;
    inUse -= malloc_usable_size(block);
    std::free(block);
}

const fz_alloc_context kLimited = {nullptr, limitedMalloc, limitedRealloc, limitedFree};

}  // namespace

const fz_alloc_context* limitedAllocator(std::size_t limit) {
    limitBytes = limit;
    return &kLimited;
}

const fz_alloc_context* countingAllocator() { return &kLimited; }

std::size_t limitedBytesInUse() { return inUse.load(); }

}  // namespace vorn::pdf
