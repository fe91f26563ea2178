// Tracked allocation: block growth, slot reuse, foreign pointers and the final sweep; the
// carving of small requests from the arena and from mapped chunks.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "shdrglob.h"
#include "shmem.h"

namespace {

class TrackedMemory : public testing::Test {
protected:
    void SetUp() override
    {
        sh_release_mem();
    }
    void TearDown() override
    {
        sh_release_mem();
    }
};

int count_blocks()
{
    int n = 0;
    for (mem_block* b = root_mem; b != nullptr; b = b->next_block)
        n++;
    return n;
}

TEST_F(TrackedMemory, FiftyFirstPointerOpensNewHeadBlock)
{
    void* first = sh_malloc(8);
    for (int i = 1; i < MEM_BLOCK_SLOTS; i++)
        sh_malloc(8);
    ASSERT_EQ(count_blocks(), 1);
    EXPECT_EQ(root_mem->ecount, MEM_BLOCK_SLOTS);

    void* extra = sh_malloc(8);
    ASSERT_EQ(count_blocks(), 2);
    EXPECT_EQ(root_mem->ecount, 1);
    EXPECT_EQ(root_mem->ptrs[0], extra);
    EXPECT_EQ(root_mem->next_block->ptrs[0], first);
}

TEST_F(TrackedMemory, FreedSlotInFullBlockIsReusedByNextRecording)
{
    void* ptrs[MEM_BLOCK_SLOTS];
    for (void*& p : ptrs)
        p = sh_malloc(4);
    ASSERT_EQ(count_blocks(), 1);

    sh_free(ptrs[7]);
    EXPECT_EQ(root_mem->ecount, MEM_BLOCK_SLOTS - 1);
    EXPECT_EQ(root_mem->ptrs[7], nullptr);

    void* again = sh_malloc(4);
    EXPECT_EQ(count_blocks(), 1);
    EXPECT_EQ(root_mem->ptrs[7], again);
    EXPECT_EQ(root_mem->ecount, MEM_BLOCK_SLOTS);
}

// Holes left by sh_free anywhere in the list are filled before the head block takes more or a
// new block is made; a hole in the head below its next slot is filled first.
TEST_F(TrackedMemory, HolesInOlderBlocksAreFilledBeforeTheListGrows)
{
    void* p[2 * MEM_BLOCK_SLOTS + 20];
    for (void*& q : p)
        q = sh_malloc(8);
    ASSERT_EQ(count_blocks(), 3);
    mem_block* head = root_mem;
    mem_block* middle = head->next_block;
    mem_block* oldest = middle->next_block;
    ASSERT_EQ(oldest->ptrs[3], p[3]);
    ASSERT_EQ(middle->ptrs[10], p[MEM_BLOCK_SLOTS + 10]);

    sh_free(p[3]);
    sh_free(p[MEM_BLOCK_SLOTS + 10]);
    void* a = sh_malloc(8);
    void* b = sh_malloc(8);
    EXPECT_EQ(count_blocks(), 3);
    EXPECT_TRUE((oldest->ptrs[3] == a && middle->ptrs[10] == b) ||
                (oldest->ptrs[3] == b && middle->ptrs[10] == a));
    EXPECT_EQ(oldest->ecount, MEM_BLOCK_SLOTS);
    EXPECT_EQ(middle->ecount, MEM_BLOCK_SLOTS);

    void* c = sh_malloc(8);
    EXPECT_EQ(head->ptrs[20], c);
    sh_free(p[2 * MEM_BLOCK_SLOTS + 5]);
    void* d = sh_malloc(8);
    EXPECT_EQ(head->ptrs[5], d);
    void* e = sh_malloc(8);
    EXPECT_EQ(head->ptrs[21], e);
    EXPECT_EQ(head->ecount, 22);
    EXPECT_EQ(count_blocks(), 3);
}

TEST_F(TrackedMemory, FreeOfUntrackedPointerLeavesTableAlone)
{
    void* tracked = sh_malloc(16);
    void* foreign = std::malloc(16);
    sh_free(foreign);
    EXPECT_EQ(root_mem->ecount, 1);
    EXPECT_EQ(root_mem->ptrs[0], tracked);

    sh_free(nullptr);
    EXPECT_EQ(root_mem->ecount, 1);
}

TEST_F(TrackedMemory, StrsaveCopiesIncludingEmptyText)
{
    const char* text = "shader";
    char* copy = strsave(text);
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, text);

