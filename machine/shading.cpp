// The shading library: noise, splines, spaces, colours, geometry and lights as pure functions of
// their operands and the read-only scene. Arithmetic runs in double and is rounded to float at the
// end, so that round trips through several spaces lose as little as the machine's floats allow.
// Nothing here can fault: degenerate inputs (zero vectors, singular matrices, NaN) give finite
// documented results or propagate NaN without undefined behaviour.
#include "shading.h"

#include <cmath>
#include <cstring>

#include "vec3.h"

namespace {

constexpr double PI = 3.14159265358979323846;

// Clipping planes of the camera, in camera-space units: the scene has none of its own, and
// depth() and screen space need a near and a far plane. The default camera stands 5 units from
// the origin, so the scenes kvorun and the previews draw lie well inside.
constexpr double CAMERA_NEAR = 0.1;
constexpr double CAMERA_FAR = 1000.0;

struct Vec {
    double x, y, z;
};

Vec vec(const KvmVec3& v)
{
    return {v.x, v.y, v.z};
}

KvmVec3 out(const Vec& v)
{
    return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

double length(const Vec& a)
{
    return std::sqrt(kvm_dot(a, a));
}

// A zero vector stays zero, so that a degenerate direction contributes nothing instead of NaN.
Vec normalize(const Vec& a)
{
    double len = length(a);
    return len > 0 ? kvm_scale(a, 1 / len) : Vec{0, 0, 0};
}

double clamp01(double v)
{
    if (!(v > 0)) {
        return 0;  // NaN too
    }
    return v < 1 ? v : 1;
}

// ---- Noise ----

// The lattice hash: each coordinate is folded into the running value and stirred with two
// multiply-xorshift rounds, so that neighbouring cells and the axes are unrelated.
uint32_t stir(uint32_t h)
{
    h ^= h >> 16;
    h *= 0x6b43a9b5u;
    h ^= h >> 13;
    h *= 0xc2f1e38du;
    h ^= h >> 16;
    return h;
}

uint32_t hash_coordinate(uint32_t h, int64_t c, int axis)
{
    uint64_t u = static_cast<uint64_t>(c);
    h += static_cast<uint32_t>(u) * 0x9e3779b9u;
    h ^= static_cast<uint32_t>(u >> 32) * 0x5851f42du;
    h += static_cast<uint32_t>(axis + 1) * 0x4c957f2du;
    return stir(h);
}

// The cell of a coordinate and the position inside it. A coordinate that is not finite, or too
// large for a cell number, counts as 0: noise of such a point is defined, just not interesting.
int64_t lattice(float x, double* frac)
{
    double v = x;
    if (!(v > -4.0e18 && v < 4.0e18)) {
        *frac = 0;
        return 0;
    }
    double f = std::floor(v);
    *frac = v - f;
    return static_cast<int64_t>(f);
}

// A period is a whole number of cells, at least one.
int64_t period_cells(float period)
{
    double r = std::round(static_cast<double>(period));
    if (!(r >= 1)) {
        return 1;
    }
    return r < 2147483648.0 ? static_cast<int64_t>(r) : 2147483648LL;
}

double fade(double t)
{
    return t * t * t * (t * (t * 6 - 15) + 10);
}

// Gradients of unit length, so that the sum below stays within sqrt(dim) / 2 of zero.
double gradient_dot(int dim, uint32_t h, const double* d)
{
    static const double r2 = std::sqrt(0.5), r3 = std::sqrt(1.0 / 3.0);
    switch (dim) {
    case 1: {
        // In one dimension a unit gradient is only +1 or -1; a slope in [-1, 1] varies the bumps.
        double g = static_cast<double>(h >> 8) / 8388607.5 - 1;
        return g * d[0];
    }
    case 2: {
        static const double g2[8][2] = {{1, 0},   {-1, 0},   {0, 1},    {0, -1},
                                        {r2, r2}, {-r2, r2}, {r2, -r2}, {-r2, -r2}};
        const double* g = g2[h >> 29];
        return g[0] * d[0] + g[1] * d[1];
    }
    case 3: {
        // The twelve edge directions of the cube.
        static const double g3[12][3] = {{r2, r2, 0}, {-r2, r2, 0}, {r2, -r2, 0}, {-r2, -r2, 0},
                                         {r2, 0, r2}, {-r2, 0, r2}, {r2, 0, -r2}, {-r2, 0, -r2},
                                         {0, r2, r2}, {0, -r2, r2}, {0, r2, -r2}, {0, -r2, -r2}};
        const double* g = g3[h % 12];
        return g[0] * d[0] + g[1] * d[1] + g[2] * d[2];
    }
    default: {
        // The 32 edge directions of the 4-cube: one coordinate 0, the others +-1.
        int zero = h >> 30;
        double sum = 0;
        int bit = 0;
        for (int i = 0; i < 4; i++) {
            if (i != zero) {
                sum += ((h >> bit) & 1 ? -r3 : r3) * d[i];
                bit++;
            }
        }
        return sum;
    }
    }
}

// Gradient noise in [0, 1]. The sum over the cell's corners is a weighted mean (the fade
// weights are positive and add up to 1) of gradients dotted with offsets, and the mean
// squared offset under those weights is at most dim / 4, so the sum lies within
// sqrt(dim) / 2 of zero; dividing by sqrt(dim) maps that bound onto [0, 1] exactly.
double gradient_noise(int dim, const float* x, const float* period, uint32_t seed)
{
    if (dim < 1 || dim > 4) {
        return 0.5;
    }
    int64_t cell[4], cells[4] = {0, 0, 0, 0};
    double frac[4], weight[4];
    for (int i = 0; i < dim; i++) {
        cell[i] = lattice(x[i], &frac[i]);
        weight[i] = fade(frac[i]);
        if (period) {
            cells[i] = period_cells(period[i]);
        }
    }
    double sum = 0;
    for (int corner = 0; corner < (1 << dim); corner++) {
        uint32_t h = stir(seed);
        double w = 1, d[4];
        for (int i = 0; i < dim; i++) {
            int bit = (corner >> i) & 1;
            int64_t c = cell[i] + bit;
            if (cells[i]) {
                c %= cells[i];
                if (c < 0) {
                    c += cells[i];
                }
            }
            h = hash_coordinate(h, c, i);
            d[i] = frac[i] - bit;
            w *= bit ? weight[i] : 1 - weight[i];
        }
        sum += w * gradient_dot(dim, h, d);
    }
    return clamp01(0.5 + sum / std::sqrt(static_cast<double>(dim)));
}

// A value in [0, 1) for the unit cell that holds x.
double cell_value(int dim, const float* x, uint32_t seed)
{
    if (dim < 1 || dim > 4) {
        return 0.5;
    }
    uint32_t h = stir(seed);
    for (int i = 0; i < dim; i++) {
        double frac;
        h = hash_coordinate(h, lattice(x[i], &frac), i);
    }
    return (h >> 8) / 16777216.0;
}

// Seeds of the noise channels: the float form and the three channels of the triple form are
// different noises, and cellnoise is unrelated to noise.
constexpr uint32_t NOISE_SEED = 0;
constexpr uint32_t CELL_SEED = 16;

}  // namespace

float kvm_noise(int dim, const float* x)
{
    return static_cast<float>(gradient_noise(dim, x, nullptr, NOISE_SEED));
}

KvmVec3 kvm_noise3(int dim, const float* x)
{
    return out({gradient_noise(dim, x, nullptr, NOISE_SEED + 1),
                gradient_noise(dim, x, nullptr, NOISE_SEED + 2),
                gradient_noise(dim, x, nullptr, NOISE_SEED + 3)});
}

float kvm_cellnoise(int dim, const float* x)
{
    return static_cast<float>(cell_value(dim, x, CELL_SEED));
}

KvmVec3 kvm_cellnoise3(int dim, const float* x)
{
    return out({cell_value(dim, x, CELL_SEED + 1), cell_value(dim, x, CELL_SEED + 2),
                cell_value(dim, x, CELL_SEED + 3)});
}

float kvm_pnoise(int dim, const float* x, const float* period)
{
    return static_cast<float>(gradient_noise(dim, x, period, NOISE_SEED));
}

KvmVec3 kvm_pnoise3(int dim, const float* x, const float* period)
{
    return out({gradient_noise(dim, x, period, NOISE_SEED + 1),
                gradient_noise(dim, x, period, NOISE_SEED + 2),
                gradient_noise(dim, x, period, NOISE_SEED + 3)});
}

// ---- random ----

namespace {

uint64_t stir64(uint64_t h)
{
    h ^= h >> 31;
    h *= 0x7fb5d329728ea185ULL;
    h ^= h >> 27;
    h *= 0x81dadef4bc2dd44dULL;
    h ^= h >> 33;
    return h;
}

uint64_t float_bits(float f)
{
    f += 0.0f;  // -0 and +0 are the same shading point
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

}  // namespace

uint64_t kvm_random_seed(const KvmVec3& p, float s, float t)
{
    uint64_t h = 0x243f6a8885a308d3ULL;
    for (float f : {p.x, p.y, p.z, s, t}) {
        h = stir64(h ^ float_bits(f));
    }
    return h;
}

// A 64-bit linear congruential generator; its high bits are well mixed after one more stir, and
// 24 of them fill a float's mantissa, so the value is below 1 exactly.
float kvm_random(uint64_t* state)
{
    *state = *state * 6364136223846793005ULL + 1442695040888963407ULL;
    uint64_t x = stir64(*state);
    return static_cast<float>(x >> 40) * (1.0f / 16777216.0f);
}

// ---- Splines ----

namespace {

// Basis matrices for the polynomial (t^3, t^2, t, 1) times the four control values.
const double CATMULL_ROM[4][4] = {
    {-0.5, 1.5, -1.5, 0.5}, {1, -2.5, 2, -0.5}, {-0.5, 0, 0.5, 0}, {0, 1, 0, 0}};
const double BEZIER[4][4] = {{-1, 3, -3, 1}, {3, -6, 3, 0}, {-3, 3, 0, 0}, {1, 0, 0, 0}};
const double BSPLINE[4][4] = {{-1.0 / 6, 3.0 / 6, -3.0 / 6, 1.0 / 6},
                              {3.0 / 6, -6.0 / 6, 3.0 / 6, 0},
                              {-3.0 / 6, 0, 3.0 / 6, 0},
                              {1.0 / 6, 4.0 / 6, 1.0 / 6, 0}};
// Hermite control values come as value, tangent, value, tangent, ...
const double HERMITE[4][4] = {{2, 1, -2, 1}, {-3, -2, 3, -1}, {0, 1, 0, 0}, {1, 0, 0, 0}};
// Linear interpolation between the middle two of the four values.
const double LINEAR[4][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, -1, 1, 0}, {0, 1, 0, 0}};

// The segment that t falls into, as the index of its first control value, and the weights of
// its four control values. False for a basis or count the basis cannot use.
bool spline_weights(int basis, float t, int n, int* first, double w[4])
{
    const double(*m)[4];
    int step, segments;
    switch (basis) {
    case 1: m = CATMULL_ROM, step = 1; break;
    case 2: m = BEZIER, step = 3; break;
    case 3: m = BSPLINE, step = 1; break;
    case 4: m = HERMITE, step = 2; break;
    case 5: m = LINEAR, step = 1; break;
    default: return false;
    }
    if (n < 4 || (n - 4) % step != 0) {
        return false;
    }
    segments = (n - 4) / step + 1;
    double u = clamp01(t) * segments;
    int seg = static_cast<int>(u);
    if (seg >= segments) {
        seg = segments - 1;
    }
    u -= seg;
    double powers[4] = {u * u * u, u * u, u, 1};
    for (int j = 0; j < 4; j++) {
        w[j] = 0;
        for (int i = 0; i < 4; i++) {
            w[j] += powers[i] * m[i][j];
        }
    }
    *first = seg * step;
    return true;
}

}  // namespace

bool kvm_spline(int basis, float t, const float* points, int n, float* out)
{
    int first;
    double w[4];
    if (!spline_weights(basis, t, n, &first, w)) {
        return false;
    }
    double sum = 0;
    for (int j = 0; j < 4; j++) {
        sum += w[j] * points[first + j];
    }
    *out = static_cast<float>(sum);
    return true;
}

bool kvm_spline3(int basis, float t, const KvmVec3* points, int n, KvmVec3* result)
{
    int first;
    double w[4];
    if (!spline_weights(basis, t, n, &first, w)) {
        return false;
    }
    Vec sum = {0, 0, 0};
    for (int j = 0; j < 4; j++) {
        sum = kvm_add(sum, kvm_scale(vec(points[first + j]), w[j]));
    }
    *result = out(sum);
    return true;
}

namespace {

// Index in the table + 1, or 0: the code tables all number their names from 1.
int name_code(const char* name, const char* const* names, int count)
{
    if (!name) {
        return 0;
    }
    for (int i = 0; i < count; i++) {
        if (std::strcmp(name, names[i]) == 0) {
            return i + 1;
        }
    }
    return 0;
}

}  // namespace

int kvm_spline_basis_code(const char* name)
{
    static const char* const names[] = {"catmull-rom", "bezier", "bspline", "hermite", "linear"};
    return name_code(name, names, 5);
}

// ---- Colours ----

namespace {

struct Mat3 {
    double m[3][3];
};

Vec apply(const Mat3& a, const Vec& v)
{
    return {a.m[0][0] * v.x + a.m[0][1] * v.y + a.m[0][2] * v.z,
            a.m[1][0] * v.x + a.m[1][1] * v.y + a.m[1][2] * v.z,
            a.m[2][0] * v.x + a.m[2][1] * v.y + a.m[2][2] * v.z};
}

double det3(const Mat3& a)
{
    return a.m[0][0] * (a.m[1][1] * a.m[2][2] - a.m[1][2] * a.m[2][1]) -
           a.m[0][1] * (a.m[1][0] * a.m[2][2] - a.m[1][2] * a.m[2][0]) +
           a.m[0][2] * (a.m[1][0] * a.m[2][1] - a.m[1][1] * a.m[2][0]);
}

// The inverse, or all zeros for a singular matrix.
Mat3 inverse3(const Mat3& a)
{
    Mat3 r = {};
    double det = det3(a);
    if (det == 0 || !std::isfinite(det)) {
        return r;
    }
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            // The cofactor of a[j][i], from the cyclic neighbours of row j and column i.
            int r1 = (j + 1) % 3, r2 = (j + 2) % 3, c1 = (i + 1) % 3, c2 = (i + 2) % 3;
            r.m[i][j] = (a.m[r1][c1] * a.m[r2][c2] - a.m[r1][c2] * a.m[r2][c1]) / det;
        }
    }
    return r;
}

