// Pixels: compositing over the background, and the PNG file (encoded by png.cpp), written as a
// whole through render_write_file (output_file.cpp); the PFM of the linear values; the names of
// numbered frames.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "render.h"

KvmVec3 render_composite(const KvmVec3& ci, const KvmVec3& oi, const KvmVec3& background)
{
    return {ci.x + (1 - oi.x) * background.x, ci.y + (1 - oi.y) * background.y,
            ci.z + (1 - oi.z) * background.z};
}

namespace {

bool write_bytes(FILE* file, const std::vector<uint8_t>& bytes, std::string* reason)
{
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        *reason = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

bool render_write_png(const RenderImage& image, const std::string& path, int threads, std::string* error)
{
    // The image is encoded once its file is open, so that a target that takes no file is found
    // before the work and an interrupted encoding leaves nothing behind either.
    return render_write_file(
        path,
        [&](FILE* file, std::string* reason) {
            std::vector<uint8_t> bytes;
            return render_encode_png(image, threads, &bytes, reason) && write_bytes(file, bytes, reason);
        },
        error);
}

bool render_write_bytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error)
{
    return render_write_file(
        path, [&](FILE* file, std::string* reason) { return write_bytes(file, bytes, reason); }, error);
}

bool render_frame_pattern(const std::string& pattern, std::string* error)
{
    int numbers = 0;
    for (size_t i = 0; i < pattern.size(); i++) {
        if (pattern[i] != '%')
            continue;
        size_t start = i++;
        if (i < pattern.size() && pattern[i] == '%')
            continue;
        // %d, or %0Nd with one digit N from 1 to 9; anything else is shown up to its letter.
        bool padded =
            i + 2 < pattern.size() && pattern[i] == '0' && pattern[i + 1] >= '1' && pattern[i + 1] <= '9';
        if (!(padded ? pattern[i + 2] == 'd' : i < pattern.size() && pattern[i] == 'd')) {
            size_t end = pattern.find_first_not_of("0123456789.-+ #'", i);
            std::string bad =
                pattern.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
            *error =
                "-o needs one %d or %0Nd (N from 1 to 9) for the frame number and %% for a percent "
                "sign, not \"" +
                bad + "\" in \"" + pattern + "\"";
            return false;
        }
        if (padded)
            i += 2;
        numbers++;
    }
    if (numbers != 1) {
        *error = "-o needs exactly one %d or %0Nd for the frame number, \"" + pattern + "\" has " +
                 std::to_string(numbers);
        return false;
    }
    return true;
}

std::string render_frame_name(const std::string& pattern, int frame)
{
    std::string name;
    for (size_t i = 0; i < pattern.size(); i++) {
        if (pattern[i] != '%') {
            name += pattern[i];
            continue;
        }
        i++;
        if (pattern[i] == '%') {
            name += '%';
            continue;
        }
        size_t width = 0;
        if (pattern[i] == '0') {
            width = static_cast<size_t>(pattern[i + 1] - '0');
            i += 2;
        }
        std::string digits = std::to_string(frame);
        if (digits.size() < width)
            name += std::string(width - digits.size(), '0');
        name += digits;
    }
    return name;
}

bool render_write_pfm(const RenderImage& image, const std::string& path, std::string* error)
{
    const RenderFloats& linear = image.values.empty() ? image.rgb : image.values;
    // A negative scale says the floats are little-endian, a positive one big-endian.
    const uint16_t probe = 1;
    bool little = *reinterpret_cast<const uint8_t*>(&probe) == 1;
    return render_write_file(
        path,
        [&](FILE* file, std::string* reason) {
            bool ok =
                std::fprintf(file, "PF\n%d %d\n%s\n", image.width, image.height, little ? "-1.0" : "1.0") > 0;
            for (int y = image.height - 1; ok && y >= 0; y--) {
                size_t row = static_cast<size_t>(y) * image.width * 3;
                ok = std::fwrite(linear.data() + row, sizeof(float), static_cast<size_t>(image.width) * 3,
                                 file) == static_cast<size_t>(image.width) * 3;
            }
            if (!ok)
                *reason = std::strerror(errno);
            return ok;
        },
        error);
}
