// Files carried inside the studio: its page and the examples (written by studio_embed).
#pragma once

#include <cstddef>

struct embedded_file {
    const char* name;  // the name the page asks for, null at the end of a table
    const char* data;  // its bytes, with a 0 after them
    size_t size;
};

extern const embedded_file studio_page_files[];  // index.html, app.js, app.css; empty without Node.js
extern const embedded_file studio_examples[];    // examples/*.sl and the headers they include

// The entry called NAME in TABLE, or null.
const embedded_file* find_embedded(const embedded_file* table, const char* name);