// Linear sRGB primaries with the D65 white point, to CIE XYZ.
const Mat3 RGB_TO_XYZ = {{{0.4124564, 0.3575761, 0.1804375},
                          {0.2126729, 0.7151522, 0.0721750},
                          {0.0193339, 0.1191920, 0.9503041}}};
// The NTSC transmission matrix.
const Mat3 RGB_TO_YIQ = {{{0.299, 0.587, 0.114}, {0.596, -0.274, -0.322}, {0.211, -0.523, 0.312}}};

// The chromaticity of D65: the xy of black, which has none of its own.
constexpr double WHITE_X = 0.3127, WHITE_Y = 0.3290;

double max3(double a, double b, double c)
{
    return a > b ? (a > c ? a : c) : (b > c ? b : c);
}

double min3(double a, double b, double c)
{
    return a < b ? (a < c ? a : c) : (b < c ? b : c);
}

// Hue in [0, 1) of the hexcone shared by hsv and hsl: red 0, yellow 1/6, green 1/3, ...
double hue(const Vec& c, double mx, double range)
{
    if (!(range > 0)) {
        return 0;
    }
    double h;
    if (mx == c.x) {
        h = (c.y - c.z) / range;
        if (h < 0) {
            h += 6;
        }
    } else if (mx == c.y) {
        h = (c.z - c.x) / range + 2;
    } else {
        h = (c.x - c.y) / range + 4;
    }
    return h / 6;
}

