// The allocator MuPDF's contexts count their memory with: a block that
// grows a little at a time is copied a few times in all, its room beyond
// what was asked stays closed to AddressSanitizer, and the limit still
// holds.
#include "pdf/workers/memory_limit.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <set>

namespace {

using vorn::pdf::countingAllocator;
using vorn::pdf::limitedAllocator;
using vorn::pdf::limitedBytesInUse;

const fz_alloc_context& allocator() { return *countingAllocator(); }

void* grow(void* block, std::size_t size) { return allocator().realloc(allocator().user, block, size); }

TEST(MemoryLimit, ABlockGrownByAFixedStepIsCopiedAFewTimesInAll) {
    // As MuPDF grows a text's glyphs: 36 items at a time, to 100,000 items.
    constexpr std::size_t kItem = 40, kStep = 36, kItems = 100000;
    const std::size_t start = limitedBytesInUse();
    void* block = nullptr;
    std::set<void*> places;
    for (std::size_t items = kStep; items <= kItems; items += kStep) {
        block = grow(block, items * kItem);
        ASSERT_NE(block, nullptr);
        // The contents move with the block.
        static_cast<unsigned char*>(block)[items * kItem - 1] = static_cast<unsigned char>(items);
        if (items > kStep) {
            EXPECT_EQ(static_cast<unsigned char*>(block)[(items - kStep) * kItem - 1],
                      static_cast<unsigned char>(items - kStep));
        }
        places.insert(block);
    }
    // Half as much again each time it moves: some 30 places where a copy
    // at every step would give 2,777.
    EXPECT_LT(places.size(), 40u);
    allocator().free(allocator().user, block);
    EXPECT_EQ(limitedBytesInUse(), start);
}

TEST(MemoryLimit, RoomTheLimitCannotGiveIsNotTaken) {
    void* block = grow(nullptr, 1 << 20);
    ASSERT_NE(block, nullptr);
    // A limit that holds the block grown a little, not grown by half.
    limitedAllocator(limitedBytesInUse() + (64 << 10));
    void* grown = grow(block, (1 << 20) + (32 << 10));
    EXPECT_NE(grown, nullptr);
    if (grown) block = grown;
    EXPECT_EQ(grow(block, 2 << 20), nullptr);  // past the limit: refused, the block kept
    limitedAllocator(0);
    allocator().free(allocator().user, block);
}

#if defined(__SANITIZE_ADDRESS__)
TEST(MemoryLimitDeathTest, TheRoomOfAGrownBlockIsClosedToTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            char* block = static_cast<char*>(grow(nullptr, 1000));
            block = static_cast<char*>(grow(block, 1100));  // given room for 1,500
            std::memset(block, 1, 1100);
            block[1200] = 1;
        },
        "use-after-poison");
}
#endif

}  // namespace
