// Pixels: sRGB encoding, compositing over the background, and the PNG and PFM files, written as a
// whole through render_write_file (output_file.cpp).
#include <png.h>

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "render.h"

namespace {

struct PngError {
    char message[256];  // libpng's own text
};

void on_png_error(png_structp png, png_const_charp message)
{
    PngError* e = static_cast<PngError*>(png_get_error_ptr(png));
    std::snprintf(e->message, sizeof e->message, "%s", message);
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp, so this function holds nothing that needs a destructor
// between setjmp and the end of writing.
bool write_rows(FILE* file, int width, int height, png_bytep* rows, PngError* error)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, on_png_error, on_png_warning);
    if (!png) {
        std::snprintf(error->message, sizeof error->message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(error->message, sizeof error->message, "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

uint8_t render_srgb8(float linear)
{
    if (!(linear > 0))  // also NaN
        return 0;
    if (linear >= 1)
        return 255;
    float encoded = linear <= 0.0031308f ? 12.92f * linear : 1.055f * std::pow(linear, 1 / 2.4f) - 0.055f;
    return static_cast<uint8_t>(std::lround(encoded * 255));
}

KvmVec3 render_composite(const KvmVec3& ci, const KvmVec3& oi, const KvmVec3& background)
{
    return {ci.x + (1 - oi.x) * background.x, ci.y + (1 - oi.y) * background.y,
            ci.z + (1 - oi.z) * background.z};
}

bool render_write_png(const RenderImage& image, const std::string& path, std::string* error)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(image.width) * image.height * 3);
    for (size_t i = 0; i < bytes.size(); i++) {
        float v = image.rgb[i];
        bytes[i] = !image.display ? render_srgb8(v)
                                  : static_cast<uint8_t>(std::lround(255 * (v > 0 ? v < 1 ? v : 1 : 0)));
    }
    std::vector<png_bytep> rows(image.height);
    for (int y = 0; y < image.height; y++)
        rows[y] = bytes.data() + static_cast<size_t>(y) * image.width * 3;
    return render_write_file(
        path,
        [&](FILE* file, std::string* reason) {
            PngError png_error = {""};
            bool ok = write_rows(file, image.width, image.height, rows.data(), &png_error);
            if (!ok)
                *reason = png_error.message;
            return ok;
        },
        error);
}

bool render_write_pfm(const RenderImage& image, const std::string& path, std::string* error)
{
    const std::vector<float>& linear = image.values.empty() ? image.rgb : image.values;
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
