// The shader machine as a library: one program shared by states on many threads, trace callbacks
// that run fresh states from inside a run, numbers read and written the same in a decimal-comma
// locale, and refusals with the verifier's messages. The small object files are laid out by hand
// from the object format, their code instruction by instruction.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kvo.h"
#include "machine.h"
#include "opcodes.h"
#include "values.h"

namespace {

// An object file of a surface shader "s" with the given header lines and code bytes.
std::string object(int requires_slots, const std::vector<std::string>& lines, const std::vector<int>& code)
{
    std::string text = "; version 0.3\n; shadername s 0\n; shadertype 0\n; requires " +
                       std::to_string(requires_slots) + "\n; codesize " + std::to_string(code.size()) +
                       "\n; numstrings 0\n";
    for (const std::string& line : lines)
        text += line + "\n";
    return text + "-\n" + kvo_code_text(code);
}

KvmProgram load(const std::string& text)
{
    KvmProgram program;
    std::vector<std::string> messages;
    EXPECT_TRUE(kvm_load(text, "t.kvo", &program, &messages));
    for (const std::string& m : messages)
        ADD_FAILURE() << m;
    return program;
}

// x = xcomp(P) * 2
const std::string twice_px =
    object(47, {"; sym x float 45 1 1", "; const float <2> 46"},
           {oENDINIT, oPUSH3, 0, 6, oXCOMP, oPUSH, 0, 46, oMUL, oASSIGN, 0, 45, oEND});

// Ci = trace(P, I)
const std::string trace_pi =
    object(44, {}, {oENDINIT, oPUSH3, 0, 6, oPUSH3, 0, 15, oTRACE, oASSIGN3, 0, 18, oEND});

TEST(Machine, RefusesWithTheVerifiersMessages)
{
    KvmProgram program;
    std::vector<std::string> messages;
    EXPECT_FALSE(kvm_load(object(44, {}, {oENDINIT, 200, oEND}), "t.kvo", &program, &messages));
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], "t.kvo: invalid opcode 200 at position 1");
}