// The rgb of a fully saturated hue at value 1, the hexcone's rim.
Vec hue_rgb(double h)
{
    h = (h - std::floor(h)) * 6;
    if (!std::isfinite(h)) {
        h = 0;
    }
    double r = std::fabs(h - 3) - 1, g = 2 - std::fabs(h - 2), b = 2 - std::fabs(h - 4);
    return {clamp01(r), clamp01(g), clamp01(b)};
}

Vec to_rgb(int from, const Vec& c)
{
    switch (from) {
    case 2: {  // hsv: the rim colour blended towards white by 1 - s, scaled by v
        Vec rim = hue_rgb(c.x);
        return kvm_scale(kvm_add(kvm_scale(rim, c.y), kvm_scale(Vec{1, 1, 1}, 1 - c.y)), c.z);
    }
    case 3: {  // hsl: chroma (1 - |2l - 1|) s around the lightness
        double chroma = (1 - std::fabs(2 * c.z - 1)) * c.y;
        Vec rim = hue_rgb(c.x);
        double base = c.z - chroma / 2;
        return kvm_add(kvm_scale(rim, chroma), Vec{base, base, base});
    }
    case 4: {
        static const Mat3 xyz_to_rgb = inverse3(RGB_TO_XYZ);
        return apply(xyz_to_rgb, c);
    }
    case 5: {  // xyY
        static const Mat3 xyz_to_rgb = inverse3(RGB_TO_XYZ);
        if (c.y == 0) {
            return {0, 0, 0};
        }
        Vec xyz = {c.x * c.z / c.y, c.z, (1 - c.x - c.y) * c.z / c.y};
        return apply(xyz_to_rgb, xyz);
    }
    case 6: {
        static const Mat3 yiq_to_rgb = inverse3(RGB_TO_YIQ);
        return apply(yiq_to_rgb, c);
    }
    default: return c;
    }
}

