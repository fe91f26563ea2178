// The studio server's parts: the token, the request checks, the render gate and cancelling,
// the save rules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "guard.h"
#include "render.h"
#include "renders.h"
#include "save.h"

namespace {

TEST(StudioToken, FreshRandomHexOf256Bits)
{
    std::set<std::string> seen;
    for (int i = 0; i < 4; i++) {
        std::string token = make_token();
        ASSERT_EQ(token.size(), 64u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 4u);
}

TEST(StudioToken, ComparedWholly)
{
    const std::string token = "00ff00ff00ff00ff00ff00ff00ff00ff";
    struct {
        std::string given;
        bool same;
    } cases[] = {
        {token, true},
        {"00ff00ff00ff00ff00ff00ff00ff00fe", false},  // the last character differs
        {"10ff00ff00ff00ff00ff00ff00ff00ff", false},  // the first
        {token.substr(0, 31), false},                 // a prefix
        {token + "0", false},                         // longer
        {"", false},
        {"00FF00FF00FF00FF00FF00FF00FF00FF", false},  // another case is another token
    };
    for (const auto& c : cases)
        EXPECT_EQ(same_token(c.given, token), c.same) << c.given;
    EXPECT_FALSE(same_token("", "")) << "no token matches a server without one";
}

TEST(StudioGuard, HostAndOrigin)
{
    struct {
        const char* host;
        bool allowed;
    } hosts[] = {
        {"127.0.0.1:8080", true},     {"localhost:8080", true},
        {"127.0.0.1", false},         {"localhost", false},
        {"127.0.0.1:80800", false},   {"127.0.0.1:808", false},
        {"evil.example:8080", false}, {"localhost.evil.example:8080", false},
        {"[::1]:8080", false},        {"", false},
        {"LOCALHOST:8080", false},    {"127.0.0.1:8080 ", false},
    };
    for (const auto& c : hosts)
        EXPECT_EQ(host_allowed(c.host, 8080), c.allowed) << c.host;
    struct {
        bool has;
        const char* origin;
        bool allowed;
    } origins[] = {
        {false, "", true},
        {true, "http://127.0.0.1:8080", true},
        {true, "http://localhost:8080", true},
        {true, "http://127.0.0.1:8081", false},  // another local server is another origin
        {true, "https://127.0.0.1:8080", false},
        {true, "null", false},
        {true, "", false},
        {true, "http://127.0.0.1:8080/", false},
        {true, "http://evil.example", false},
    };
    for (const auto& c : origins)
        EXPECT_EQ(origin_allowed(c.has, c.origin, 8080), c.allowed) << c.origin;
}

TEST(StudioGuard, RefusedRequests)
{
    const std::string token(64, 'a');
    auto facts = [&](const char* method, const char* path) {
        request_facts f;
        f.method = method;
        f.path = path;
        f.host = "127.0.0.1:4000";
        f.token = token;
        return f;
    };
    struct {
        const char* what;
        request_facts request;
        int status;
    } cases[] = {
        {"an API request with everything", facts("POST", "/api/compile"), 0},
        {"the page", facts("GET", "/"), 0},
        {"a GET of the API", facts("GET", "/api/state"), 0},
        {"OPTIONS", facts("OPTIONS", "/api/compile"), 405},
        {"PUT", facts("PUT", "/api/save"), 405},
        {"a POST of a page file", facts("POST", "/app.js"), 405},
    };
    for (auto& c : cases)
        EXPECT_EQ(refuse_status(c.request, 4000, token), c.status) << c.what;

    request_facts f = facts("POST", "/api/save");
    f.token = "";
    EXPECT_EQ(refuse_status(f, 4000, token), 401) << "no token";
    f.token = std::string(64, 'b');
    EXPECT_EQ(refuse_status(f, 4000, token), 401) << "a wrong token";
    f = facts("GET", "/");
    f.token = "";
    EXPECT_EQ(refuse_status(f, 4000, token), 0) << "the page itself needs no token";
    f.host = "attacker.example:4000";
    EXPECT_EQ(refuse_status(f, 4000, token), 421) << "the page through another name";
    f = facts("POST", "/api/render");
    f.has_origin = true;
    f.origin = "http://127.0.0.1:4001";
    EXPECT_EQ(refuse_status(f, 4000, token), 403) << "another origin";
    f = facts("POST", "/api/compile");
    f.body_size = MAX_BODY_BYTES;
    EXPECT_EQ(refuse_status(f, 4000, token), 0) << "a body at the limit";
    f.body_size = MAX_BODY_BYTES + 1;
    EXPECT_EQ(refuse_status(f, 4000, token), 413) << "a body over it";
    f.body_size = 10;
    f.chunked = true;
    EXPECT_EQ(refuse_status(f, 4000, token), 411) << "a body of no stated length";
}

TEST(StudioGuard, ImageSizes)
{
    struct {
        int width, height;
        bool allowed;
    } cases[] = {
        {1, 1, true},     {256, 256, true}, {1024, 1024, true}, {2048, 512, true}, {2048, 513, false},
        {2049, 1, false}, {1, 2049, false}, {0, 256, false},    {256, -1, false},  {1025, 1024, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(image_size_allowed(c.width, c.height), c.allowed) << c.width << "x" << c.height;
}

std::string temp_folder()
{
    std::string pattern = ::testing::TempDir() + "studio_test.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    EXPECT_NE(mkdtemp(name.data()), nullptr);
    return name.data();
}

std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void write_all(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A loop that never ends: every pixel runs until the step limit, so a render of it takes long
// enough to be cancelled in the middle.
const char* const ENDLESS_SHADER =
    "surface endless()\n{\n    float x = 0;\n    while (x >= 0)\n        x = x + 1;\n}\n";

bool compile_shader(const std::string& folder, const char* text, KvmProgram* program)
{
    write_all(folder + "/shader.sl", text);
    std::string command =
        std::string(KELVAC) + " -o" + folder + "/shader.kvo " + folder + "/shader.sl >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return false;
    std::vector<std::string> messages;
    return kvm_load(read_all(folder + "/shader.kvo"), "shader.kvo", program, &messages);
}

TEST(StudioRender, CancelStopsARender)
{
    std::string folder = temp_folder();
    KvmProgram program;
    ASSERT_TRUE(compile_shader(folder, ENDLESS_SHADER, &program));
    std::atomic<bool> cancel(false);
    RenderOptions options;
    options.width = options.height = 64;
    options.threads = 2;
    options.cancel = &cancel;
    RenderImage image;
    std::string error;
    std::atomic<int> rows(0);
    auto start = std::chrono::steady_clock::now();
    std::thread canceller([&] {
        while (rows.load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        cancel = true;
    });
    bool rendered = render_image(program, options, &image, &error, &rows);
    canceller.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(rendered);
    EXPECT_EQ(error, "the render was cancelled");
    // Each thread finishes the row it is in: far fewer than the 64 rows of the whole image.
    EXPECT_LT(rows.load(), 64);
    EXPECT_LT(seconds, 60.0);
    std::filesystem::remove_all(folder);
}

TEST(StudioRender, GateCancelsOlderRendersAndLimitsTheCount)
{
    render_gate gate;
    render_ticket first = enter_render(&gate, 0);
    ASSERT_NE(first.gate, nullptr);
    EXPECT_FALSE(first.cancel->load());
    render_ticket second = enter_render(&gate, 0);
    ASSERT_NE(second.gate, nullptr) << "two renders may run at once";
    EXPECT_TRUE(first.cancel->load()) << "a newer render cancels the older";
    EXPECT_FALSE(second.cancel->load());
    // Both places are taken and neither render has ended: the third waits, then is refused.
    render_ticket third = enter_render(&gate, 50);
    EXPECT_EQ(third.gate, nullptr);
    EXPECT_TRUE(second.cancel->load());
    // A render that ends frees a place for one that waits.
    std::thread leaver([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        leave_render(&first);
    });
    render_ticket fourth = enter_render(&gate, 5000);
    leaver.join();
    EXPECT_NE(fourth.gate, nullptr);
    EXPECT_FALSE(fourth.cancel->load());
    leave_render(&second);
    leave_render(&fourth);
    EXPECT_TRUE(gate.running.empty());
}

struct StudioSave : ::testing::Test {
    std::string folder;
    std::string path;
    void SetUp() override
    {
        folder = temp_folder();
        path = folder + "/shader.sl";
        write_all(path, "old\n");
    }
    void TearDown() override
    {
        std::filesystem::remove_all(folder);
    }
    int entries()
    {
        int n = 0;
        for (auto& e : std::filesystem::directory_iterator(folder))
            n += e.path().filename() != "." ? 1 : 0;
        return n;
    }
};

TEST_F(StudioSave, WritesInPlaceKeepingTheMode)
{
    chmod(path.c_str(), 0640);
    studio_file file;
    std::string error;
    ASSERT_TRUE(load_studio_file(path, &file, &error)) << error;
    EXPECT_EQ(file.base_text, "old\n");
    ASSERT_EQ(save_studio_file(&file, "new\n", false, &error), SAVE_DONE) << error;
    EXPECT_EQ(read_all(path), "new\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(), 1) << "the temporary file is left behind";
    // Saved text is the new base: a second save needs no confirmation.
    EXPECT_EQ(save_studio_file(&file, "newer\n", false, &error), SAVE_DONE);
    EXPECT_EQ(read_all(path), "newer\n");
}

TEST_F(StudioSave, FollowsASymbolicLink)
{
    std::string link = folder + "/link.sl";
    ASSERT_EQ(symlink("shader.sl", link.c_str()), 0);
    studio_file file;
    std::string error;
    ASSERT_TRUE(load_studio_file(link, &file, &error));
    ASSERT_EQ(save_studio_file(&file, "through the link\n", false, &error), SAVE_DONE) << error;
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
    EXPECT_EQ(read_all(path), "through the link\n");
}

TEST_F(StudioSave, RefusesAChangeOnDiskUnlessForced)
{
    studio_file file;
    std::string error, disk;
    ASSERT_TRUE(load_studio_file(path, &file, &error));
    EXPECT_FALSE(changed_on_disk(&file, &disk));
    write_all(path, "another editor's text, longer\n");
    EXPECT_TRUE(changed_on_disk(&file, &disk));
    EXPECT_EQ(disk, "another editor's text, longer\n");
    EXPECT_EQ(save_studio_file(&file, "mine\n", false, &error), SAVE_CHANGED_ON_DISK);
    EXPECT_EQ(read_all(path), "another editor's text, longer\n");
    EXPECT_EQ(save_studio_file(&file, "mine\n", true, &error), SAVE_DONE);
    EXPECT_EQ(read_all(path), "mine\n");
    EXPECT_FALSE(changed_on_disk(&file, &disk));
}

TEST_F(StudioSave, TakingTheDiskTextOrATouchIsNoChange)
{
    studio_file file;
    std::string error, disk;
    ASSERT_TRUE(load_studio_file(path, &file, &error));
    write_all(path, "reloaded\n");
    ASSERT_TRUE(changed_on_disk(&file, &disk));
    take_disk_text(&file, disk);
    EXPECT_FALSE(changed_on_disk(&file, &disk));
    EXPECT_EQ(save_studio_file(&file, "after reload\n", false, &error), SAVE_DONE);
    // The same text written again (a new time stamp) is not a change.
    write_all(path, "after reload\n");
    EXPECT_FALSE(changed_on_disk(&file, &disk));
}

TEST_F(StudioSave, AFailedRenameLeavesNoTemporaryFile)
{
    studio_file file;
    std::string error;
    ASSERT_TRUE(load_studio_file(path, &file, &error));
    // A folder where the file was: the rename onto it fails, for root too.
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    write_all(path + "/inside", "kept\n");
    EXPECT_EQ(save_studio_file(&file, "lost\n", true, &error), SAVE_FAILED);
    EXPECT_EQ(error.compare(0, 14, "cannot write " + path.substr(0, 1)), 0) << error;
    EXPECT_EQ(read_all(path + "/inside"), "kept\n");
    EXPECT_EQ(entries(), 1) << "the temporary file is left behind";
}

}  // namespace