    char* empty = strsave("");
    EXPECT_STREQ(empty, "");
    EXPECT_EQ(root_mem->ecount, 2);
}

TEST_F(TrackedMemory, SweepReleasesEverythingOnce)
{
    for (int i = 0; i < 3 * MEM_BLOCK_SLOTS; i++)
        sh_malloc(32);
    EXPECT_EQ(count_blocks(), 3);
    sh_release_mem();
    EXPECT_EQ(root_mem, nullptr);
    sh_release_mem();
    EXPECT_EQ(root_mem, nullptr);
}

// ---------------------------------------------------------------------------------------
// Carving

constexpr std::size_t arena_bytes = 2 * 1024 * 1024;  // the static region carved first

// Fills the bytes with a pattern of their own, which check_fill looks for.
void fill(void* ptr, std::size_t size, unsigned seed)
{
    auto* bytes = static_cast<unsigned char*>(ptr);
    for (std::size_t i = 0; i < size; i++)
        bytes[i] = static_cast<unsigned char>(seed * 31 + i * 7 + 1);
}

bool check_fill(const void* ptr, std::size_t size, unsigned seed)
{
    const auto* bytes = static_cast<const unsigned char*>(ptr);
    for (std::size_t i = 0; i < size; i++) {
        if (bytes[i] != static_cast<unsigned char>(seed * 31 + i * 7 + 1))
            return false;
    }
    return true;
}

std::uintptr_t address(const void* ptr)
{
    return reinterpret_cast<std::uintptr_t>(ptr);
}

// Whether the page holding the address is mapped into the process at all.
bool page_mapped(const void* ptr)
{
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    unsigned char resident;
    errno = 0;
    int status = mincore(reinterpret_cast<void*>(address(ptr) & ~(page - 1)), 1, &resident);
    return !(status == -1 && errno == ENOMEM);
}

// The slot of the head block that holds the pointer, or -1.
int head_slot(const void* ptr)
{
    for (int slot = 0; slot < MEM_BLOCK_SLOTS; slot++) {
        if (root_mem->ptrs[slot] == ptr)
            return slot;
    }
    return -1;
}

bool carved_bit(int slot)
{
    return (root_mem->carved >> slot & 1) != 0;
}

// Three times the arena in pieces of 1,000 bytes: the arena, then several 1 MB chunks. Each
// piece keeps what was written to it while the rest are carved, the chunks are gone from the
// address space after the sweep, and a second round after the sweep (as a second compile in one
// process makes) carves and sweeps the same way.
TEST_F(TrackedMemory, PiecesPastTheArenaKeepTheirContentsAndTheSweepUnmapsTheirChunks)
{
    constexpr std::size_t piece = 1000;
    constexpr int count = static_cast<int>(3 * arena_bytes / piece);
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        std::vector<void*> ptrs(count);
        for (int i = 0; i < count; i++) {
            ptrs[i] = sh_malloc(piece);
            fill(ptrs[i], piece, static_cast<unsigned>(i));
        }
        int bad = 0;
        for (int i = 0; i < count; i++)
            bad += check_fill(ptrs[i], piece, static_cast<unsigned>(i)) ? 0 : 1;
        EXPECT_EQ(bad, 0);

        // The first piece lies near the start of the arena; pieces more than the arena's size
        // away from it came from chunks.
        std::vector<void*> in_chunks;
        for (void* p : ptrs) {
            std::uintptr_t distance =
                address(p) > address(ptrs[0]) ? address(p) - address(ptrs[0]) : address(ptrs[0]) - address(p);
            if (distance > arena_bytes)
                in_chunks.push_back(p);
        }
        // At most 2 MB of the 3 MB carved fit the arena.
        ASSERT_GE(in_chunks.size(), static_cast<std::size_t>(count / 3));
        sh_release_mem();
        EXPECT_EQ(root_mem, nullptr);
        int still_mapped = 0;
        for (void* p : in_chunks)
            still_mapped += page_mapped(p) ? 1 : 0;
        EXPECT_EQ(still_mapped, 0);
    }
}

