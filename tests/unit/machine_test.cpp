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
KvmVec3 trace_again(const KvmScene& scene, const KvmVec3& from, const KvmVec3& dir, int depth, void* user)
{
    const KvmProgram& program = *static_cast<const KvmProgram*>(user);
    KvmState state;
    kvm_init_state(&state, program, scene);
    state.ray_depth = depth;
    kvm_set_triple(&state, KVO_P, from);
    kvm_set_triple(&state, KVO_I, dir);
    if (!kvm_run(&state))
        return {-100, 0, 0};
    KvmVec3 c = kvm_get_triple(state, KVO_CI);
    return {c.x + 1, c.y, c.z};
}

TEST(Machine, TraceRunsFreshStatesInsideARun)
{
    const KvmProgram program = load(trace_pi);
    KvmScene scene = kvm_default_scene();
    scene.trace = trace_again;
    scene.trace_user = const_cast<KvmProgram*>(&program);
    scene.max_trace_depth = 3;
    KvmState state;
    kvm_init_state(&state, program, scene);
    ASSERT_TRUE(kvm_run(&state)) << state.fault;
    // Depths 1, 2 and 3 each add 1 to the background's 0.
    EXPECT_EQ(kvm_get_triple(state, KVO_CI).x, 3.0f);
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
