// Tracked allocation. Every pointer handed out is recorded in a list of 50-slot blocks, so
// that one sweep at exit releases the whole run's memory, whichever path the run ends by.
// Recording takes constant time: the blocks that have a free slot are kept on a stack of their
// own, so a recording never walks past the full blocks, of which a large compile makes
// hundreds. This is the only file that calls malloc and free.
#include "shmem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag.h"
#include "shade.h"
#include "shdrglob.h"

mem_block* root_mem = nullptr;  // head of the block list; new blocks go in front

// A block with at least one free slot, and the lowest slot that may be free.
struct block_room {
    mem_block* block;  // a block of the list that is not full
    int from;          // every slot below this one is taken
};

static block_room* with_room = nullptr;  // the blocks that are not full; the top one is filled first
static int with_room_count = 0;          // entries in use
static int with_room_capacity = 0;       // entries allocated

static mem_block** oldest_first = nullptr;  // every block of the list, in the order they were made
static int block_count = 0;                 // blocks made
static int block_capacity = 0;              // entries of oldest_first allocated

// A failed allocation ends the run like any other driver error.
[[noreturn]] static void out_of_memory()
{
    driver_error("Out of memory");
    std::exit(1);
}

// Grows one of the side tables by doubling.
static void* grown(void* table, int* capacity, std::size_t entry_size)
{
    int wanted = *capacity == 0 ? 16 : 2 * *capacity;
    void* bigger = std::realloc(table, entry_size * wanted);
    if (bigger == nullptr)
        out_of_memory();
    *capacity = wanted;
    return bigger;
}

static mem_block* alloc_block()
{
    auto* block = static_cast<mem_block*>(std::malloc(sizeof(mem_block)));
    if (block == nullptr)
        out_of_memory();
    for (void*& slot : block->ptrs)
        slot = nullptr;
    block->next_block = nullptr;
    block->ecount = 0;
    return block;
}

static void push_room(mem_block* block, int from)
{
    if (with_room_count == with_room_capacity)
        with_room = static_cast<block_room*>(grown(with_room, &with_room_capacity, sizeof(block_room)));
    with_room[with_room_count++] = {block, from};
}

static void register_mem(void* ptr)
{
    if (with_room_count == 0) {
        mem_block* block = alloc_block();
        block->next_block = root_mem;
        root_mem = block;
        push_room(block, 0);
        if (block_count == block_capacity)
            oldest_first = static_cast<mem_block**>(grown(oldest_first, &block_capacity, sizeof(mem_block*)));
        oldest_first[block_count++] = block;
    }
    block_room& room = with_room[with_room_count - 1];
    mem_block* block = room.block;
    int slot = room.from;
    while (block->ptrs[slot] != nullptr)
        slot++;
    block->ptrs[slot] = ptr;
    block->ecount++;
    room.from = slot + 1;
    if (block->ecount == MEM_BLOCK_SLOTS)
        with_room_count--;
}

// Only the driver's list of preprocessor options and the parser's stack are freed before the
// exit, so forgetting may search; both are made early in a run, so the search starts at the
// oldest block rather than at the head of the list.
static void deregister_mem(void* ptr)
{
    for (int b = 0; b < block_count; b++) {
        mem_block* block = oldest_first[b];
        for (int slot = 0; slot < MEM_BLOCK_SLOTS; slot++) {
            if (block->ptrs[slot] != ptr)
                continue;
            block->ptrs[slot] = nullptr;
            block->ecount--;
            for (int i = 0; i < with_room_count; i++) {
                if (with_room[i].block == block) {
                    if (slot < with_room[i].from)
                        with_room[i].from = slot;
                    return;
                }
            }
            push_room(block, slot);
            return;
        }
    }
}

void* sh_malloc(std::size_t size)
{
    // A zero-byte request still gets memory of its own, so the pointer can be recorded.
    void* ptr = std::malloc(size != 0 ? size : 1);
    if (ptr == nullptr)
        out_of_memory();
    register_mem(ptr);
    return ptr;
}

void sh_free(void* ptr)
{
    if (ptr == nullptr)
        return;
    deregister_mem(ptr);
    std::free(ptr);
}

char* strsave(const char* text)
{
    std::size_t len = std::strlen(text);
    auto* copy = static_cast<char*>(sh_malloc(len + 1));
    std::memcpy(copy, text, len + 1);
    return copy;
}

void sh_release_mem()
{
    mem_block* block = root_mem;
    while (block != nullptr) {
        for (void* slot : block->ptrs)
            std::free(slot);
        mem_block* next = block->next_block;
        std::free(block);
        block = next;
    }
    root_mem = nullptr;
    std::free(with_room);
    with_room = nullptr;
    with_room_count = 0;
    with_room_capacity = 0;
    std::free(oldest_first);
    oldest_first = nullptr;
    block_count = 0;
    block_capacity = 0;
}
