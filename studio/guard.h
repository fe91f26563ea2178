// The studio's checks on every request: the token, the Host and Origin headers, the methods,
// the limits on bodies, images and concurrent renders. Plain functions of the request's texts,
// so that the tests can call them without a server.
#pragma once

#include <string>

constexpr int TOKEN_BYTES = 32;                  // 256 bits from the system's random source
constexpr size_t MAX_BODY_BYTES = 1 << 20;       // a request's body: a shader's text is far smaller
constexpr int MAX_IMAGE_SIDE = 2048;             // pixels along one side of a preview
constexpr long long MAX_IMAGE_PIXELS = 1 << 20;  // pixels in all: 1024 x 1024
constexpr int MAX_RENDERS = 2;                   // renders running at once; more are refused
constexpr const char* TOKEN_HEADER = "X-Studio-Token";

// A fresh token: TOKEN_BYTES random bytes as lower-case hexadecimal. Empty when the system's
// random source cannot be read.
std::string make_token();

// Compares in time that depends only on the lengths, so that a wrong guess tells nothing of
// how much of it was right.
bool same_token(const std::string& given, const std::string& token);

// Host must name the studio's own address: 127.0.0.1:PORT or localhost:PORT, exactly. Another
// name pointing at 127.0.0.1 (a rebinding attack) is refused.
bool host_allowed(const std::string& host, int port);

// An Origin, when the request has one, must be the studio's own page.
bool origin_allowed(bool has_origin, const std::string& origin, int port);

// Why a request is refused, or 0 when it may go on: the HTTP status to answer.
struct request_facts {
    std::string method;
    std::string path;
    std::string host;
    bool has_origin = false;
    std::string origin;
    std::string token;     // the token header's value, empty when missing
    size_t body_size = 0;  // from Content-Length
    bool chunked = false;  // a Transfer-Encoding header: a body of no length known beforehand
};
int refuse_status(const request_facts& request, int port, const std::string& token);

// The size of a preview asked for: false when a side is below 1 or above the limits.
bool image_size_allowed(int width, int height);
