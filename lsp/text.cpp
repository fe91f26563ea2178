// Line, column and URI conversions between the compiler's view of a file and the protocol's.
#include "text.h"

std::vector<size_t> line_starts(const std::string& text)
{
    std::vector<size_t> starts{0};
    for (size_t i = 0; i < text.size(); i++)
        if (text[i] == '\n')
            starts.push_back(i + 1);
    return starts;
}

std::vector<std::string> split_lines(const std::string& text, const std::string& end)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t stop = text.find(end, at);
        if (stop == std::string::npos)
            stop = text.size();
        lines.push_back(text.substr(at, stop - at));
        at = stop + end.size();
    }
    return lines;
}

std::string line_at(const std::string& text, const std::vector<size_t>& starts, size_t line)
{
    if (line >= starts.size())
        return "";
    size_t begin = starts[line];
    size_t end = line + 1 < starts.size() ? starts[line + 1] - 1 : text.size();
    if (end > begin && text[end - 1] == '\r')
        end--;
    return text.substr(begin, end - begin);
}

// The length in bytes of the UTF-8 character that starts at byte AT of S; 1 for a byte that
// cannot start one or a sequence cut short.
static size_t char_length(const std::string& s, size_t at)
{
    unsigned char lead = static_cast<unsigned char>(s[at]);
    size_t n = lead < 0x80           ? 1
               : (lead >> 5) == 0x6  ? 2
               : (lead >> 4) == 0xE  ? 3
               : (lead >> 3) == 0x1E ? 4
                                     : 1;
    if (at + n > s.size())
        return 1;
    for (size_t i = 1; i < n; i++)
        if ((static_cast<unsigned char>(s[at + i]) & 0xC0) != 0x80)
            return 1;
    return n;
}

int utf16_units(const std::string& line, size_t bytes)
{
    if (bytes > line.size())
        bytes = line.size();
    int units = 0;
    size_t at = 0;
    while (at < bytes) {
        size_t n = char_length(line, at);
        units += n == 4 ? 2 : 1;  // characters beyond the basic plane take a surrogate pair
        at += n;
    }
    return units;
}

size_t byte_offset(const std::string& line, int units)
{
    size_t at = 0;
    int seen = 0;
    while (at < line.size()) {
        size_t n = char_length(line, at);
        int width = n == 4 ? 2 : 1;
        if (seen + width > units)
            break;
        seen += width;
        at += n;
    }
    return at;
}

static bool identifier_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool identifier_at(const std::string& line, size_t at, size_t& start, size_t& end)
{
    if (at > line.size())
        return false;
    // A cursor just past the last character of a name (the end of a word typed) still names it.
    if ((at == line.size() || !identifier_char(line[at])) && at > 0 && identifier_char(line[at - 1]))
        at--;
    if (at >= line.size() || !identifier_char(line[at]))
        return false;
    start = at;
    while (start > 0 && identifier_char(line[start - 1]))
        start--;
    end = at;
    while (end < line.size() && identifier_char(line[end]))
        end++;
    // An identifier begins with a letter: skip digits and underscores that cannot begin one, so
    // that "2x" names x and "12" names nothing.
    while (start < end &&
           !((line[start] >= 'a' && line[start] <= 'z') || (line[start] >= 'A' && line[start] <= 'Z')))
        start++;
    return start < end && start <= at;
}

static int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool uri_to_path(const std::string& uri, std::string& path)
{
    const std::string scheme = "file://";
    if (uri.compare(0, scheme.size(), scheme) != 0)
        return false;
    std::string rest = uri.substr(scheme.size());
    // "file://localhost/x" and "file:///x" name the same file; another host is not ours to open.
    if (rest.compare(0, 9, "localhost") == 0)
        rest.erase(0, 9);
    if (rest.empty() || rest[0] != '/')
        return false;
    path.clear();
    for (size_t i = 0; i < rest.size(); i++) {
        if (rest[i] == '%' && i + 2 < rest.size() && hex_value(rest[i + 1]) >= 0 &&
            hex_value(rest[i + 2]) >= 0) {
            path += static_cast<char>(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2]));
            i += 2;
            continue;
        }
        if (rest[i] == '?' || rest[i] == '#')
            break;
        path += rest[i];
    }
    // A NUL inside a path would cut it short at the system's door: refuse the URI instead.
    return path.find('\0') == std::string::npos;
}

std::string path_to_uri(const std::string& path)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (char c : path) {
        unsigned char u = static_cast<unsigned char>(c);
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                    c == '-' || c == '.' || c == '_' || c == '~';
        if (keep) {
            uri += c;
        } else {
            uri += '%';
            uri += digits[u >> 4];
            uri += digits[u & 15];
        }
    }
    return uri;
}
