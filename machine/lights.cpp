// Light rigs from a file: a small JSON document (read with nlohmann-json) that kvorun and
// kvorender both take, so one rig lights a single shading point and a whole preview alike.
// docs/machine.md describes the format.
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "scene.h"

namespace {

constexpr double PI = 3.14159265358979323846;

using nlohmann::json;

// A triple from [x, y, z], or from one number for all three when `grey` allows it.
bool read_triple(const json& value, bool grey, KvmVec3* out)
{
    if (grey && value.is_number()) {
        float g = value.get<float>();
        *out = {g, g, g};
        return std::isfinite(g);
    }
    if (!value.is_array() || value.size() != 3)
        return false;
    float v[3];
    for (int i = 0; i < 3; i++) {
        if (!value[i].is_number())
            return false;
        v[i] = value[i].get<float>();
        if (!std::isfinite(v[i]))
            return false;
    }
    *out = {v[0], v[1], v[2]};
    return true;
}

bool read_light(const json& entry, KvmLight* light, std::string* error)
{
    if (!entry.is_object()) {
        *error = "a light is an object";
        return false;
    }
    static const char* const KEYS[] = {"kind",      "direction", "position", "color",
                                       "intensity", "cone",      "falloff"};
    for (auto it = entry.begin(); it != entry.end(); ++it) {
        bool known = false;
        for (const char* key : KEYS)
            known = known || it.key() == key;
        if (!known) {
            *error = "unknown key \"" + it.key() + "\"";
            return false;
        }
    }
    std::string kind =
        entry.contains("kind") && entry["kind"].is_string() ? entry["kind"].get<std::string>() : "";
    bool distant = kind == "distant", point = kind == "point", spot = kind == "spot";
    if (!distant && !point && !spot && kind != "ambient") {
        *error = "\"kind\" is one of \"ambient\", \"distant\", \"point\", \"spot\"";
        return false;
    }
    *light = {distant ? KVM_DISTANT_LIGHT
              : point ? KVM_POINT_LIGHT
              : spot  ? KVM_SPOT_LIGHT
                      : KVM_AMBIENT_LIGHT,
              {0, 0, 0},
              {0, 0, 0},
              {1, 1, 1},
              0,
              point || spot ? 2.0f : 0.0f};
    // Each key a kind does not use is refused, so that a misplaced one is not silently lost.
    struct Use {
        const char* key;
        bool used;
    } uses[] = {{"direction", distant || spot},
                {"position", point || spot},
                {"cone", spot},
                {"falloff", point || spot}};
    for (const Use& u : uses) {
        if (u.used && !entry.contains(u.key) && std::string(u.key) != "falloff") {
            *error = "a " + kind + " light needs \"" + u.key + "\"";
            return false;
        }
        if (!u.used && entry.contains(u.key)) {
            *error = "a " + kind + " light takes no \"" + u.key + "\"";
            return false;
        }
    }
    if (entry.contains("direction")) {
        KvmVec3 d;
        float length = 0;
        if (read_triple(entry["direction"], false, &d))
            length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        if (!(length > 0 && std::isfinite(length))) {
            *error = "\"direction\" is three numbers, not all 0";
            return false;
        }
        light->direction = {d.x / length, d.y / length, d.z / length};
    }
    if (entry.contains("position") && !read_triple(entry["position"], false, &light->position)) {
        *error = "\"position\" is three numbers";
        return false;
    }
    KvmVec3 color = {1, 1, 1};
    if (entry.contains("color") && !read_triple(entry["color"], true, &color)) {
        *error = "\"color\" is three numbers or one";
        return false;
    }
    float intensity = 1;
    if (entry.contains("intensity")) {
        intensity = entry["intensity"].is_number() ? entry["intensity"].get<float>() : NAN;
        if (!std::isfinite(intensity)) {
            *error = "\"intensity\" is a number";
            return false;
        }
    }
    light->color = {color.x * intensity, color.y * intensity, color.z * intensity};
    if (entry.contains("cone")) {
        float cone = entry["cone"].is_number() ? entry["cone"].get<float>() : NAN;
        if (!(cone > 0 && cone <= 180)) {
            *error = "\"cone\" is the half angle in degrees, above 0 and at most 180";
            return false;
        }
        light->cone_angle = static_cast<float>(cone * PI / 180);
    }
    if (entry.contains("falloff")) {
        float falloff = entry["falloff"].is_number() ? entry["falloff"].get<float>() : NAN;
        if (!(falloff >= 0 && falloff <= 16)) {
            *error = "\"falloff\" is an exponent from 0 to 16";
            return false;
        }
        light->falloff = falloff;
    }
    return true;
}

}  // namespace

bool kvm_parse_lights(const std::string& text, std::vector<KvmLight>* lights, std::string* error)
{
    json document = json::parse(text, nullptr, false);
    if (document.is_discarded()) {
        *error = "not JSON";
        return false;
    }
    if (!document.is_object() || !document.contains("lights") || !document["lights"].is_array() ||
        document.size() != 1) {
        *error = "the rig is an object with one key, \"lights\", holding an array of lights";
        return false;
    }
    std::vector<KvmLight> rig;
    for (size_t i = 0; i < document["lights"].size(); i++) {
        KvmLight light;
        if (!read_light(document["lights"][i], &light, error)) {
            *error = "light " + std::to_string(i + 1) + ": " + *error;
            return false;
        }
        rig.push_back(light);
    }
    *lights = rig;
    return true;
}

bool kvm_read_lights(const std::string& path, std::vector<KvmLight>* lights, std::string* error)
{
    // Read in pieces up to one byte past the bound, so that /dev/zero or an endless pipe ends.
    std::ifstream in(path, std::ios::binary);
    std::string text;
    char piece[65536];
    while (in && text.size() <= KVM_LIGHTS_FILE_BYTES) {
        in.read(piece, sizeof piece);
        text.append(piece, static_cast<size_t>(in.gcount()));
    }
    if (in.bad() || (!in.eof() && text.size() <= KVM_LIGHTS_FILE_BYTES)) {
        *error = path + ": cannot read the file";
        return false;
    }
    if (text.size() > KVM_LIGHTS_FILE_BYTES) {
        *error = path + ": the file is larger than " + std::to_string(KVM_LIGHTS_FILE_BYTES) + " bytes";
        return false;
    }
    if (!kvm_parse_lights(text, lights, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}
