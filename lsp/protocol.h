// The protocol's framing on a byte stream: a header block with Content-Length, a blank line,
// then that many bytes of JSON.
#pragma once

#include <cstddef>
#include <string>

constexpr size_t MAX_HEADER_SIZE = 8192;         // bytes of one header block; real ones hold two short lines
constexpr size_t MAX_MESSAGE_SIZE = 256u << 20;  // bytes of one message body: documents of many megabytes fit

struct message_reader {
    std::string buffer;     // bytes read and not yet taken
    size_t discarding = 0;  // bytes of a refused body still to drop, so that the stream stays in step
    bool resync = false;    // junk was dropped: skip to the next "Content-Length"
};

enum read_status {
    read_more,     // no complete message yet
    read_message,  // BODY holds the next message
    read_refused,  // a header or body was dropped; PROBLEM says why
};

// Takes the next message out of the reader's buffer.
read_status next_message(message_reader& reader, std::string& body, std::string& problem);

// The framed form of BODY.
std::string frame_message(const std::string& body);