Vec from_rgb(int to, const Vec& c)
{
    switch (to) {
    case 2: {
        double mx = max3(c.x, c.y, c.z), range = mx - min3(c.x, c.y, c.z);
        return {hue(c, mx, range), mx > 0 ? range / mx : 0, mx};
    }
    case 3: {
        double mx = max3(c.x, c.y, c.z), mn = min3(c.x, c.y, c.z), range = mx - mn, l = (mx + mn) / 2;
        double denom = 1 - std::fabs(2 * l - 1);
        return {hue(c, mx, range), denom > 0 ? range / denom : 0, l};
    }
    case 4: return apply(RGB_TO_XYZ, c);
    case 5: {
        Vec xyz = apply(RGB_TO_XYZ, c);
        double sum = xyz.x + xyz.y + xyz.z;
        if (sum == 0) {
            return {WHITE_X, WHITE_Y, 0};
        }
        return {xyz.x / sum, xyz.y / sum, xyz.y};
    }
    case 6: return apply(RGB_TO_YIQ, c);
    default: return c;
    }
}

}  // namespace

bool kvm_ctransform(int to, int from, const KvmVec3& c, KvmVec3* result)
{
    if (to < 1 || to > 6 || from < 1 || from > 6) {
        return false;
    }
    *result = to == from ? c : out(from_rgb(to, to_rgb(from, vec(c))));
    return true;
}