TEST(Machine, StatesOnManyThreadsShareOneProgram)
{
    const KvmProgram program = load(twice_px);
    const KvmScene scene = kvm_default_scene();
    const KvmSymbol* x = kvm_find_symbol(program, "x");
    ASSERT_NE(x, nullptr);
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            KvmState state;
            for (int i = 0; i < 500; i++) {
                kvm_init_state(&state, program, scene);
                float px = static_cast<float>(t * 1000 + i);
                kvm_set_triple(&state, KVO_P, {px, 0, 0});
                if (!kvm_run(&state) || kvm_get_float(state, x->offset) != 2 * px)
                    wrong[t]++;
            }
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// Each traced ray runs the same shader again one level deeper and adds 1 to the red of what it
// sees; rays deeper than the scene's limit see the black background.
KvmVec3 trace_again(const KvmScene& scene, const KvmVec3& from, const KvmVec3& dir, int depth,
                    long long* steps, void* user)
{
    const KvmProgram& program = *static_cast<const KvmProgram*>(user);
    KvmState state;
    kvm_init_state(&state, program, scene);
    state.ray_depth = depth;
    state.step_limit = *steps;
    kvm_set_triple(&state, KVO_P, from);
    kvm_set_triple(&state, KVO_I, dir);
    bool ok = kvm_run(&state);
    *steps -= state.steps;
    if (!ok)
        return {-100, 0, 0};
    KvmVec3 c = kvm_get_triple(state, KVO_CI);
    return {c.x + 1, c.y, c.z};
}

// The default scene with trace_again running `program` for rays to depth 3.
KvmScene tracing_scene(const KvmProgram& program)
{
    KvmScene scene = kvm_default_scene();
    scene.trace = trace_again;
    scene.trace_user = const_cast<KvmProgram*>(&program);
    scene.max_trace_depth = 3;
    return scene;
}

TEST(Machine, TraceRunsFreshStatesInsideARun)
{
    const KvmProgram program = load(trace_pi);
    KvmScene scene = tracing_scene(program);
    KvmState state;
    kvm_init_state(&state, program, scene);
    ASSERT_TRUE(kvm_run(&state)) << state.fault;
    // Depths 1, 2 and 3 each add 1 to the background's 0.
    EXPECT_EQ(kvm_get_triple(state, KVO_CI).x, 3.0f);
}

// A run and the rays it traces share one step limit. Each run of trace_pi executes 6
// instructions (endinit, push3, push3, trace, assign3, end); the rays of depth 1 to 3 run it
// again, so the whole tree takes 4 x 6 = 24 steps: 24 suffice, with 23 the camera ray's run
// reaches its limit at its last instruction, end, after the traced rays took their 18.
TEST(Machine, ARayTreeSharesOneStepLimit)
{
    const KvmProgram program = load(trace_pi);
    KvmScene scene = tracing_scene(program);
    KvmState state;
    kvm_init_state(&state, program, scene);
    state.step_limit = 24;
    EXPECT_TRUE(kvm_run(&state)) << state.fault;
    EXPECT_EQ(state.steps, 24);
    kvm_init_state(&state, program, scene);
    state.step_limit = 23;
    EXPECT_FALSE(kvm_run(&state));
    EXPECT_EQ(state.fault, "position 11 (end): the step limit of 23 instructions is reached");
}

// printf writes each conversion whole, bounds its width and precision before formatting it
// (a conversion that alone would pass the 16 MB a run may print is the output fault, found at
// once), and charges a step for every byte, kept or only counted.
TEST(Machine, PrintfConversionsAreWholeAndBounded)
{
    const KvmProgram program = load(twice_px);
    const KvmScene scene = kvm_default_scene();
    const std::string limit = "printf output exceeds 16777216 bytes";
    const std::string a2000(2000, 'a');
    struct Case {
        const char* format;
        bool string_arg;  // the argument is string 0 (2000 a's) or 1 ("abc"), else the number
        int string_index;
        float number;
        std::string output;  // what is written; empty with a fault
        std::string fault;
    } cases[] = {
        {"[%s]", true, 0, 0, "[" + a2000 + "]", ""},
        {"%600d|", false, 0, 7, std::string(599, ' ') + "7|", ""},
        {"%-600.3f|", false, 0, 0.5f, "0.500" + std::string(595, ' ') + "|", ""},
        {"%.999999999f|", false, 0, 1, "", limit},
        {"%999999999d", false, 0, 1, "", limit},
        {"%16777217s", true, 1, 0, "", limit},
        {"%#.999999999g", false, 0, 0.5f, "", limit},
        {"%.999999999g|", false, 0, 0.5f, "0.5|", ""},
        {"%.999999999s|", true, 1, 0, "abc|", ""},
        {"%.999999999s|", false, 0, 0.25f, "0.25|", ""},
        {"%#.999999999s", false, 0, 0.25f, "", limit},
        {"%999999999q|", false, 0, 0, "%999999999q|", ""},
    };
    for (const Case& c : cases) {
        KvmState state;
        kvm_init_state(&state, program, scene);
        state.strings = {a2000, "abc"};
        float stack[1] = {c.string_arg ? kvm_string_slot(c.string_index) : c.number};
        long long budget = 100000;
        std::string error;
        int left = kvm_printf(&state, c.format, stack, 1, c.string_arg ? 0 : 1, &budget, &error);
        EXPECT_EQ(left, c.fault.empty() ? 0 : -1) << c.format;
        EXPECT_EQ(error, c.fault) << c.format;
        EXPECT_EQ(state.output, c.output) << c.format;
        EXPECT_EQ(budget, 100000 - static_cast<long long>(c.output.size())) << c.format;
    }

    KvmState state;
    kvm_init_state(&state, program, scene);
    float seven[1] = {7};
    long long budget = 1000;
    std::string error;
    state.keep_output = false;
    EXPECT_EQ(kvm_printf(&state, "%600d", seven, 1, 1, &budget, &error), 0) << error;
    EXPECT_EQ(state.output, "");
    EXPECT_EQ(state.output_bytes, 600u);
    EXPECT_EQ(budget, 400);
    state.step_limit = 1000;
    EXPECT_EQ(kvm_printf(&state, "%600d", seven, 1, 1, &budget, &error), -1);
    EXPECT_EQ(error, "the step limit of 1000 instructions is reached");
}

TEST(Machine, FaultNamesPositionAndInstruction)
{
    // x = comp(Cs, 3)
    const KvmProgram program =
        load(object(46, {"; sym x float 45 1 1", "; const float <3> 44"},
                    {oENDINIT, oPUSH3, 0, 0, oPUSH, 0, 44, oCOMP, oASSIGN, 0, 45, oEND}));
    KvmScene scene = kvm_default_scene();
    KvmState state;
    kvm_init_state(&state, program, scene);
    EXPECT_FALSE(kvm_run(&state));
    EXPECT_EQ(state.status, KVM_FAULTED);
    EXPECT_EQ(state.fault_position, 7);
    EXPECT_EQ(state.fault, "position 7 (comp): component 3 is not 0, 1 or 2");
}

// x = random()
TEST(Machine, RandomIsReproduciblePerShadingPoint)
{
    const KvmProgram program =
        load(object(45, {"; sym x float 44 1 1"}, {oENDINIT, oRANDOM, oASSIGN, 0, 44, oRANDOM, oPOP, oEND}));
    const KvmScene scene = kvm_default_scene();
    auto value_at = [&](float px) {
        KvmState state;
        kvm_init_state(&state, program, scene);
        kvm_set_triple(&state, KVO_P, {px, 0, 0});
        EXPECT_TRUE(kvm_run(&state)) << state.fault;
        return kvm_get_float(state, 44);
    };
    float first = value_at(0.25f);
    EXPECT_EQ(value_at(0.25f), first);
    EXPECT_NE(value_at(0.5f), first);
    EXPECT_GE(first, 0.0f);
    EXPECT_LT(first, 1.0f);
}

TEST(Machine, StringReferencesAreNoNumbers)
{
    EXPECT_EQ(kvm_string_index(kvm_string_slot(0)), 0);
    EXPECT_EQ(kvm_string_index(kvm_string_slot(65535)), 65535);
    volatile float zero = 0;
    for (float f : {0.0f, 1.0f, -1.0f, zero / zero, std::nanf(""), zero * 1e30f - 1e30f * 1e30f})
        EXPECT_EQ(kvm_string_index(f), -1) << f;
}

// Builds a German locale (decimal comma) when the system has the sources, as the golden
// locale case does; without one the test is skipped.
TEST(Machine, NumbersIgnoreADecimalCommaLocale)
{
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "kvm_locale_test";
    std::filesystem::create_directories(dir);
    std::string command =
        "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    (void)std::system(command.c_str());
    setenv("LOCPATH", dir.c_str(), 1);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        unsetenv("LOCPATH");
        GTEST_SKIP() << "no decimal-comma locale on this system";
    }
    char probe[16];
    std::snprintf(probe, sizeof probe, "%g", 0.5);
    const KvmProgram program = load(twice_px);
    KvmScene scene = kvm_default_scene();
    KvmState state;
    kvm_init_state(&state, program, scene);
    std::string error;
    bool set = kvm_set_value(&state, *kvm_find_symbol(program, "P"), "0.5,1.5,2", &error);
    std::string formatted = kvm_format_number(0.25);
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    std::filesystem::remove_all(dir);
    EXPECT_STREQ(probe, "0,5");  // the locale was in effect
    EXPECT_TRUE(set) << error;
    EXPECT_EQ(kvm_get_triple(state, KVO_P).y, 1.5f);
    EXPECT_EQ(formatted, "0.25");
}

}  // namespace

