// Tracked allocation. Every pointer handed out is recorded in a list of 50-slot blocks, so
// that one sweep at exit releases the whole run's memory, whichever path the run ends by.
// Recording takes constant time: the blocks that have a free slot are kept on a stack of their
// own, so a recording never walks past the full blocks, of which a large compile makes
// hundreds. Small requests, nearly all of a run's, are carved from large chunks: a large
// compile makes some fifteen thousand of them, and one malloc and one free for each cost more
// than the rest of the bookkeeping. A carved pointer is recorded like any other, with a bit of
// its block saying that the sweep frees its chunk rather than the pointer. This is the only
// file that calls malloc and free.
#include "shmem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define SH_POISON(addr, size)   ASAN_POISON_MEMORY_REGION(addr, size)
#define SH_UNPOISON(addr, size) ASAN_UNPOISON_MEMORY_REGION(addr, size)
#else
#define SH_POISON(addr, size)   ((void)(addr), (void)(size))
#define SH_UNPOISON(addr, size) ((void)(addr), (void)(size))
#endif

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

// Carving. Every carved piece starts on the strictest alignment malloc promises; under the
// address sanitizer a poisoned gap follows each piece, so an overrun is caught as it would be
// between two mallocs.
struct chunk {
    chunk* next;  // the chunk made before this one
};
constexpr std::size_t PIECE_ALIGN = alignof(std::max_align_t);
constexpr std::size_t CHUNK_HEAD = (sizeof(chunk) + PIECE_ALIGN - 1) & ~(PIECE_ALIGN - 1);
constexpr std::size_t CHUNK_SIZE = 64 * 1024;  // bytes of one chunk, its head included
constexpr std::size_t LARGEST_CARVED = 1024;   // larger requests go to malloc itself
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t PIECE_GAP = PIECE_ALIGN;
#else
constexpr std::size_t PIECE_GAP = 0;
#endif

static_assert(MEM_BLOCK_SLOTS <= 64, "a block's carved slots are the bits of one 64-bit word");

static chunk* chunks = nullptr;     // the chunks made, newest first
static char* carve_next = nullptr;  // the first free byte of the newest chunk
static std::size_t carve_left = 0;  // free bytes from carve_next to the chunk's end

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
    block->carved = 0;
    return block;
}

static void push_room(mem_block* block, int from)
{
    if (with_room_count == with_room_capacity)
        with_room = static_cast<block_room*>(grown(with_room, &with_room_capacity, sizeof(block_room)));
    with_room[with_room_count++] = {block, from};
}

static void register_mem(void* ptr, bool carved)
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
    if (carved)
        block->carved |= 1ULL << slot;
    room.from = slot + 1;
    if (block->ecount == MEM_BLOCK_SLOTS)
        with_room_count--;
}

// Only the driver's list of preprocessor options and the parser's stack are freed before the
// exit, so forgetting may search; both are made early in a run, so the search starts at the
// oldest block rather than at the head of the list. Says whether the pointer was carved: a
// carved piece stays in its chunk until the sweep.
static bool deregister_mem(void* ptr)
{
    for (int b = 0; b < block_count; b++) {
        mem_block* block = oldest_first[b];
        for (int slot = 0; slot < MEM_BLOCK_SLOTS; slot++) {
            if (block->ptrs[slot] != ptr)
                continue;
            block->ptrs[slot] = nullptr;
            block->ecount--;
            bool carved = (block->carved >> slot & 1) != 0;
            block->carved &= ~(1ULL << slot);
            for (int i = 0; i < with_room_count; i++) {
                if (with_room[i].block == block) {
                    if (slot < with_room[i].from)
                        with_room[i].from = slot;
                    return carved;
                }
            }
            push_room(block, slot);
            return carved;
        }
    }
    return false;
}

// The rest of a chunk too small for a request is left unused: requests are at most
// LARGEST_CARVED bytes, so that wastes under 2% of a chunk.
static void* carve(std::size_t size)
{
    std::size_t piece = (size + PIECE_ALIGN - 1) & ~(PIECE_ALIGN - 1);
    if (piece + PIECE_GAP > carve_left) {
        auto* fresh = static_cast<chunk*>(std::malloc(CHUNK_SIZE));
        if (fresh == nullptr)
            out_of_memory();
        fresh->next = chunks;
        chunks = fresh;
        carve_next = reinterpret_cast<char*>(fresh) + CHUNK_HEAD;
        carve_left = CHUNK_SIZE - CHUNK_HEAD;
        SH_POISON(carve_next, carve_left);
    }
    void* ptr = carve_next;
    SH_UNPOISON(ptr, size);
    carve_next += piece + PIECE_GAP;
    carve_left -= piece + PIECE_GAP;
    return ptr;
}

void* sh_malloc(std::size_t size)
{
    // A zero-byte request still gets memory of its own, so the pointer can be recorded.
    if (size == 0)
        size = 1;
    if (size <= LARGEST_CARVED) {
        void* ptr = carve(size);
        register_mem(ptr, true);
        return ptr;
    }
    void* ptr = std::malloc(size);
    if (ptr == nullptr)
        out_of_memory();
    register_mem(ptr, false);
    return ptr;
}

void sh_free(void* ptr)
{
    if (ptr == nullptr)
        return;
    if (!deregister_mem(ptr))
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
        for (int slot = 0; slot < MEM_BLOCK_SLOTS; slot++) {
            if ((block->carved >> slot & 1) == 0)
                std::free(block->ptrs[slot]);
        }
        mem_block* next = block->next_block;
        std::free(block);
        block = next;
    }
    root_mem = nullptr;
    while (chunks != nullptr) {
        chunk* next = chunks->next;
        SH_UNPOISON(chunks, CHUNK_SIZE);
        std::free(chunks);
        chunks = next;
    }
    carve_next = nullptr;
    carve_left = 0;
    std::free(with_room);
    with_room = nullptr;
    with_room_count = 0;
    with_room_capacity = 0;
    std::free(oldest_first);
    oldest_first = nullptr;
    block_count = 0;
    block_capacity = 0;
}
