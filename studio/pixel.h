// A pixel's values, as kvorun --pixel prints them: kvorun runs as a child process (without a
// shell, in its own process group, stopped with it at the deadline) on the object the page's
// last good compile made, with the preview's settings.
#pragma once

#include <string>
#include <vector>

constexpr int PIXEL_SECONDS = 10;  // a pixel takes milliseconds; a shader caught in a loop, its step limit

struct kvorun_result {
    bool started = false;
    bool timed_out = false;
    int status = -1;     // kvorun's exit status, or minus the signal that ended it
    std::string output;  // its standard output and standard error, in the order written
};

// Runs KVORUN with ARGS in FOLDER, stopping it after SECONDS.
kvorun_result run_kvorun(const std::string& kvorun, const std::vector<std::string>& args,
                         const std::string& folder, int seconds);
