// Tracked allocation: everything long-lived is recorded and released in one sweep at exit.
#ifndef KELVAC_SHMEM_H
#define KELVAC_SHMEM_H

#include <cstddef>

void* sh_malloc(std::size_t size);  // never returns null: running out of memory ends the run
void sh_free(void* ptr);
char* strsave(const char* text);
void sh_release_mem();  // the exit handler that frees everything still recorded

#endif
