// Runs object files in both forms of the machine, the fast form and the straightforward
// interpreter it is checked against, and reports every difference: status, fault and its code
// position, steps, printf output, every storage slot (bit for bit) and string. Each file runs at
// two shading points, with the step limit it needs and with limits that cut its run short: at
// every step for a run of up to 400 steps, else at its last instruction, half way, a third of
// the way and within the first three, so that every stretch whose steps the budget cannot cover
// is met too.
//
// usage: kvm_forms [--steps N] FILE.kvo...   (N: the first run's limit, default 200000)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvo.h"
#include "machine.h"
#include "values.h"

namespace {

constexpr long long EVERY_LIMIT_UP_TO = 400;  // steps of a run that is cut short at every step

// Runs one form; `point` 1 moves the shading point off kvorun's default.
void run(KvmState* st, const KvmProgram& program, const KvmScene& scene, bool straightforward, int point,
         long long limit)
{
    st->straightforward = straightforward;
    kvm_init_state(st, program, scene);
    kvm_set_default_point(st);
    if (point == 1) {
        kvm_set_triple(st, KVO_P, {0.3f, -0.7f, 0.2f});
        kvm_set_triple(st, KVO_N, {0.6f, 0, -0.8f});
        kvm_set_float(st, KVO_S, 0.25f);
        kvm_set_float(st, KVO_T, 0.75f);
    }
    st->step_limit = limit;
    kvm_run(st);
}

std::string differences(const KvmState& fast, const KvmState& plain)
{
    std::string d;
    if (fast.status != plain.status)
        d += " status " + std::to_string(fast.status) + " against " + std::to_string(plain.status) + ";";
    if (fast.fault != plain.fault)
        d += " fault \"" + fast.fault + "\" against \"" + plain.fault + "\";";
    if (fast.fault_position != plain.fault_position)
        d += " fault position " + std::to_string(fast.fault_position) + " against " +
             std::to_string(plain.fault_position) + ";";
    if (fast.steps != plain.steps)
        d += " steps " + std::to_string(fast.steps) + " against " + std::to_string(plain.steps) + ";";
    if (fast.output != plain.output)
        d += " printf output differs;";
    for (size_t k = 0; k < fast.slots.size(); k++)
        if (std::memcmp(&fast.slots[k], &plain.slots[k], sizeof(float)) != 0) {
            d += " slot " + std::to_string(k) + " " + kvm_format_number(fast.slots[k]) + " against " +
                 kvm_format_number(plain.slots[k]) + ";";
            break;
        }
    if (fast.strings != plain.strings)
        d += " strings differ;";
    return d;
}

}  // namespace

int main(int argc, char** argv)
{
    long long first_limit = 200000;
    int i = 1;
    if (argc > 2 && std::strcmp(argv[1], "--steps") == 0) {
        first_limit = std::atoll(argv[2]);
        i = 3;
    }
    int failures = 0, runs = 0;
    KvmScene scene = kvm_default_scene();
    KvmState fast, plain;
    for (; i < argc; i++) {
        std::string text;
        std::vector<std::string> messages;
        KvmProgram program;
        if (!kvo_read_file(argv[i], &text) || !kvm_load(text, argv[i], &program, &messages)) {
            std::fprintf(stderr, "%s: cannot load the file\n", argv[i]);
            failures++;
            continue;
        }
        for (int point = 0; point < 2; point++) {
            run(&plain, program, scene, true, point, first_limit);
            long long full = plain.steps;
            // A short run is cut short at every one of its steps; a longer one at a few places.
            std::vector<long long> limits = {first_limit, full, full - 1, full / 2, full / 3 + 1, 3, 2, 1};
            if (full <= EVERY_LIMIT_UP_TO)
                for (long long limit = 1; limit < full - 1; limit++)
                    limits.push_back(limit);
            for (long long limit : limits) {
                if (limit < 1)
                    continue;
                run(&plain, program, scene, true, point, limit);
                run(&fast, program, scene, false, point, limit);
                runs++;
                std::string d = differences(fast, plain);
                if (!d.empty()) {
                    std::fprintf(stderr, "FAIL: %s at point %d with the step limit %lld:%s\n", argv[i], point,
                                 limit, d.c_str());
                    failures++;
                }
            }
        }
    }
    std::printf("%d runs compared, %d differences\n", runs, failures);
    return failures == 0 ? 0 : 1;
}
