// Tracked allocation. Every pointer handed out is recorded in a list of 50-slot blocks, so
// that one sweep at exit releases the whole run's memory, whichever path the run ends by.
// Recording takes constant time: the blocks that have a free slot are kept on a stack of their
// own, so a recording never walks past the full blocks, of which a large compile makes
// hundreds. Small requests, nearly all of a run's, are carved from large regions: a large
// compile makes some fifteen thousand of them, and one malloc and one free for each cost more
// than the rest of the bookkeeping. A carved pointer is recorded like any other, with a bit of
// its block saying that the sweep releases its region rather than the pointer. This is the
// only file that calls malloc and free.
#include "shmem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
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

// Carving. A piece starts on an 8-byte boundary, the strictest alignment of anything the
// compiler allocates (pointers and doubles). Pieces come from the arena, a static region large
// enough for a compile near the code limit, and past it from chunks mapped one at a time. The
// arena's pages cost nothing until they are carved, and they stay with the process: a second
// compile in the same process (the benchmarks, the unit tests) reuses them without the kernel.
// Under the address sanitizer each piece is preceded by a poisoned word holding its size: it
// parts the piece from the one before, so an overrun is caught as it would be between two
// mallocs, and it lets sh_free poison a freed piece. The leak checker does not look into
// mapped memory of its own accord: each chunk is named to it as a place that holds pointers,
// since the blocks, carved too, record the malloc'd ones.
struct chunk {
    chunk* next;  // the chunk made before this one
};
constexpr std::size_t PIECE_ALIGN = 8;
constexpr std::size_t CHUNK_HEAD = (sizeof(chunk) + PIECE_ALIGN - 1) & ~(PIECE_ALIGN - 1);
constexpr std::size_t ARENA_SIZE = 2 * 1024 * 1024;  // a near-limit compile carves about 1 MB
constexpr std::size_t CHUNK_SIZE = 1024 * 1024;      // address space of one chunk
constexpr std::size_t FIRST_STEP = 16 * 1024;        // a typical shader's whole run fits in it
constexpr std::size_t LARGEST_STEP = 128 * 1024;     // steps double up to this size
constexpr std::size_t LARGEST_CARVED = 1024;         // larger requests go to malloc itself
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t PIECE_HEAD = sizeof(std::size_t);
#else
constexpr std::size_t PIECE_HEAD = 0;
#endif

static_assert(MEM_BLOCK_SLOTS <= 64, "a block's carved slots are the bits of one 64-bit word");

alignas(4096) static char arena[ARENA_SIZE];
static char* arena_mapped = arena;     // the arena's pages below this are in; kept by the sweep
static bool arena_taken = false;       // carving has started in the arena since the last sweep
static chunk* chunks = nullptr;        // the chunks made, newest first
static char* carve_next = nullptr;     // the first free byte of the region carved now
static char* carve_end = nullptr;      // the end of that region
static char* mapped_end = nullptr;     // the region's pages below this are mapped in
static std::size_t step = FIRST_STEP;  // bytes mapped in next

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

static void* carve(std::size_t size);

