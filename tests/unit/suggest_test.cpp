// "did you mean": the closest visible variable, or helper or built-in function, within the edits
// a name of its length allows (one up to four bytes, two up to eight, three beyond).
#include <gtest/gtest.h>

#include <string>

#include "driver.h"
#include "gram.hpp"
#include "shdrglob.h"
#include "shmem.h"
#include "suggest.h"
#include "syms.h"

namespace {

class Suggestion : public testing::Test {
protected:
    void SetUp() override
    {
        sh_release_mem();
        reset_compiler();
        set_context(strsave("sh"));
        install(strsave("roughness"), tFLOAT, 0, sym_shader_param, 1);
        install(strsave("width"), tFLOAT, 1, sym_shader_local, 1);
        install_function(strsave("lit"), tCOLOR, 2, 0, 10);
    }
};

TEST_F(Suggestion, NamesTheClosestKnownNameWithinTheEditsItsLengthAllows)
{
    const struct {
        const char* name;
        bool function;
        const char* expected;
    } cases[] = {
        {"flor", true, "floor"},             // one insertion
        {"smoothstpe", true, "smoothstep"},  // two neighbours swapped: one edit
        {"normalise", true, "normalize"},    // one replacement
        {"lti", true, "lit"},                // a helper function
        {"banana", true, ""},                // nothing within two edits
        {"x", true, ""},                     // a name of one byte allows none
        {"floor", true, ""},                 // the name itself is no suggestion
        {"widht", false, "width"},
        {"roughnes", false, "roughness"},
        {"floor", false, ""},  // functions are no variables
        {"wdh", false, ""},    // two edits from width, one allowed
    };
    for (const auto& c : cases) {
        std::string found = c.function ? closest_function(c.name) : closest_variable(c.name);
        EXPECT_EQ(found, c.expected) << c.name;
    }
}

}  // namespace