// What the heap holds in use, the mapped large allocations included.
std::size_t heap_in_use()
{
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Requests past the carving limit go to malloc and come back to it at the sweep. (Under the
// address sanitizer the heap is its own, and its leak check at exit stands in for this count.)
TEST_F(TrackedMemory, SweepReturnsLargeRequestsToTheHeap)
{
    constexpr std::size_t size = 5000;
    constexpr int count = 64;
    std::size_t before = heap_in_use();
    for (int i = 0; i < count; i++)
        fill(sh_malloc(size), size, static_cast<unsigned>(i));
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_GE(heap_in_use(), before + count * size);
#endif
    sh_release_mem();
    EXPECT_LT(heap_in_use(), before + size);
}

// A freed slot is taken by the next request whichever path either took: the slot must then
// say what its new pointer is, or the sweep frees a carved piece or forgets a malloc'd one.
// Pieces around a freed one keep their contents.
TEST_F(TrackedMemory, FreeOfCarvedAndOfMallocedPiecesThenMoreRequests)
{
    void* before = sh_malloc(64);
    void* carved = sh_malloc(1024);
    void* after = sh_malloc(64);
    void* large = sh_malloc(1025);
    fill(before, 64, 1);
    fill(carved, 1024, 2);
    fill(after, 64, 3);
    fill(large, 1025, 4);
    int carved_slot = head_slot(carved);
    int large_slot = head_slot(large);
    ASSERT_GE(carved_slot, 0);
    ASSERT_GE(large_slot, 0);
    EXPECT_TRUE(carved_bit(carved_slot));
    EXPECT_FALSE(carved_bit(large_slot));

    sh_free(carved);
    EXPECT_EQ(root_mem->ptrs[carved_slot], nullptr);
    EXPECT_EQ(root_mem->ecount, 3);
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_TRUE(__asan_address_is_poisoned(carved));
#endif
    void* large_again = sh_malloc(4000);
    ASSERT_EQ(head_slot(large_again), carved_slot);
    EXPECT_FALSE(carved_bit(carved_slot));
    fill(large_again, 4000, 5);

    sh_free(large);
    EXPECT_EQ(root_mem->ptrs[large_slot], nullptr);
    void* small_again = sh_malloc(24);
    ASSERT_EQ(head_slot(small_again), large_slot);
    EXPECT_TRUE(carved_bit(large_slot));
    fill(small_again, 24, 6);

    EXPECT_TRUE(check_fill(before, 64, 1));
    EXPECT_TRUE(check_fill(after, 64, 3));
    EXPECT_TRUE(check_fill(large_again, 4000, 5));
    EXPECT_TRUE(check_fill(small_again, 24, 6));
    EXPECT_EQ(root_mem->ecount, 4);
}

// Every piece starts on an 8-byte boundary and none overlaps another, whatever the sizes
// before it: each size from 0 to past the carving limit, written in full, then read back.
TEST_F(TrackedMemory, PiecesOfEverySizeAreAlignedAndApart)
{
    constexpr std::size_t largest = 1100;
    std::vector<void*> ptrs;
    int misaligned = 0;
    for (std::size_t size = 0; size <= largest; size++) {
        void* p = sh_malloc(size);
        misaligned += address(p) % 8 == 0 ? 0 : 1;
        fill(p, size == 0 ? 1 : size, static_cast<unsigned>(size));
        ptrs.push_back(p);
    }
    EXPECT_EQ(misaligned, 0);
    int bad = 0;
    for (std::size_t size = 0; size <= largest; size++)
        bad += check_fill(ptrs[size], size == 0 ? 1 : size, static_cast<unsigned>(size)) ? 0 : 1;
    EXPECT_EQ(bad, 0);
}

#if defined(__SANITIZE_ADDRESS__)
// Between two pieces lies a poisoned word, so that a write past one is caught before it
// reaches the next.
TEST_F(TrackedMemory, BytesJustPastAPieceArePoisoned)
{
    auto* a = static_cast<char*>(sh_malloc(16));
    sh_malloc(16);
    EXPECT_FALSE(__asan_address_is_poisoned(a + 15));
    EXPECT_TRUE(__asan_address_is_poisoned(a + 16));
}
#endif

// A request the heap cannot meet ends the run like a driver error.
TEST_F(TrackedMemory, UnmetRequestEndsTheRunWithOutOfMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator stops the run itself on a request this large";
#else
    volatile std::size_t too_large = SIZE_MAX - 4096;
    EXPECT_EXIT(sh_malloc(too_large), testing::ExitedWithCode(1), "^Error: Out of memory\n$");
#endif
}

}  // namespace
