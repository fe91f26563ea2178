// Splitting the input stream into messages. A broken header cannot say how long its body is, so
// the reader drops it and looks for the next header; a body that is too long is dropped by its
// announced length.
#include "protocol.h"

#include <cctype>

#include "text.h"

static bool same_name(const std::string& a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; i++)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && b[i] == '\0';
}

static std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Reads the Content-Length of the header block HEADER; -1 when it is missing or not a number.
static long long content_length(const std::string& header)
{
    long long length = -1;
    for (const std::string& line : split_lines(header, "\r\n")) {
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            return -1;
        if (!same_name(trim(line.substr(0, colon)), "Content-Length"))
            continue;
        std::string value = trim(line.substr(colon + 1));
        if (value.empty() || value.size() > 18)
            return -1;
        long long n = 0;
        for (char c : value) {
            if (c < '0' || c > '9')
                return -1;
            n = n * 10 + (c - '0');
        }
        length = n;
    }
    return length;
}

read_status next_message(message_reader& reader, std::string& body, std::string& problem)
{
    if (reader.discarding > 0) {
        size_t n = reader.discarding < reader.buffer.size() ? reader.discarding : reader.buffer.size();
        reader.buffer.erase(0, n);
        reader.discarding -= n;
        if (reader.discarding > 0)
            return read_more;
    }
    static const std::string name = "Content-Length";
    if (reader.resync) {
        size_t next = reader.buffer.find(name);
        if (next == std::string::npos) {
            // Keep what may be the start of the name, cut by the read.
            if (reader.buffer.size() >= name.size())
                reader.buffer.erase(0, reader.buffer.size() - (name.size() - 1));
            return read_more;
        }
        reader.buffer.erase(0, next);
        reader.resync = false;
    }
    size_t end = reader.buffer.find("\r\n\r\n");
    if (end == std::string::npos && reader.buffer.size() <= MAX_HEADER_SIZE)
        return read_more;
    if (end == std::string::npos || end > MAX_HEADER_SIZE) {
        // No blank line where a header must have ended: what came was not a header, but the
        // next one may follow inside it.
        reader.buffer.erase(0, 1);
        reader.resync = true;
        problem =
            "more than " + std::to_string(MAX_HEADER_SIZE) + " bytes without a header's end were dropped";
        return read_refused;
    }
    long long length = content_length(reader.buffer.substr(0, end));
    if (length < 0) {
        // Junk before a header (the rest of a broken message) joins its first line: the header
        // may still begin inside the block.
        size_t next = reader.buffer.find(name, 1);
        reader.buffer.erase(0, next < end ? next : end + 4);
        problem = "a header without a valid Content-Length was dropped";
        return read_refused;
    }
    if (static_cast<unsigned long long>(length) > MAX_MESSAGE_SIZE) {
        reader.buffer.erase(0, end + 4);
        reader.discarding = static_cast<size_t>(length);
        problem = "a message of " + std::to_string(length) + " bytes, more than " +
                  std::to_string(MAX_MESSAGE_SIZE) + ", was dropped";
        size_t n = reader.discarding < reader.buffer.size() ? reader.discarding : reader.buffer.size();
        reader.buffer.erase(0, n);
        reader.discarding -= n;
        return read_refused;
    }
    if (reader.buffer.size() - (end + 4) < static_cast<size_t>(length))
        return read_more;
    body = reader.buffer.substr(end + 4, static_cast<size_t>(length));
    reader.buffer.erase(0, end + 4 + static_cast<size_t>(length));
    return read_message;
}

std::string frame_message(const std::string& body)
{
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
