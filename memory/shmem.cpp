// Tracked allocation. Every pointer handed out is recorded in a list of 50-slot blocks, so
// that one sweep at exit releases the whole run's memory, whichever path the run ends by.
// Recording takes constant time: the blocks that have a free slot are kept on a stack of their
// own, so a recording never walks past the full blocks, of which a large compile makes
// hundreds. This is the only file that calls malloc and free.
#include "shmem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// A failed allocation ends the run like any other driver error.
[[noreturn]] static void out_of_memory()
{
    std::fprintf(stderr, "Error: Out of memory\n");
    std::exit(1);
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
    if (with_room_count == with_room_capacity) {
        int capacity = with_room_capacity == 0 ? 16 : 2 * with_room_capacity;
        void* grown = std::realloc(with_room, sizeof(block_room) * capacity);
        if (grown == nullptr)
            out_of_memory();
        with_room = static_cast<block_room*>(grown);
        with_room_capacity = capacity;
    }
    with_room[with_room_count++] = {block, from};
}

static void register_mem(void* ptr)
{
    if (with_room_count == 0) {
        mem_block* block = alloc_block();
        block->next_block = root_mem;
        root_mem = block;
        push_room(block, 0);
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

// Only the driver's list of preprocessor options frees before the exit, a handful of pointers,
// so forgetting may search.
static void deregister_mem(void* ptr)
{
    for (mem_block* block = root_mem; block != nullptr; block = block->next_block) {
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
}
