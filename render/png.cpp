// Encoding the image: linear floats to 8-bit sRGB through a table, and the PNG stream, whose rows
// are filtered and compressed in bands on several threads. The bands are pieces of one zlib
// stream (each but the last ends on a byte boundary with a sync flush, each starts from the
// bytes before it as its dictionary), so the file is one ordinary PNG; libpng writes the
// chunks around it, zlib compresses.
#include <png.h>
#include <zlib.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "render.h"

namespace {

// Floats in [0, 1) fall into buckets by their top bits (sign, exponent and the first 7 bits of
// the mantissa): 1/128 of an octave each, finer than one step of the 8-bit encoding anywhere in
// [0, 1), so a bucket needs at most a step or two from its first code.
constexpr int SRGB_BUCKET_SHIFT = 16;
constexpr uint32_t SRGB_ONE_BITS = 0x3F800000;  // the bits of 1.0f
constexpr uint32_t SRGB_BUCKETS = SRGB_ONE_BITS >> SRGB_BUCKET_SHIFT;

struct SrgbTable {
    float threshold[256];         // [k]: the smallest float the formula encodes as k or more
    uint8_t first[SRGB_BUCKETS];  // the code of each bucket's smallest float
};

float float_of_bits(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Each threshold starts from the exact inverse of the encoding at the middle between two codes,
// then moves float by float to where the formula itself changes; the formula does not decrease
// as a float grows, so that float is the threshold.
SrgbTable* build_srgb_table()
{
    SrgbTable* table = static_cast<SrgbTable*>(std::malloc(sizeof(SrgbTable)));
    table->threshold[0] = 0;
    for (int k = 1; k < 256; k++) {
        double e = (k - 0.5) / 255;
        float x = static_cast<float>(e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4));
        while (render_srgb8_formula(x) >= k)
            x = std::nextafter(x, 0.0f);
        while (render_srgb8_formula(x) < k)
            x = std::nextafter(x, 2.0f);
        table->threshold[k] = x;
    }
    int code = 0;
    for (uint32_t b = 0; b < SRGB_BUCKETS; b++) {
        float smallest = float_of_bits(b << SRGB_BUCKET_SHIFT);
        while (code < 255 && smallest >= table->threshold[code + 1])
            code++;
        table->first[b] = static_cast<uint8_t>(code);
    }
    return table;
}

const SrgbTable& srgb_table()
{
    static const SrgbTable* table = build_srgb_table();
    return *table;
}

uint8_t encode_srgb(const SrgbTable& table, float linear)
{
    if (!(linear > 0))  // also NaN
        return 0;
    if (linear >= 1)
        return 255;
    uint32_t bits;
    std::memcpy(&bits, &linear, sizeof bits);
    int code = table.first[bits >> SRGB_BUCKET_SHIFT];
    while (code < 255 && linear >= table.threshold[code + 1])
        code++;
    return static_cast<uint8_t>(code);
}

int paeth(int a, int b, int c)
{
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Filters one row of `n` bytes against the row above (`prior`, all zeros for the first row) with
// each of the five PNG filters and keeps the one whose bytes, read as signed, have the smallest
// sum of magnitudes: the usual heuristic, which libpng applies too. `out` takes the filter type
// and the n bytes; `trial` has room for 5 n bytes. One loop a filter, so that each is simple.
void filter_row(const uint8_t* row, const uint8_t* prior, size_t n, uint8_t* out, uint8_t* trial)
{
    const size_t bpp = 3;
    uint8_t* none = trial;
    uint8_t* sub = trial + n;
    uint8_t* up = trial + 2 * n;
    uint8_t* average = trial + 3 * n;
    uint8_t* paeth_bytes = trial + 4 * n;
    std::memcpy(none, row, n);
    for (size_t i = 0; i < bpp; i++) {
        sub[i] = row[i];
        up[i] = static_cast<uint8_t>(row[i] - prior[i]);
        average[i] = static_cast<uint8_t>(row[i] - prior[i] / 2);
        paeth_bytes[i] = static_cast<uint8_t>(row[i] - prior[i]);  // Paeth of (0, b, 0) is b
    }
    for (size_t i = bpp; i < n; i++) {
        sub[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
        up[i] = static_cast<uint8_t>(row[i] - prior[i]);
        average[i] = static_cast<uint8_t>(row[i] - (row[i - bpp] + prior[i]) / 2);
    }
    for (size_t i = bpp; i < n; i++)
        paeth_bytes[i] = static_cast<uint8_t>(row[i] - paeth(row[i - bpp], prior[i], prior[i - bpp]));
    long best_sum = -1;
    int best = 0;
    for (int type = 0; type < 5; type++) {
        const uint8_t* t = trial + type * n;
        long sum = 0;
        for (size_t i = 0; i < n; i++)
            sum += std::abs(static_cast<int>(static_cast<int8_t>(t[i])));
        if (best_sum < 0 || sum < best_sum)
            best_sum = sum, best = type;
    }
    out[0] = static_cast<uint8_t>(best);
    std::memcpy(out + 1, trial + best * n, n);
}

// A deflate stream for each thread, set up once and reset for every band it compresses: zlib's
// state is a quarter of a megabyte, too much to allocate and first touch band by band.
struct Deflater {
    z_stream z;
    bool ready = false;
    std::vector<uint8_t> window;  // the dictionary of the band, from the bands before it
    std::vector<uint8_t> out;     // room for the band's compressed bytes, which are copied out
    ~Deflater()
    {
        if (ready)
            deflateEnd(&z);
    }
};

thread_local Deflater deflater;

// Compresses band i as raw deflate data that continues the stream of the bands before it.
bool deflate_band(std::vector<RenderPngBand>& bands, int i)
{
    z_stream& z = deflater.z;
    if (!deflater.ready) {
        std::memset(&z, 0, sizeof z);
        if (deflateInit2(&z, RENDER_PNG_LEVEL, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK)
            return false;
        deflater.ready = true;
    } else if (deflateReset(&z) != Z_OK) {
        return false;
    }
    // The window of deflate is 32 KB: the bytes before the band are what a decoder has seen.
    RenderPngBand& band = bands[i];
    size_t dictionary = band.offset < 32768 ? band.offset : 32768;
    std::vector<uint8_t>& window = deflater.window;
    window.resize(dictionary);
    size_t start = band.offset - dictionary;
    for (int j = band.dictionary_band; j < i; j++) {
        const RenderPngBand& before = bands[j];
        size_t from = before.offset < start ? start : before.offset;
        std::memcpy(window.data() + (from - start), before.filtered.data() + (from - before.offset),
                    before.offset + before.size - from);
    }
    bool ok =
        dictionary == 0 || deflateSetDictionary(&z, window.data(), static_cast<uInt>(dictionary)) == Z_OK;
    std::vector<uint8_t>& out = deflater.out;
    out.resize(deflateBound(&z, band.filtered.size()) + 64);
    z.next_in = band.filtered.data();
    z.avail_in = static_cast<uInt>(band.filtered.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    bool last = i + 1 == static_cast<int>(bands.size());
    int status = ok ? deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH) : Z_STREAM_ERROR;
    ok = ok && (last ? status == Z_STREAM_END : status == Z_OK && z.avail_in == 0 && z.avail_out > 0);
    band.deflated.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(z.total_out));
    return ok;
}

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

void append_bytes(png_structp png, png_bytep data, size_t length)
{
    std::vector<uint8_t>* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void flush_nothing(png_structp) {}

// libpng reports errors by longjmp, so this function holds nothing that needs a destructor
// between setjmp and its end. The compressed stream goes out as IDAT chunks of libpng's own
// making, after the header chunks it writes.
bool write_chunks(int width, int height, const std::vector<uint8_t>& stream, std::vector<uint8_t>* out,
                  PngError* error)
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
    png_set_write_fn(png, out, append_bytes, flush_nothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
    for (size_t at = 0; at < stream.size(); at += RENDER_PNG_CHUNK_BYTES) {
        size_t n = stream.size() - at < RENDER_PNG_CHUNK_BYTES ? stream.size() - at : RENDER_PNG_CHUNK_BYTES;
        png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), stream.data() + at, n);
    }
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Filters the rows of band i into its own buffer. It encodes the row above it again, for
// the filters that look up; the row above the image is all zeros to them.
void filter_band(RenderPngStream* stream, int i)
{
    const RenderImage& image = *stream->image;
    RenderPngBand& band = stream->bands[i];
    size_t row_bytes = static_cast<size_t>(image.width) * 3;
    const SrgbTable& table = srgb_table();
    std::vector<uint8_t> rows(2 * row_bytes, 0), trial(5 * row_bytes);
    band.filtered.resize(band.size);
    uint8_t* previous = rows.data();
    uint8_t* current = rows.data() + row_bytes;
    for (int y = band.first_row - 1; y < band.first_row + band.rows; y++) {
        if (y < 0)
            continue;
        const float* linear = image.rgb.data() + static_cast<size_t>(y) * row_bytes;
        // A value view (--show) is written as it is, 0 to 1 over 0 to 255.
        for (size_t k = 0; k < row_bytes; k++)
            current[k] = !image.display ? encode_srgb(table, linear[k])
                                        : static_cast<uint8_t>(std::lround(
                                              255 * (linear[k] > 0 ? linear[k] < 1 ? linear[k] : 1 : 0)));
        if (y >= band.first_row)
            filter_row(current, previous, row_bytes,
                       band.filtered.data() + static_cast<size_t>(y - band.first_row) * (row_bytes + 1),
                       trial.data());
        std::swap(previous, current);
    }
    band.adler =
        adler32(adler32(0, nullptr, 0), band.filtered.data(), static_cast<uInt>(band.filtered.size()));
}

// With the stream's lock held: one row fewer missing for band i.
void row_arrived(RenderPngStream* stream, int i)
{
    if (--stream->bands[i].rows_missing == 0) {
        stream->to_filter.push_back(i);
        stream->ready.notify_all();
    }
}

}  // namespace

uint8_t render_srgb8_formula(float linear)
{
    if (!(linear > 0))  // also NaN
        return 0;
    if (linear >= 1)
        return 255;
    float encoded = linear <= 0.0031308f ? 12.92f * linear : 1.055f * std::pow(linear, 1 / 2.4f) - 0.055f;
    return static_cast<uint8_t>(std::lround(encoded * 255));
}

uint8_t render_srgb8(float linear)
{
    return encode_srgb(srgb_table(), linear);
}

namespace {

// The render threads, kept from one call of render_parallel to the next: a render of a few
// milliseconds (the studio's quick pass, a frame of a sequence) would otherwise spend as long
// again starting its threads, each with a new allocator arena and machine states to set up.
// The pool grows to the most threads asked for at once and never shrinks; its threads wait on
// their own condition variable and live as long as the process.
struct PoolBatch {
    const std::function<void(int)>* work = nullptr;
    int count = 0;
    std::atomic<int> next{0};
    int running = 0;  // workers not yet done with it, under the pool's lock
    std::condition_variable done;
};

struct PoolWorker {
    std::condition_variable wake;
    PoolBatch* batch = nullptr;  // under the pool's lock: what to work on, or none
};

struct Pool {
    std::mutex lock;
    std::vector<PoolWorker*> idle;  // workers without a batch
};

// Never destroyed: its threads may still wait on it while the process exits.
Pool& pool()
{
    static Pool* p = new Pool;
    return *p;
}

void pool_worker(PoolWorker* self)
{
    Pool& p = pool();
    std::unique_lock<std::mutex> hold(p.lock);
    for (;;) {
        self->wake.wait(hold, [self] { return self->batch != nullptr; });
        PoolBatch* batch = self->batch;
        hold.unlock();
        for (int i = batch->next.fetch_add(1); i < batch->count; i = batch->next.fetch_add(1))
            (*batch->work)(i);
        hold.lock();
        self->batch = nullptr;
        p.idle.push_back(self);
        if (--batch->running == 0)
            batch->done.notify_one();
    }
}

}  // namespace

void render_parallel(int count, int threads, const std::function<void(int)>& work)
{
    if (count <= 0)
        return;
    PoolBatch batch;
    batch.work = &work;
    batch.count = count;
    int wanted = threads < count ? threads : count;
    if (wanted < 1)
        wanted = 1;
    Pool& p = pool();
    std::unique_lock<std::mutex> hold(p.lock);
    // Every worker gets the batch before any is woken, and the lock is held until all are, so
    // that they start together: a new thread that ran at once could take the calling thread's
    // core and hold back the waking of the others. A call from inside a worker takes other
    // workers, or new ones, and never waits for itself.
    for (int k = 0; k < wanted; k++) {
        PoolWorker* w;
        if (!p.idle.empty()) {
            w = p.idle.back();
            p.idle.pop_back();
        } else {
            w = new PoolWorker;
            std::thread(pool_worker, w).detach();
        }
        w->batch = &batch;
        w->wake.notify_one();
    }
    batch.running = wanted;
    batch.done.wait(hold, [&batch] { return batch.running == 0; });
}

int render_thread_count(int requested)
{
    if (requested > 0)
        return requested;
    int cores = static_cast<int>(std::thread::hardware_concurrency());
    return cores > 0 ? cores : 1;
}

void render_png_start(const RenderImage& image, RenderPngStream* stream)
{
    stream->image = &image;
    size_t row_bytes = static_cast<size_t>(image.width) * 3;
    // Bands of whole rows, of a size fixed by the width alone, so that the file does not depend
    // on the number of threads.
    stream->band_rows = static_cast<int>(RENDER_PNG_BAND_BYTES / (row_bytes + 1));
    if (stream->band_rows < 1)
        stream->band_rows = 1;
    stream->bands.clear();
    for (int y = 0; y < image.height; y += stream->band_rows) {
        RenderPngBand band;
        band.first_row = y;
        band.rows = image.height - y < stream->band_rows ? image.height - y : stream->band_rows;
        band.offset = static_cast<size_t>(y) * (row_bytes + 1);
        band.size = band.rows * (row_bytes + 1);
        band.rows_missing = band.rows + (y > 0 ? 1 : 0);
        // The deflate window reaches back 32 KB into the bands before.
        band.dictionary_band = static_cast<int>(stream->bands.size());
        while (band.dictionary_band > 0 && stream->bands[band.dictionary_band - 1].offset +
                                                   stream->bands[band.dictionary_band - 1].size + 32768 >
                                               band.offset)
            band.dictionary_band--;
        band.unfiltered = static_cast<int>(stream->bands.size()) - band.dictionary_band + 1;
        band.readers = 1;
        for (int j = band.dictionary_band; j < static_cast<int>(stream->bands.size()); j++)
            stream->bands[j].readers++;
        stream->bands.push_back(std::move(band));
    }
    stream->to_filter.clear();
    stream->to_deflate.clear();
    stream->tasks_left = 2 * static_cast<int>(stream->bands.size());
}

void render_png_row_done(RenderPngStream* stream, int y)
{
    std::lock_guard<std::mutex> hold(stream->lock);
    int band = y / stream->band_rows;
    row_arrived(stream, band);
    // The last row of a band is also the row above the next.
    if (band + 1 < static_cast<int>(stream->bands.size()) && stream->bands[band + 1].first_row == y + 1)
        row_arrived(stream, band + 1);
}

bool render_png_work(RenderPngStream* stream, bool wait)
{
    std::unique_lock<std::mutex> hold(stream->lock);
    for (;;) {
        // Filtering first: it makes the compression of bands ready.
        std::vector<int>& queue = !stream->to_filter.empty() ? stream->to_filter : stream->to_deflate;
        if (!queue.empty()) {
            bool filter = &queue == &stream->to_filter;
            int i = queue.back();
            queue.pop_back();
            stream->tasks_left--;
            hold.unlock();
            std::vector<RenderPngBand>& bands = stream->bands;
            if (!filter) {
                bands[i].ok = deflate_band(bands, i);
                // A band's filtered bytes go once the last compression that reads them is done,
                // so that the threads reuse the memory rather than freeing it all at the end.
                hold.lock();
                for (int j = bands[i].dictionary_band; j <= i; j++)
                    if (--bands[j].readers == 0)
                        std::vector<uint8_t>().swap(bands[j].filtered);
                return true;
            }
            filter_band(stream, i);
            hold.lock();
            // The bands whose dictionary reaches back into this one, this one included.
            bool woke = false;
            for (int k = i; k < static_cast<int>(bands.size()) && bands[k].dictionary_band <= i; k++)
                if (--bands[k].unfiltered == 0) {
                    stream->to_deflate.push_back(k);
                    woke = true;
                }
            if (woke)
                stream->ready.notify_all();
            return true;
        }
        if (!wait || stream->tasks_left == 0)
            return false;
        stream->ready.wait(hold);
    }
}

bool render_encode_png(const RenderImage& image, int threads, std::vector<uint8_t>* png, std::string* error)
{
    RenderPngStream stream;
    render_png_start(image, &stream);
    for (int y = 0; y < image.height; y++)
        render_png_row_done(&stream, y);
    threads = render_thread_count(threads);
    if (threads > static_cast<int>(stream.bands.size()))
        threads = static_cast<int>(stream.bands.size());
    render_parallel(threads, threads, [&](int) {
        while (render_png_work(&stream, true)) {
        }
    });
    return render_png_finish(&stream, png, error);
}

bool render_png_finish(RenderPngStream* stream, std::vector<uint8_t>* png, std::string* error)
{
    const std::vector<RenderPngBand>& bands = stream->bands;
    const RenderImage& image = *stream->image;
    // The zlib stream: its header (deflate with a 32 KB window; the level class is only a
    // hint to readers), the bands in order, the Adler-32 of all filtered bytes.
    int level_class = RENDER_PNG_LEVEL < 2 ? 0 : RENDER_PNG_LEVEL < 6 ? 1 : RENDER_PNG_LEVEL == 6 ? 2 : 3;
    int flags = level_class << 6;
    flags += 31 - (0x78 * 256 + flags) % 31;
    std::vector<uint8_t> zlib = {0x78, static_cast<uint8_t>(flags)};
    uLong adler = adler32(0, nullptr, 0);
    for (const RenderPngBand& band : bands) {
        if (!band.ok) {
            *error = "zlib could not compress the image";
            return false;
        }
        zlib.insert(zlib.end(), band.deflated.begin(), band.deflated.end());
        adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.size));
    }
    for (int shift = 24; shift >= 0; shift -= 8)
        zlib.push_back(static_cast<uint8_t>(adler >> shift));

    PngError png_error = {""};
    png->clear();
    if (!write_chunks(image.width, image.height, zlib, png, &png_error)) {
        *error = png_error.message;
        return false;
    }
    return true;
}
