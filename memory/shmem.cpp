// Tracked allocation. Every pointer handed out is recorded in a list of 50-slot blocks, so
// that one sweep at exit releases the whole run's memory, whichever path the run ends by.
// This is the only file that calls malloc and free.
#include "shmem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag.h"
#include "shade.h"
#include "shdrglob.h"

mem_block* root_mem = nullptr;  // head of the block list; new blocks go in front

// A failed allocation ends the run like any other driver error.
[[noreturn]] static void out_of_memory()
{
    driver_error("Out of memory");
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

static void register_mem(void* ptr)
{
    mem_block* block = root_mem;
    while (block != nullptr && block->ecount == MEM_BLOCK_SLOTS)
        block = block->next_block;
    if (block == nullptr) {
        block = alloc_block();
        block->next_block = root_mem;
        root_mem = block;
    }
    for (void*& slot : block->ptrs) {
        if (slot == nullptr) {
            slot = ptr;
            block->ecount++;
            return;
        }
    }
}

static void deregister_mem(void* ptr)
{
    for (mem_block* block = root_mem; block != nullptr; block = block->next_block) {
        for (void*& slot : block->ptrs) {
            if (slot == ptr) {
                slot = nullptr;
                block->ecount--;
                return;
            }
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
}