// Ci = sum of Cl over illuminance(P): a spot light at (0, 0, 2) shining down -z. Its cone is
// worked out once for a scene and kept by the state, so a state reused after the scene's light
// changes must see the new cone. At the origin the light is straight ahead (visited); at
// (2, 0, 0) the way from the light makes 45 degrees with its direction: outside a cone of 30
// degrees, inside one of 60.
TEST(Machine, SpotLightConesFollowTheScene)
{
    const KvmProgram program =
        load(object(44, {}, {oENDINIT, oPUSH3, 0,  6,       oILLUM1, 0,  10,   oJMP, 0, 19,
                             oPUSH3,   0,      34, oADDEQ3, 0,       18, oJMP, 0,    4, oEND}));
    KvmScene scene = kvm_default_scene();
    const float pi = 3.14159265f;
    scene.lights = {{KVM_SPOT_LIGHT, {0, 0, 2}, {0, 0, -1}, {1, 1, 1}, pi / 6, 0}};
    struct Case {
        KvmVec3 p;
        float cone;
        float ci;
    };
    const Case cases[] = {
        {{0, 0, 0}, pi / 6, 1}, {{2, 0, 0}, pi / 6, 0}, {{2, 0, 0}, pi / 3, 1}, {{2, 0, 0}, pi / 6, 0}};
    for (bool straightforward : {false, true}) {
        KvmState state;
        state.straightforward = straightforward;
        for (const Case& c : cases) {
            scene.lights[0].cone_angle = c.cone;
            kvm_init_state(&state, program, scene);
            kvm_set_triple(&state, KVO_P, c.p);
            ASSERT_TRUE(kvm_run(&state)) << state.fault;
            KvmVec3 ci = kvm_get_triple(state, KVO_CI);
            EXPECT_EQ(ci.x, c.ci) << "P.x " << c.p.x << ", cone " << c.cone << ", straightforward "
                                  << straightforward;
            EXPECT_EQ(ci.z, c.ci);
        }
    }
}

