// Tracked allocation: block growth, slot reuse, foreign pointers and the final sweep.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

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

}  // namespace