int kvm_color_space_code(const char* name)
{
    static const char* const names[] = {"rgb", "hsv", "hsl", "xyz", "xyY", "YIQ"};
    if (name && std::strcmp(name, "XYZ") == 0) {
        return 4;
    }
    return name_code(name, names, 6);
}

// ---- Point spaces ----

namespace {

struct Mat4 {
    double m[4][4];
};

Mat4 identity4()
{
    Mat4 r = {};
    for (int i = 0; i < 4; i++) {
        r.m[i][i] = 1;
    }
    return r;
}

Mat4 from_floats(const float (&a)[4][4])
{
    Mat4 r;
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            r.m[i][j] = a[i][j];
        }
    }
    return r;
}

Mat4 multiply(const Mat4& a, const Mat4& b)
{
    Mat4 r = {};
    for (int i = 0; i < 4; i++) {
        for (int k = 0; k < 4; k++) {
            for (int j = 0; j < 4; j++) {
                r.m[i][j] += a.m[i][k] * b.m[k][j];
            }
        }
    }
    return r;
}

// Gauss-Jordan elimination with partial pivoting; a singular matrix gives all zeros, which
// sends every point to the origin instead of to NaN.
Mat4 inverse4(const Mat4& a)
{
    double w[4][8];
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            w[i][j] = a.m[i][j];
            w[i][j + 4] = i == j ? 1 : 0;
        }
    }
    for (int col = 0; col < 4; col++) {
        int pivot = col;
        for (int i = col + 1; i < 4; i++) {
            if (std::fabs(w[i][col]) > std::fabs(w[pivot][col])) {
                pivot = i;
            }
        }
        if (!(std::fabs(w[pivot][col]) > 0)) {
            return Mat4{};
        }
        for (int j = 0; j < 8; j++) {
            double t = w[col][j];
            w[col][j] = w[pivot][j];
            w[pivot][j] = t;
        }
        double p = w[col][col];
        for (int j = 0; j < 8; j++) {
            w[col][j] /= p;
        }
        for (int i = 0; i < 4; i++) {
            if (i != col && w[i][col] != 0) {
                double f = w[i][col];
                for (int j = 0; j < 8; j++) {
                    w[i][j] -= f * w[col][j];
                }
            }
        }
    }
    Mat4 r;
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            r.m[i][j] = w[i][j + 4];
        }
    }
    return r;
}

// Camera space to screen space: the perspective projection, x and y divided by z and scaled so
// that the field of view spans [-1, 1] across the shorter side, z mapped to 0 at the near and
// 1 at the far plane.
Mat4 projection(const KvmCamera& cam)
{
    double fov = cam.fov;
    if (!(fov > 1e-6)) {
        fov = 1e-6;
    } else if (!(fov < PI - 1e-6)) {
        fov = PI - 1e-6;
    }
    double s = 1 / std::tan(fov / 2);
    Mat4 p = {};
    p.m[0][0] = s;
    p.m[1][1] = s;
    p.m[2][2] = CAMERA_FAR / (CAMERA_FAR - CAMERA_NEAR);
    p.m[2][3] = -CAMERA_FAR * CAMERA_NEAR / (CAMERA_FAR - CAMERA_NEAR);
    p.m[3][2] = 1;
    return p;
}

// Screen space to NDC: the image window to [0, 1] x [0, 1] with y down; z kept.
Mat4 screen_to_ndc(const KvmCamera& cam)
{
    double aspect = cam.width > 0 && cam.height > 0 ? static_cast<double>(cam.width) / cam.height : 1;
    double half_w = aspect >= 1 ? aspect : 1, half_h = aspect >= 1 ? 1 : 1 / aspect;
    Mat4 a = identity4();
    a.m[0][0] = 1 / (2 * half_w);
    a.m[0][3] = 0.5;
    a.m[1][1] = -1 / (2 * half_h);
    a.m[1][3] = 0.5;
    return a;
}

