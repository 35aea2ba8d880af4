// MuPDF's allocations counted by the sizes malloc gives them.
#include "pdf/workers/memory_limit.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>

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

void* limitedRealloc(void*, void* old, std::size_t size) {
    const std::size_t before = old ? malloc_usable_size(old) : 0;
    if (size > before && !fits(size - before)) return nullptr;
    void* block = std::realloc(old, size);
    if (block) {
        inUse -= before;
        inUse += malloc_usable_size(block);
    } else if (size == 0) {
        inUse -= before;
    }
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