// Blocks are carved too; they are not recorded, and go with their region at the sweep.
static mem_block* alloc_block()
{
    auto* block = static_cast<mem_block*>(carve(sizeof(mem_block)));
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

// Once every 50 recordings at most. This and the other rare steps of an allocation (mapping in
// pages, a new region) are kept out of line: inlined, they made every sh_malloc save and
// restore six registers, about half of a large compile's allocation instructions.
[[gnu::noinline]] static void add_block()
{
    mem_block* block = alloc_block();
    block->next_block = root_mem;
    root_mem = block;
    push_room(block, 0);
    if (block_count == block_capacity)
        oldest_first = static_cast<mem_block**>(grown(oldest_first, &block_capacity, sizeof(mem_block*)));
    oldest_first[block_count++] = block;
}

static void register_mem(void* ptr, bool carved)
{
    if (with_room_count == 0)
        add_block();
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
// carved piece stays in its region until the sweep.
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

// A chunk is address space only; map_in brings its pages in as the carving reaches them.
static chunk* new_chunk()
{
#if defined(MADV_POPULATE_WRITE)
    void* mem = mmap(nullptr, CHUNK_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED)
        out_of_memory();
#else
    void* mem = std::malloc(CHUNK_SIZE);
    if (mem == nullptr)
        out_of_memory();
#endif
#if defined(__SANITIZE_ADDRESS__)
    __lsan_register_root_region(mem, CHUNK_SIZE);
#endif
    return static_cast<chunk*>(mem);
}

static void delete_chunk(chunk* old)
{
    SH_UNPOISON(old, CHUNK_SIZE);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_unregister_root_region(old, CHUNK_SIZE);
#endif
#if defined(MADV_POPULATE_WRITE)
    munmap(old, CHUNK_SIZE);
#else
    std::free(old);
#endif
}

// Pages are mapped in just ahead of the carving, in steps of a few dozen, one call each: a
// large compile fills some three hundred pages, and taking each as a separate fault cost more
// than the compile's whole allocation bookkeeping. Where the kernel cannot map ahead, the
// pages come by faults as they are touched, as malloc's would. Out of line, like add_block.
[[gnu::noinline]] static void map_in(const char* end)
{
    while (mapped_end < end) {
        std::size_t room = static_cast<std::size_t>(carve_end - mapped_end);
        std::size_t length = step < room ? step : room;
#if defined(MADV_POPULATE_WRITE)
        madvise(mapped_end, length, MADV_POPULATE_WRITE);
#endif
        mapped_end += length;
        if (step < LARGEST_STEP)
            step *= 2;
    }
    if (carve_end == arena + ARENA_SIZE && mapped_end > arena_mapped)
        arena_mapped = mapped_end;
}

// Carving moves on to a new region: the arena first, then a new chunk. Out of line, like
// add_block.
[[gnu::noinline]] static void next_region()
{
    if (!arena_taken) {
        arena_taken = true;
        carve_next = arena;
        carve_end = arena + ARENA_SIZE;
        mapped_end = arena_mapped;
    } else {
        chunk* fresh = new_chunk();
        carve_next = reinterpret_cast<char*>(fresh);
        carve_end = carve_next + CHUNK_SIZE;
        mapped_end = carve_next;
        map_in(carve_next + CHUNK_HEAD);
        fresh->next = chunks;
        chunks = fresh;
        carve_next += CHUNK_HEAD;
    }
    SH_POISON(carve_next, static_cast<std::size_t>(carve_end - carve_next));
}

// The rest of a region too small for a request is left unused: requests are at most
// LARGEST_CARVED bytes, so that wastes at most a thousandth of a region.
static void* carve(std::size_t size)
{
    std::size_t piece = PIECE_HEAD + ((size + PIECE_ALIGN - 1) & ~(PIECE_ALIGN - 1));
    if (piece > static_cast<std::size_t>(carve_end - carve_next))
        next_region();
    if (carve_next + piece > mapped_end)
        map_in(carve_next + piece);
    char* ptr = carve_next + PIECE_HEAD;
#if defined(__SANITIZE_ADDRESS__)
    SH_UNPOISON(carve_next, PIECE_HEAD);
    std::memcpy(carve_next, &size, sizeof size);
    SH_POISON(carve_next, PIECE_HEAD);
#endif
    SH_UNPOISON(ptr, size);
    carve_next += piece;
    return ptr;
}

// A freed piece stays in its region until the sweep; the sanitizer is told it is gone.
static void forget_piece(void* ptr)
{
#if defined(__SANITIZE_ADDRESS__)
    char* head = static_cast<char*>(ptr) - PIECE_HEAD;
    std::size_t size;
    SH_UNPOISON(head, PIECE_HEAD);
    std::memcpy(&size, head, sizeof size);
    SH_POISON(head, PIECE_HEAD + size);
#else
    (void)ptr;
#endif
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
    if (deregister_mem(ptr))
        forget_piece(ptr);
    else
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
        block = block->next_block;
    }
    root_mem = nullptr;
    while (chunks != nullptr) {
        chunk* next = chunks->next;
        delete_chunk(chunks);
        chunks = next;
    }
    // The arena stays, its pages mapped in; what was carved from it is gone.
    SH_POISON(arena, ARENA_SIZE);
    arena_taken = false;
    carve_next = nullptr;
    carve_end = nullptr;
    mapped_end = nullptr;
    step = FIRST_STEP;
    std::free(with_room);
    with_room = nullptr;
    with_room_count = 0;
    with_room_capacity = 0;
    std::free(oldest_first);
    oldest_first = nullptr;
    block_count = 0;
    block_capacity = 0;
}