Mat4 ndc_to_raster(const KvmCamera& cam)
{
    Mat4 a = identity4();
    a.m[0][0] = cam.width;
    a.m[1][1] = cam.height;
    return a;
}

// World space to the space of `code` (1 to 7).
Mat4 world_to_space(const KvmScene& scene, int code)
{
    switch (code) {
    case 5: return inverse4(from_floats(scene.object_to_world));
    case 6: return inverse4(from_floats(scene.shader_to_world));
    case 4: return identity4();
    default: break;
    }
    Mat4 m = inverse4(from_floats(scene.camera.camera_to_world));
    if (code == 3) {
        return m;
    }
    m = multiply(projection(scene.camera), m);
    if (code == 2) {
        return m;
    }
    m = multiply(screen_to_ndc(scene.camera), m);
    if (code == 7) {
        return m;
    }
    return multiply(ndc_to_raster(scene.camera), m);
}

Mat4 space_to_world(const KvmScene& scene, int code)
{
    switch (code) {
    case 3: return from_floats(scene.camera.camera_to_world);
    case 4: return identity4();
    case 5: return from_floats(scene.object_to_world);
    case 6: return from_floats(scene.shader_to_world);
    default: return inverse4(world_to_space(scene, code));
    }
}

bool space_matrix(const KvmScene& scene, int to, int from, Mat4* m)
{
    if (to < 1 || to > 7 || from < 1 || from > 7) {
        return false;
    }
    *m = multiply(world_to_space(scene, to), space_to_world(scene, from));
    return true;
}

Vec linear_part(const Mat4& m, const Vec& v)
{
    return {m.m[0][0] * v.x + m.m[0][1] * v.y + m.m[0][2] * v.z,
            m.m[1][0] * v.x + m.m[1][1] * v.y + m.m[1][2] * v.z,
            m.m[2][0] * v.x + m.m[2][1] * v.y + m.m[2][2] * v.z};
}

// The whole projective transform; a point on the plane that maps to infinity (w = 0) keeps
// its undivided coordinates.
Vec project(const Mat4& m, const Vec& p)
{
    Vec r = kvm_add(linear_part(m, p), Vec{m.m[0][3], m.m[1][3], m.m[2][3]});
    double w = m.m[3][0] * p.x + m.m[3][1] * p.y + m.m[3][2] * p.z + m.m[3][3];
    return w != 0 ? kvm_scale(r, 1 / w) : r;
}

}  // namespace

bool kvm_transform_point(const KvmScene& scene, int to, int from, const KvmVec3& p, KvmVec3* result)
{
    Mat4 m;
    if (!space_matrix(scene, to, from, &m)) {
        return false;
    }
    *result = out(project(m, vec(p)));
    return true;
}

bool kvm_transform_vector(const KvmScene& scene, int to, int from, const KvmVec3& v, KvmVec3* result)
{
    Mat4 m;
    if (!space_matrix(scene, to, from, &m)) {
        return false;
    }
    *result = out(linear_part(m, vec(v)));
    return true;
}

bool kvm_transform_normal(const KvmScene& scene, int to, int from, const KvmVec3& n, KvmVec3* result)
{
    Mat4 m;
    if (!space_matrix(scene, to, from, &m)) {
        return false;
    }
    Mat3 lin;
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            lin.m[i][j] = m.m[j][i];  // transposed, then inverted below
        }
    }
    *result = out(apply(inverse3(lin), vec(n)));
    return true;
}

int kvm_point_space_code(const char* name)
{
    static const char* const names[] = {"raster", "screen", "camera", "world", "object", "shader", "NDC"};
    if (name && std::strcmp(name, "current") == 0) {
        return 4;
    }
    return name_code(name, names, 7);
}

// ---- Geometry ----

namespace {

Vec reflect(const Vec& i, const Vec& n)
{
    return kvm_sub(i, kvm_scale(n, 2 * kvm_dot(n, i)));
}

Vec refract(const Vec& i, const Vec& n, double eta)
{
    double cosi = kvm_dot(i, n);
    double k = 1 - eta * eta * (1 - cosi * cosi);
    if (!(k >= 0)) {
        return {0, 0, 0};
    }
    return kvm_sub(kvm_scale(i, eta), kvm_scale(n, eta * cosi + std::sqrt(k)));
}

}  // namespace

KvmVec3 kvm_reflect(const KvmVec3& i, const KvmVec3& n)
{
    return out(reflect(vec(i), vec(n)));
}