namespace {

TEST(LightRig, ReadsEveryKindOfLight)
{
    // Directions are made unit, colour is multiplied by intensity, cones go to radians, point and
    // spot lights fall off with the inverse square unless told otherwise.
    std::vector<KvmLight> rig;
    std::string error;
    ASSERT_TRUE(kvm_parse_lights(R"({"lights": [
        {"kind": "ambient", "color": 0.5, "intensity": 0.2},
        {"kind": "distant", "direction": [0, -3, 4], "color": [1, 0.5, 0.25], "intensity": 2},
        {"kind": "point", "position": [1, 2, 3]},
        {"kind": "spot", "position": [0, 5, 0], "direction": [0, -1, 0], "cone": 30, "falloff": 0}]})",
                                 &rig, &error))
        << error;
    ASSERT_EQ(rig.size(), 4u);
    EXPECT_EQ(rig[0].kind, KVM_AMBIENT_LIGHT);
    EXPECT_FLOAT_EQ(rig[0].color.x, 0.1f);
    EXPECT_EQ(rig[1].kind, KVM_DISTANT_LIGHT);
    EXPECT_FLOAT_EQ(rig[1].direction.y, -0.6f);
    EXPECT_FLOAT_EQ(rig[1].direction.z, 0.8f);
    EXPECT_FLOAT_EQ(rig[1].color.x, 2);
    EXPECT_FLOAT_EQ(rig[1].color.z, 0.5f);
    EXPECT_EQ(rig[1].falloff, 0);
    EXPECT_EQ(rig[2].kind, KVM_POINT_LIGHT);
    EXPECT_FLOAT_EQ(rig[2].position.z, 3);
    EXPECT_FLOAT_EQ(rig[2].color.y, 1);
    EXPECT_EQ(rig[2].falloff, 2);
    EXPECT_EQ(rig[3].kind, KVM_SPOT_LIGHT);
    EXPECT_FLOAT_EQ(rig[3].cone_angle, 0.52359878f);
    EXPECT_EQ(rig[3].falloff, 0);
    ASSERT_TRUE(kvm_parse_lights(R"({"lights": []})", &rig, &error));
    EXPECT_TRUE(rig.empty());
}

TEST(LightRig, RefusesWhatItCannotUse)
{
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"[1, 2", "not JSON"},
        {R"([{"kind": "ambient"}])", "the rig is an object with one key"},
        {R"({"lights": [], "camera": 1})", "the rig is an object with one key"},
        {R"({"lights": [3]})", "light 1: a light is an object"},
        {R"({"lights": [{"kind": "sun"}]})", "light 1: \"kind\" is one of"},
        {R"({"lights": [{"direction": [0, 0, 1]}]})", "light 1: \"kind\" is one of"},
        {R"({"lights": [{"kind": "ambient"}, {"kind": "distant"}]})",
         "light 2: a distant light needs \"direction\""},
        {R"({"lights": [{"kind": "point", "direction": [0, 0, 1], "position": [0, 0, 0]}]})",
         "light 1: a point light takes no \"direction\""},
        {R"({"lights": [{"kind": "distant", "direction": [0, 0, 0]}]})",
         "\"direction\" is three numbers, not all 0"},
        {R"({"lights": [{"kind": "distant", "direction": [0, 1]}]})", "\"direction\" is three numbers"},
        {R"({"lights": [{"kind": "point", "position": "here"}]})", "\"position\" is three numbers"},
        {R"({"lights": [{"kind": "ambient", "color": [1, 2]}]})", "\"color\" is three numbers or one"},
        {R"({"lights": [{"kind": "ambient", "intensity": "high"}]})", "\"intensity\" is a number"},
        {R"({"lights": [{"kind": "spot", "position": [0, 1, 0], "direction": [0, -1, 0], "cone": 0}]})",
         "\"cone\" is the half angle in degrees"},
        {R"({"lights": [{"kind": "spot", "position": [0, 1, 0], "direction": [0, -1, 0]}]})",
         "a spot light needs \"cone\""},
        {R"({"lights": [{"kind": "point", "position": [0, 1, 0], "falloff": -1}]})",
         "\"falloff\" is an exponent"},
        {R"({"lights": [{"kind": "ambient", "colour": 1}]})", "light 1: unknown key \"colour\""},
    };
    for (const Case& c : cases) {
        std::vector<KvmLight> rig(1);
        std::string error;
        EXPECT_FALSE(kvm_parse_lights(c.text, &rig, &error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.text << ": " << error;
        EXPECT_EQ(rig.size(), 1u) << "a refused rig leaves the old one: " << c.text;
    }
}

}  // namespace
