// The language server's latency against the compile alone, measured in one run: for each shader,
// kelvac-lsp (debounce 0) from a didChange to the publishDiagnostics of that version, and kelvac
// with KELVAC_DIAGNOSTICS=json on the same text, the two taken in turns so that both see the same
// load. Then the debounce: 50 changes 20 ms apart, as a key held down, and the compiles each
// --debounce value starts for them. Run by hand (scripts/bench.sh); not a test.
// Usage: kelvac_lsp_bench KELVAC_LSP KELVAC FILE...
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lsp_client.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using clock_type = std::chrono::steady_clock;

constexpr int ROUNDS = 100;

double ms_since(clock_type::time_point start)
{
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// kelvac on FILE in FOLDER, as a user runs it; the time from fork to its exit.
double compile_alone(const std::string& kelvac, const fs::path& folder, const std::string& file)
{
    auto start = clock_type::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        freopen("/dev/null", "w", stderr);
        setenv("KELVAC_DIAGNOSTICS", "json", 1);
        std::string object = "-o" + (folder / "bench.kvo").string();
        execl(kelvac.c_str(), kelvac.c_str(), object.c_str(), file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return ms_since(start);
}

struct server_run {
    lsp_client client;
    std::string uri;
    int version = 1;

    bool start(const std::string& lsp, const std::string& kelvac, int debounce, const fs::path& path,
               const std::string& text)
    {
        if (!client.start({lsp, "--kelvac", kelvac, "--debounce", std::to_string(debounce)}, {}))
            return false;
        client.request(1, "initialize", {{"processId", nullptr}, {"rootUri", nullptr}, {"capabilities", {}}});
        if (client.response(1).is_null())
            return false;
        client.notify("initialized", json::object());
        uri = "file://" + path.string();
        client.notify(
            "textDocument/didOpen",
            {{"textDocument", {{"uri", uri}, {"languageId", "kelvac"}, {"version", 1}, {"text", text}}}});
        return published(1);
    }

    void change(const std::string& text)
    {
        client.notify("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", ++version}}},
                                                 {"contentChanges", json::array({{{"text", text}}})}});
    }

    // Waits for the diagnostics of version WANTED.
    bool published(int wanted)
    {
        for (;;) {
            json m = client.diagnostics(uri);
            if (m.is_null())
                return false;
            if (m["params"].value("version", 0) == wanted)
                return true;
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: kelvac_lsp_bench KELVAC_LSP KELVAC FILE...\n");
        return 2;
    }
    std::string lsp = argv[1], kelvac = fs::absolute(argv[2]).string();
    char pattern[] = "/tmp/kelvac-lsp-bench.XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 1;
    fs::path folder = pattern;
    int status = 0;
    std::printf("didChange to publishDiagnostics (debounce 0) against the compile alone, medians of %d:\n",
                ROUNDS);
    for (int i = 3; i < argc; i++) {
        std::string name = fs::path(argv[i]).filename().string();
        std::string text = read_text(argv[i]);
        // The same text for both: the server compiles the newest one, and the comment makes each
        // change a new text of the same cost.
        std::ofstream(folder / name, std::ios::binary) << text;
        server_run run;
        if (!run.start(lsp, kelvac, 0, folder / name, text)) {
            std::fprintf(stderr, "kelvac-lsp did not answer on %s\n", name.c_str());
            return 1;
        }
        std::vector<double> server_ms, compile_ms;
        for (int round = 0; round < ROUNDS; round++) {
            auto start = clock_type::now();
            run.change(text + "// " + std::to_string(round) + "\n");
            if (!run.published(run.version)) {
                std::fprintf(stderr, "no diagnostics on %s\n", name.c_str());
                return 1;
            }
            server_ms.push_back(ms_since(start));
            compile_ms.push_back(compile_alone(kelvac, folder, name));
        }
        double ratio = median(server_ms) / median(compile_ms);
        std::printf("  %-16s server %7.3f ms, kelvac %7.3f ms: %.2fx (target at most 1.5x)  %s\n",
                    name.c_str(), median(server_ms), median(compile_ms), ratio,
                    ratio <= 1.5 ? "met" : "MISSED");
        if (ratio > 1.5)
            status = 1;
    }

    // A key held down: 50 changes 20 ms apart, then the time from the last one to its diagnostics.
    std::string first = read_text(argv[3]);
    std::printf("50 changes 20 ms apart on %s: compiles started and the wait after the last change:\n",
                fs::path(argv[3]).filename().string().c_str());
    // The compiles are counted by a stand-in that notes each run and then runs kelvac.
    fs::path counter = folder / "counting-kelvac", runs = folder / "runs";
    std::ofstream(counter) << "#!/bin/sh\necho >>'" << runs.string() << "'\nexec '" << kelvac << "' \"$@\"\n";
    fs::permissions(counter, fs::perms::owner_all);
    for (int debounce : {0, 25, 50, 100, 200}) {
        server_run run;
        if (!run.start(lsp, counter.string(), debounce, folder / "held.sl", first))
            return 1;
        fs::remove(runs);
        std::string text = first;
        auto last = clock_type::now();
        for (int key = 0; key < 50; key++) {
            if (key > 0)
                usleep(20000);
            text += " ";
            last = clock_type::now();
            run.change(text);
        }
        if (!run.published(run.version))
            return 1;
        double wait = ms_since(last);
        std::string counted = read_text(runs.string());
        std::printf("  --debounce %3d: %2d compiles, diagnostics %6.1f ms after the last change\n", debounce,
                    static_cast<int>(std::count(counted.begin(), counted.end(), '\n')), wait);
    }
    fs::remove_all(folder);
    return status;
}