KvmVec3 kvm_refract(const KvmVec3& i, const KvmVec3& n, float eta)
{
    return out(refract(vec(i), vec(n), eta));
}

KvmVec3 kvm_faceforward(const KvmVec3& n, const KvmVec3& i, const KvmVec3& nref)
{
    // A surface seen exactly edge-on keeps its normal.
    return kvm_dot(vec(i), vec(nref)) > 0 ? KvmVec3{-n.x, -n.y, -n.z} : n;
}

void kvm_fresnel(const KvmVec3& i, const KvmVec3& n, float eta, float* kr, float* kt, KvmVec3* r, KvmVec3* t)
{
    Vec in = normalize(vec(i)), nn = normalize(vec(n));
    double e = eta;
    double cosi = -kvm_dot(in, nn);
    double sint2 = e * e * (1 - cosi * cosi);
    double reflected = 1;
    Vec transmitted = {0, 0, 0};
    if (sint2 <= 1) {
        double cost = std::sqrt(1 - sint2);
        double ci = std::fabs(cosi);
        // With eta = n1 / n2: rs = (n1 cos i - n2 cos t) / (n1 cos i + n2 cos t), rp likewise
        // with the cosines swapped, both divided through by n2.
        double ds = e * ci + cost, dp = ci + e * cost;
        if (ds != 0 && dp != 0) {
            double rs = (e * ci - cost) / ds, rp = (ci - e * cost) / dp;
            reflected = clamp01((rs * rs + rp * rp) / 2);
        }
        transmitted = refract(in, nn, e);
    }
    *kr = static_cast<float>(reflected);
    *kt = static_cast<float>(1 - reflected);
    *r = out(reflect(in, nn));
    *t = out(transmitted);
}

KvmVec3 kvm_rotate(const KvmVec3& p, float angle, const KvmVec3& a, const KvmVec3& b)
{
    Vec k = normalize(kvm_sub(vec(b), vec(a)));
    if (kvm_dot(k, k) == 0) {
        return p;
    }
    // Rodrigues' rotation of p - a about the unit axis k.
    Vec v = kvm_sub(vec(p), vec(a));
    double c = std::cos(static_cast<double>(angle)), s = std::sin(static_cast<double>(angle));
    Vec rotated = kvm_add(kvm_add(kvm_scale(v, c), kvm_scale(kvm_cross(k, v), s)),
                          kvm_scale(k, kvm_dot(k, v) * (1 - c)));
    return out(kvm_add(vec(a), rotated));
}

float kvm_ptlined(const KvmVec3& a, const KvmVec3& b, const KvmVec3& p)
{
    Vec va = vec(a), ab = kvm_sub(vec(b), va), ap = kvm_sub(vec(p), va);
    double len2 = kvm_dot(ab, ab);
    double t = len2 > 0 ? clamp01(kvm_dot(ap, ab) / len2) : 0;
    return static_cast<float>(length(kvm_sub(ap, kvm_scale(ab, t))));
}

float kvm_depth(const KvmScene& scene, const KvmVec3& p)
{
    Vec cam = project(world_to_space(scene, 3), vec(p));
    return static_cast<float>(clamp01((cam.z - CAMERA_NEAR) / (CAMERA_FAR - CAMERA_NEAR)));
}

// ---- Lights ----

KvmLightPrep kvm_prepare_light(const KvmLight& light)
{
    Vec dir = normalize(vec(light.direction));
    Vec away = normalize(kvm_scale(dir, -1));
    return {{dir.x, dir.y, dir.z}, {away.x, away.y, away.z}, std::cos(static_cast<double>(light.cone_angle))};
}

KvmCone kvm_prepare_cone(const KvmVec3& axis, float angle)
{
    return kvm_prepare_cone(axis, angle, std::cos(static_cast<double>(angle)));
}

KvmCone kvm_prepare_cone(const KvmVec3& axis, float angle, double cos_angle)
{
    Vec a = normalize(vec(axis));
    return {{a.x, a.y, a.z}, cos_angle, !(angle < PI)};
}

bool kvm_light_visits(const KvmLight& light, const KvmVec3& p, const KvmVec3& axis, float angle, KvmVec3* l,
                      KvmVec3* cl)
{
    return kvm_light_visits_prepared(light, kvm_prepare_light(light), p, kvm_prepare_cone(axis, angle), l,
                                     cl);
}

