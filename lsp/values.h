// The values a compiled shader leaves in its variables at kvorun's default point, computed with
// the shader machine on the object of a document's last good compile, for hover.
#pragma once

#include <string>
#include <utility>
#include <vector>

// A run stops after this many instructions, so that a hover never waits long for a loop.
constexpr long long HOVER_STEPS = 10000000;

struct default_point_values {
    std::string problem;  // why there are none: the object was refused, the run faulted
    std::vector<std::pair<std::string, std::string>>
        variables;  // name and "LABEL = VALUE" as kvorun prints it
};

// Loads OBJECT (the text of an object file) and runs it at kvorun's default point, with its
// default scene and starting values.
default_point_values run_at_default_point(const std::string& object, const std::string& name);
