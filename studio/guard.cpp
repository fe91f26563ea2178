// The request checks. The token comes from getrandom(2), the kernel's random source.
#include "guard.h"

#include <sys/random.h>

#include <cerrno>

std::string make_token()
{
    unsigned char bytes[TOKEN_BYTES];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return "";
        got += static_cast<size_t>(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    return token;
}

bool same_token(const std::string& given, const std::string& token)
{
    if (token.empty() || given.size() != token.size())
        return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < token.size(); i++)
        difference |= static_cast<unsigned char>(given[i] ^ token[i]);
    return difference == 0;
}

bool host_allowed(const std::string& host, int port)
{
    std::string suffix = ":" + std::to_string(port);
    return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

bool origin_allowed(bool has_origin, const std::string& origin, int port)
{
    if (!has_origin)
        return true;
    std::string suffix = ":" + std::to_string(port);
    return origin == "http://127.0.0.1" + suffix || origin == "http://localhost" + suffix;
}

int refuse_status(const request_facts& request, int port, const std::string& token)
{
    if (!host_allowed(request.host, port))
        return 421;  // misdirected: not a name of this server
    if (!origin_allowed(request.has_origin, request.origin, port))
        return 403;
    if (request.method != "GET" && request.method != "POST")
        return 405;  // OPTIONS among them: no preflight is ever answered
    // A body must say its length, so that one over the limit is refused before it is read.
    if (request.chunked)
        return 411;
    if (request.body_size > MAX_BODY_BYTES)
        return 413;
    bool api = request.path.compare(0, 5, "/api/") == 0;
    if (api && !same_token(request.token, token))
        return 401;
    if (!api && request.method != "GET")
        return 405;
    return 0;
}

bool image_size_allowed(int width, int height)
{
    return width >= 1 && height >= 1 && width <= MAX_IMAGE_SIDE && height <= MAX_IMAGE_SIDE &&
           static_cast<long long>(width) * height <= MAX_IMAGE_PIXELS;
}