bool kvm_light_visits_prepared(const KvmLight& light, const KvmLightPrep& prep, const KvmVec3& p,
                               const KvmCone& cone, KvmVec3* l, KvmVec3* cl)
{
    Vec dir = {prep.dir[0], prep.dir[1], prep.dir[2]};
    Vec to_light, unit_to_light;  // the way to the light, and that way as a unit vector
    double attenuation = 1;
    switch (light.kind) {
    case KVM_DISTANT_LIGHT:
        to_light = kvm_scale(dir, -1);
        unit_to_light = {prep.away[0], prep.away[1], prep.away[2]};
        break;
    case KVM_POINT_LIGHT:
    case KVM_SPOT_LIGHT: {
        to_light = kvm_sub(vec(light.position), vec(p));
        double dist = length(to_light);
        if (light.kind == KVM_SPOT_LIGHT && dist > 0 &&
            kvm_dot(kvm_scale(to_light, -1 / dist), dir) < prep.cos_cone) {
            return false;
        }
        if (dist > 0 && light.falloff != 0) {
            attenuation = std::pow(dist, -static_cast<double>(light.falloff));
        }
        unit_to_light = normalize(to_light);
        break;
    }
    default: return false;
    }
    if (!cone.every &&
        kvm_dot(unit_to_light, Vec{cone.axis[0], cone.axis[1], cone.axis[2]}) < cone.cos_angle) {
        return false;
    }
    *l = out(to_light);
    *cl = out(kvm_scale(vec(light.color), attenuation));
    return true;
}

KvmVec3 kvm_ambient(const KvmScene& scene)
{
    Vec sum = {0, 0, 0};
    for (const KvmLight& light : scene.lights) {
        if (light.kind == KVM_AMBIENT_LIGHT) {
            sum = kvm_add(sum, vec(light.color));
        }
    }
    return out(sum);
}

namespace {

// The lights in the hemisphere around n, as illuminance(P, N, PI/2) would visit them, each
// weighted by `lobe` of its unit direction.
template <typename Lobe>
KvmVec3 hemisphere_sum(const KvmScene& scene, const KvmLightPrep* preps, const KvmVec3& p, const KvmVec3& n,
                       Lobe lobe)
{
    Vec sum = {0, 0, 0};
    // The hemisphere's angle never changes, so neither does its cosine.
    static const double hemisphere_cos = std::cos(static_cast<double>(static_cast<float>(PI / 2)));
    KvmCone cone = kvm_prepare_cone(n, static_cast<float>(PI / 2), hemisphere_cos);
    for (const KvmLight& light : scene.lights) {
        KvmVec3 l, cl;
        const KvmLightPrep prep = preps ? preps[&light - scene.lights.data()] : kvm_prepare_light(light);
        if (kvm_light_visits_prepared(light, prep, p, cone, &l, &cl)) {
            sum = kvm_add(sum, kvm_scale(vec(cl), lobe(normalize(vec(l)))));
        }
    }
    return out(sum);
}

double blinn(const Vec& l, const Vec& n, const Vec& v, double roughness)
{
    Vec h = normalize(kvm_add(l, v));
    double c = kvm_dot(n, h);
    if (!(c > 0)) {
        return 0;
    }
    return std::pow(c, 1 / (roughness > 1e-6 ? roughness : 1e-6));
}

}  // namespace

KvmVec3 kvm_diffuse(const KvmScene& scene, const KvmVec3& p, const KvmVec3& n, const KvmLightPrep* preps)
{
    Vec nn = normalize(vec(n));
    return hemisphere_sum(scene, preps, p, n, [&](const Vec& l) {
        double c = kvm_dot(nn, l);
        return c > 0 ? c : 0;
    });
}

KvmVec3 kvm_specular(const KvmScene& scene, const KvmVec3& p, const KvmVec3& n, const KvmVec3& v,
                     float roughness, const KvmLightPrep* preps)
{
    Vec nn = normalize(vec(n)), vn = normalize(vec(v));
    return hemisphere_sum(scene, preps, p, n, [&](const Vec& l) { return blinn(l, nn, vn, roughness); });
}

KvmVec3 kvm_phong(const KvmScene& scene, const KvmVec3& p, const KvmVec3& n, const KvmVec3& v, float size,
                  const KvmLightPrep* preps)
{
    Vec nn = normalize(vec(n));
    Vec r = normalize(reflect(kvm_scale(normalize(vec(v)), -1), nn));
    return hemisphere_sum(scene, preps, p, n, [&](const Vec& l) {
        double c = kvm_dot(r, l);
        return c > 0 ? std::pow(c, static_cast<double>(size)) : 0;
    });
}

KvmVec3 kvm_specularbrdf(const KvmVec3& l, const KvmVec3& n, const KvmVec3& v, float roughness)
{
    double w = blinn(normalize(vec(l)), normalize(vec(n)), normalize(vec(v)), roughness);
    return out(Vec{w, w, w});
}
