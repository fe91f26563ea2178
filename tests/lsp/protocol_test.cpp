// kelvac-lsp as a client sees it, through its standard input and output. The tests of the
// server's own behaviour (the temporary copy, superseded compiles, positions, the outline's
// answers, bad input) run it on a fake compiler that writes the lines a source tells it to, so
// that expectations follow from the agreed JSON alone; the tests named Real run the real kelvac.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "lsp_client.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

json pos(int line, int character)
{
    return {{"line", line}, {"character", character}};
}

json range(int line, int from, int to)
{
    return {{"start", pos(line, from)}, {"end", pos(line, to)}};
}

// A compiler line in the fake compiler's source, as the agreed schema writes a diagnostic.
std::string fake_error(const std::string& file, int line, int column, int end_column,
                       const std::string& message, const std::string& severity = "error")
{
    json d = {
        {"file", file},         {"line", line},       {"column", column},         {"end_column", end_column},
        {"severity", severity}, {"message", message}, {"expected", json::array()}};
    return "// stderr: " + d.dump() + "\n";
}

class Lsp : public testing::Test {
protected:
    fs::path root;    // private to the test
    fs::path tmp;     // the server's TMPDIR: what it leaves there, it left behind
    fs::path folder;  // the documents' folder
    fs::path log;     // the fake compiler's record of its runs
    lsp_client client;

    void SetUp() override
    {
        char pattern[] = "/tmp/kelvac-lsp-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        tmp = root / "tmp";
        folder = root / "shaders with blanks";
        log = root / "runs.log";
        fs::create_directories(tmp);
        fs::create_directories(folder);
    }

    void TearDown() override
    {
        client.finish(2000);
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    void start(const std::string& compiler, std::vector<std::string> args = {},
               std::vector<std::string> env = {})
    {
        args.insert(args.begin(), {KELVAC_LSP, "--kelvac", compiler});
        env.push_back("TMPDIR=" + tmp.string());
        env.push_back("FAKE_KELVAC_LOG=" + log.string());
        ASSERT_TRUE(client.start(args, env));
    }

    void initialize(bool markdown = true, bool snippets = true, bool hierarchical = true)
    {
        json caps = {{"textDocument",
                      {{"hover",
                        {{"contentFormat",
                          markdown ? json::array({"markdown", "plaintext"}) : json::array({"plaintext"})}}},
                       {"completion", {{"completionItem", {{"snippetSupport", snippets}}}}},
                       {"documentSymbol", {{"hierarchicalDocumentSymbolSupport", hierarchical}}}}}};
        client.request(1, "initialize",
                       {{"processId", nullptr}, {"rootUri", nullptr}, {"capabilities", caps}});
        json answer = client.response(1);
        ASSERT_TRUE(answer.contains("result")) << answer;
        EXPECT_EQ(answer["result"]["capabilities"]["textDocumentSync"]["change"], 1);
        client.notify("initialized", json::object());
    }

    std::string uri_of(const std::string& name)
    {
        std::string path = (folder / name).string();
        std::string uri = "file://";
        for (char c : path)
            uri += c == ' ' ? std::string("%20") : std::string(1, c);
        return uri;
    }

    void open(const std::string& uri, const std::string& text, int version = 1)
    {
        client.notify("textDocument/didOpen",
                      {{"textDocument",
                        {{"uri", uri}, {"languageId", "kelvac"}, {"version", version}, {"text", text}}}});
    }

    void change(const std::string& uri, const std::string& text, int version)
    {
        client.notify("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", version}}},
                                                 {"contentChanges", json::array({{{"text", text}}})}});
    }

    json ask(int id, const std::string& method, const std::string& uri, const json& position)
    {
        json params = {{"textDocument", {{"uri", uri}}}};
        if (!position.is_null())
            params["position"] = position;
        client.request(id, method, params);
        return client.response(id);
    }

    bool tmp_is_empty()
    {
        return fs::is_empty(tmp);
    }
};

const std::string fake = KELVAC_FAKE;

TEST_F(Lsp, CompilesAPrivateCopyWithTheDocumentFolderForIncludesAndLeavesNothing)
{
    start(fake);
    initialize();
    std::string uri = uri_of("wood.sl");
    open(uri, "surface wood() { Ci = Cs; }\n" + fake_error("wood.sl", 1, 18, 20, "look here", "warning"));
    json published = client.diagnostics(uri);
    ASSERT_FALSE(published.is_null());
    EXPECT_EQ(published["params"]["version"], 1);
    ASSERT_EQ(published["params"]["diagnostics"].size(), 1u);
    json d = published["params"]["diagnostics"][0];
    EXPECT_EQ(d["range"], range(0, 17, 19));
    EXPECT_EQ(d["severity"], 2);
    EXPECT_EQ(d["message"], "look here");

    std::string run = read_file(log);
    // -w for the warnings, the object inside the private folder, the folder for includes, the copy
    // under the document's name, and the outline mode.
    EXPECT_NE(run.find(" [-w]"), std::string::npos) << run;
    EXPECT_NE(run.find(" [-o" + tmp.string() + "/kelvac-lsp."), std::string::npos) << run;
    EXPECT_NE(run.find(" [-I" + folder.string() + "]"), std::string::npos) << run;
    EXPECT_NE(run.find(" [wood.sl] cwd=" + tmp.string() + "/kelvac-lsp."), std::string::npos) << run;
    EXPECT_NE(run.find("diagnostics=outline\n"), std::string::npos) << run;
    EXPECT_TRUE(tmp_is_empty());
    EXPECT_FALSE(fs::exists(folder / "wood.kvo"));
}

TEST_F(Lsp, ChangesThatArriveDuringACompileAreFoldedIntoOneCompileOfTheNewestText)
{
    start(fake, {}, {"FAKE_KELVAC_SLEEP=0.3"});
    initialize();
    std::string uri = uri_of("s.sl");
    std::string batch;
    for (int version = 1; version <= 4; version++) {
        std::string text =
            "surface s() {}\n" + fake_error("s.sl", 1, 1, 8, "version " + std::to_string(version));
        json params = version == 1
                          ? json{{"textDocument",
                                  {{"uri", uri}, {"languageId", "kelvac"}, {"version", 1}, {"text", text}}}}
                          : json{{"textDocument", {{"uri", uri}, {"version", version}}},
                                 {"contentChanges", json::array({{{"text", text}}})}};
        batch +=
            lsp_client::framed({{"jsonrpc", "2.0"},
                                {"method", version == 1 ? "textDocument/didOpen" : "textDocument/didChange"},
                                {"params", params}});
    }
    client.send_raw(batch);
    json published = client.diagnostics(uri);
    ASSERT_FALSE(published.is_null());
    // An older text is never published once a newer one waits, so the first publication is the newest.
    EXPECT_EQ(published["params"]["version"], 4);
    EXPECT_EQ(published["params"]["diagnostics"][0]["message"], "version 4");
    std::string runs = read_file(log);
    size_t count = 0;
    for (size_t at = runs.find("run "); at != std::string::npos; at = runs.find("run ", at + 1))
        count++;
    EXPECT_GE(count, 1u);
    EXPECT_LE(count, 2u) << runs;
}

TEST_F(Lsp, DiagnosticsOfAnIncludedFileGoToItsUriAndAreClearedWhenTheyAreGone)
{
    start(fake);
    initialize();
    std::ofstream(folder / "common.h") << "float half(float x)\n{ return x / 2 }\n";
    std::string uri = uri_of("main.sl");
    std::string header = (folder / "common.h").string();
    open(uri, "#include \"common.h\"\n" +
                  fake_error(header, 2, 16, 17, "parse error: unexpected '}', expecting ';'"));
    json in_header = client.diagnostics(uri_of("common.h"));
    ASSERT_FALSE(in_header.is_null());
    EXPECT_EQ(in_header["params"]["diagnostics"][0]["range"], range(1, 15, 16));
    EXPECT_EQ(in_header["params"]["diagnostics"][0]["message"], "parse error: unexpected '}', expecting ';'");

    change(uri, "#include \"common.h\"\n", 2);
    json cleared = client.diagnostics(uri_of("common.h"));
    ASSERT_FALSE(cleared.is_null());
    EXPECT_TRUE(cleared["params"]["diagnostics"].empty());
}

// Byte columns from the compiler, UTF-16 characters to the client: "é" is two bytes and one
// unit, "€" three bytes and one unit, "𝄞" four bytes and two units (a surrogate pair).
TEST_F(Lsp, ByteColumnsBecomeUtf16Characters)
{
    struct column_case {
        std::string line;
        int column, end_column;  // bytes from 1
        int character, end_character;
    } cases[] = {
        {"Ci = Cs", 6, 8, 5, 7},
        {"/* \xC3\xA9 */ Ci", 10, 12, 8, 10},
        {"/* \xE2\x82\xAC\xE2\x82\xAC */ Ci", 14, 16, 9, 11},
        {"/* \xF0\x9D\x84\x9E */ Ci", 12, 14, 9, 11},
        {"\t\tCi", 3, 5, 2, 4},
        {"x", 9, 12, 1, 1},  // past the line's end: clamped to it
    };
    start(fake);
    initialize();
    int n = 0;
    for (const column_case& c : cases) {
        std::string name = "d" + std::to_string(n++) + ".sl";
        std::string uri = uri_of(name);
        open(uri, c.line + "\n" + fake_error(name, 1, c.column, c.end_column, "here"));
        json published = client.diagnostics(uri);
        ASSERT_FALSE(published.is_null()) << c.line;
        ASSERT_EQ(published["params"]["diagnostics"].size(), 1u) << c.line;
        EXPECT_EQ(published["params"]["diagnostics"][0]["range"], range(0, c.character, c.end_character))
            << c.line;
    }
}

TEST_F(Lsp, ACompilerThatFailsOrHangsBecomesADiagnosticAndTheServerGoesOn)
{
    start(fake, {"--timeout", "1"});
    initialize();
    std::string crash = uri_of("crash.sl");
    open(crash, "surface s() {}\n// stderr: Segmentation fault\n// status: 139\n");
    json published = client.diagnostics(crash);
    ASSERT_FALSE(published.is_null());
    ASSERT_EQ(published["params"]["diagnostics"].size(), 1u);
    EXPECT_EQ(published["params"]["diagnostics"][0]["message"],
              "kelvac ended with status 139\nSegmentation fault");
    EXPECT_EQ(published["params"]["diagnostics"][0]["range"], range(0, 0, 0));

    client.finish(2000);
    client = lsp_client();
    start(fake, {"--timeout", "1"}, {"FAKE_KELVAC_SLEEP=30"});
    initialize();
    std::string hang = uri_of("hang.sl");
    open(hang, "surface s() {}\n");
    published = client.diagnostics(hang);
    ASSERT_FALSE(published.is_null());
    EXPECT_EQ(published["params"]["diagnostics"][0]["message"],
              "the compile took longer than 1 s and was stopped");
    EXPECT_TRUE(tmp_is_empty());
    change(hang, "surface s() { Ci = Cs; }\n", 2);
    EXPECT_EQ(ask(7, "textDocument/hover", hang, pos(0, 15))["result"]["contents"]["value"],
              "```kelvac\ncolor Ci\n```\n\nbuilt-in variable: colour the shader computes");

    client.finish(2000);
    client = lsp_client();
    start((root / "no such folder" / "kelvac").string());
    initialize();
    std::string lost = uri_of("lost.sl");
    open(lost, "surface s() {}\n");
    published = client.diagnostics(lost);
    ASSERT_FALSE(published.is_null());
    EXPECT_EQ(published["params"]["diagnostics"][0]["message"],
              "the compiler kelvac was not found (give it with --kelvac PATH)");
}

// A shader with a helper function before it and one nested in its body; the outline line is
// what the compiler writes for it, worked out from the source by hand.
const std::string outline_sample =
    "float sq(float x)\n"                                         // 1
    "{\n"                                                         // 2
    "    return x * x;\n"                                         // 3
    "}\n"                                                         // 4
    "\n"                                                          // 5
    "surface plastic(float Ka = 1, Kd = 0.5;\n"                   // 6
    "                color tint = 1)\n"                           // 7
    "{\n"                                                         // 8
    "    float k = sq(Kd);\n"                                     // 9
    "    color lit(color c) { extern float k; return c * k; }\n"  // 10
    "    Ci = lit(tint) * Ka * length(N);\n"                      // 11
    "}\n";                                                        // 12

std::string outline_line()
{
    auto var = [](const char* name, const char* type, json init, int line, int column, bool ext = false) {
        return json{{"name", name},         {"type", type},  {"array", nullptr},
                    {"output", false},      {"extern", ext}, {"default", init},
                    {"file", "plastic.sl"}, {"line", line},  {"column", column}};
    };
    json lit = {{"name", "lit"},
                {"type", "color"},
                {"file", "plastic.sl"},
                {"line", 10},
                {"column", 11},
                {"end_line", 10},
                {"parameters", json::array({var("c", "color", nullptr, 10, 21)})},
                {"variables", json::array({var("k", "float", nullptr, 10, 39, true)})},
                {"functions", json::array()}};
    json shader = {
        {"name", "plastic"},
        {"kind", "surface"},
        {"file", "plastic.sl"},
        {"line", 6},
        {"column", 9},
        {"end_line", 12},
        {"parameters", json::array({var("Ka", "float", "1", 6, 23), var("Kd", "float", "0.5", 6, 31),
                                    var("tint", "color", "1", 7, 23)})},
        {"variables", json::array({var("k", "float", "sq(Kd)", 9, 11)})},
        {"functions", json::array({lit})}};
    json sq = {{"name", "sq"},
               {"type", "float"},
               {"file", "plastic.sl"},
               {"line", 1},
               {"column", 7},
               {"end_line", 4},
               {"parameters", json::array({var("x", "float", nullptr, 1, 16)})},
               {"variables", json::array()},
               {"functions", json::array()}};
    json o = {
        {"outline", {{"shader", shader}, {"functions", json::array({sq})}, {"variables", json::array()}}}};
    return "// stderr: " + o.dump() + "\n";
}

// The same answers from the fake compiler given the outline above and from the real kelvac.
class LspOutline : public Lsp, public testing::WithParamInterface<bool> {};

TEST_P(LspOutline, GivesSymbolsHoverDefinitionAndCompletion)
{
    bool real = GetParam();
    start(real ? KELVAC : fake);
    initialize();
    std::string uri = uri_of("plastic.sl");
    open(uri, real ? outline_sample : outline_sample + outline_line());
    json first = client.diagnostics(uri);
    ASSERT_FALSE(first.is_null());
    EXPECT_EQ(first["params"]["diagnostics"], json::array());

    json symbols = ask(2, "textDocument/documentSymbol", uri, nullptr)["result"];
    ASSERT_EQ(symbols.size(), 2u) << symbols;
    EXPECT_EQ(symbols[0]["name"], "sq");
    EXPECT_EQ(symbols[0]["kind"], 12);
    EXPECT_EQ(symbols[0]["detail"], "float sq(float x)");
    EXPECT_EQ(symbols[0]["selectionRange"], range(0, 6, 8));
    EXPECT_EQ(symbols[0]["range"], (json{{"start", pos(0, 6)}, {"end", pos(3, 1)}}));
    EXPECT_EQ(symbols[0]["children"][0]["name"], "x");
    EXPECT_EQ(symbols[1]["name"], "plastic");
    EXPECT_EQ(symbols[1]["kind"], 2);
    EXPECT_EQ(symbols[1]["detail"], "surface plastic(float Ka = 1; float Kd = 0.5; color tint = 1)");
    std::vector<std::string> children;
    for (const json& c : symbols[1]["children"])
        children.push_back(c["name"]);
    EXPECT_EQ(children, (std::vector<std::string>{"Ka", "Kd", "tint", "k", "lit"}));
    EXPECT_EQ(symbols[1]["children"][4]["children"][1]["detail"], "extern float k");
    // lit is written on one line: its range runs to that line's end and holds its children.
    EXPECT_EQ(symbols[1]["children"][4]["range"], range(9, 10, 56));

    struct hover_case {
        int line, character;
        std::string text;
    } hovers[] = {
        {8, 17, "```kelvac\nfloat Kd = 0.5\n```\n\nparameter of plastic"},
        {8, 19, "```kelvac\nfloat Kd = 0.5\n```\n\nparameter of plastic"},  // just past the name
        {9, 52, "```kelvac\nextern float k\n```\n\nvariable of lit"},       // the nested function's own k
        {8, 10, "```kelvac\nfloat k = sq(Kd)\n```\n\nvariable of plastic"},
        {8, 14, "```kelvac\nfloat sq(float x)\n```\n\nhelper function"},
        {10, 9, "```kelvac\ncolor lit(color c)\n```\n\nhelper function inside plastic"},
        {2, 11, "```kelvac\nfloat x\n```\n\nparameter of sq"},
        {10, 28,
         "```kelvac\nfloat length(geometric v)\n```\n\n`length(v)` \xE2\x80\x94 geometric \xE2\x80\x94 "
         "float"},
        {10, 4, "```kelvac\ncolor Ci\n```\n\nbuilt-in variable: colour the shader computes"},
    };
    int id = 10;
    for (const hover_case& h : hovers) {
        json answer = ask(id++, "textDocument/hover", uri, pos(h.line, h.character));
        EXPECT_EQ(answer["result"]["contents"]["value"], h.text) << h.line << ":" << h.character;
    }
    EXPECT_TRUE(ask(id++, "textDocument/hover", uri, pos(4, 0))["result"].is_null());  // an empty line
    EXPECT_TRUE(ask(id++, "textDocument/hover", uri, pos(2, 8))["result"].is_null());  // "return"

    struct definition_case {
        int line, character;
        json where;
    } definitions[] = {
        {8, 17, range(5, 30, 32)},   // Kd
        {2, 15, range(0, 15, 16)},   // x
        {10, 10, range(9, 10, 13)},  // lit
        {9, 52, range(9, 38, 39)},   // the extern k inside lit
    };
    for (const definition_case& d : definitions) {
        json answer = ask(id++, "textDocument/definition", uri, pos(d.line, d.character));
        EXPECT_EQ(answer["result"]["uri"], uri);
        EXPECT_EQ(answer["result"]["range"], d.where) << d.line << ":" << d.character;
    }

    json items = ask(id++, "textDocument/completion", uri, pos(10, 4))["result"]["items"];
    std::map<std::string, json> by_label;
    for (const json& item : items)
        by_label[item["label"]] = item;
    EXPECT_EQ(by_label["Kd"]["kind"], 6);
    EXPECT_EQ(by_label["Kd"]["detail"], "float Kd = 0.5");
    EXPECT_EQ(by_label["sq"]["insertText"], "sq(${1:x})");
    EXPECT_EQ(by_label["normalize"]["insertText"], "normalize(${1:v})");
    EXPECT_EQ(by_label["faceforward"]["insertText"], "faceforward(${1:N}, ${2:I})");
    EXPECT_EQ(by_label["min"]["insertText"], "min(${1:a}, ${2:b})");
    EXPECT_EQ(by_label["Cs"]["kind"], 6);
    EXPECT_EQ(by_label["illuminance"]["kind"], 3);
    EXPECT_EQ(by_label["while"]["kind"], 14);
    EXPECT_EQ(by_label.count("do"), 0u);

    // A text that does not compile keeps the last good outline.
    change(uri, outline_sample + "garbage\n" + fake_error("plastic.sl", 13, 1, 8, "parse error"), 2);
    json broken = client.diagnostics(uri);
    ASSERT_FALSE(broken.is_null());
    EXPECT_FALSE(broken["params"]["diagnostics"].empty());
    EXPECT_EQ(ask(id++, "textDocument/documentSymbol", uri, nullptr)["result"], symbols);
}

INSTANTIATE_TEST_SUITE_P(FakeAndReal, LspOutline, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Real" : "Fake"; });

TEST_F(Lsp, RealErrorThenItsFix)
{
    start(KELVAC);
    initialize();
    std::string uri = uri_of("s.sl");
    open(uri, "surface s()\n{\n    Oi = Os\n    Ci = Cs;\n}\n");
    json published = client.diagnostics(uri);
    ASSERT_FALSE(published.is_null());
    EXPECT_EQ(published["params"]["version"], 1);
    ASSERT_EQ(published["params"]["diagnostics"].size(), 1u) << published;
    json d = published["params"]["diagnostics"][0];
    // The missing ';' is found at the next token, Ci at the start of line 4.
    EXPECT_EQ(d["range"], range(3, 4, 6));
    EXPECT_EQ(d["message"], "parse error: unexpected identifier 'Ci', expecting ';'");
    EXPECT_EQ(d["severity"], 1);

    change(uri, "surface s()\n{\n    Oi = Os;\n    Ci = Cs;\n}\n", 2);
    published = client.diagnostics(uri);
    ASSERT_FALSE(published.is_null());
    EXPECT_EQ(published["params"]["version"], 2);
    EXPECT_EQ(published["params"]["diagnostics"], json::array());

    // A warning is published too, and the compile leaves nothing in the folders.
    change(uri, "surface s()\n{\n    float k = 1;\n    { float k = 2; Ci = k; }\n}\n", 3);
    published = client.diagnostics(uri);
    ASSERT_EQ(published["params"]["diagnostics"].size(), 1u) << published;
    EXPECT_EQ(published["params"]["diagnostics"][0]["severity"], 2);
    EXPECT_EQ(published["params"]["diagnostics"][0]["message"], "declaration hides previous one: k");
    EXPECT_TRUE(tmp_is_empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 0);

    // A save with its text compiles that text; closing the document clears what it showed.
    client.notify("textDocument/didSave",
                  {{"textDocument", {{"uri", uri}}}, {"text", "surface s()\n{\n    Ci = foo;\n}\n"}});
    published = client.diagnostics(uri);
    ASSERT_EQ(published["params"]["diagnostics"].size(), 1u) << published;
    EXPECT_EQ(published["params"]["diagnostics"][0]["range"], range(2, 9, 12));
    EXPECT_EQ(published["params"]["diagnostics"][0]["message"], "Undeclared indentifier: foo");
    client.notify("textDocument/didClose", {{"textDocument", {{"uri", uri}}}});
    published = client.diagnostics(uri);
    ASSERT_FALSE(published.is_null());
    EXPECT_EQ(published["params"]["diagnostics"], json::array());
}

// Whatever the document is called, the compiler's diagnostics come back to it: a name that
// looks like an option, one without an extension, one that ends like an object file, one with
// blanks and shell characters, and an unsaved document.
TEST_F(Lsp, RealDiagnosticsReachDocumentsOfAnyName)
{
    start(KELVAC);
    initialize();
    std::vector<std::string> uris = {uri_of("-odd.sl"), uri_of("noext"), uri_of("x.kvo"),
                                     uri_of("a b;$(x).sl"), "untitled:Untitled-1"};
    for (const std::string& uri : uris) {
        open(uri, "surface s()\n{\n    Ci = foo;\n}\n");
        json published = client.diagnostics(uri);
        ASSERT_FALSE(published.is_null()) << uri;
        ASSERT_EQ(published["params"]["diagnostics"].size(), 1u) << uri << ": " << published;
        EXPECT_EQ(published["params"]["diagnostics"][0]["range"], range(2, 9, 12)) << uri;
        EXPECT_EQ(published["params"]["diagnostics"][0]["message"], "Undeclared indentifier: foo") << uri;
    }
    EXPECT_TRUE(tmp_is_empty());
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(Lsp, RealErrorInAnIncludedFileThroughThePreprocessor)
{
    start(KELVAC, {}, {"KELVACPP=cpp"});
    initialize();
    std::ofstream(folder / "common.h") << "float half(float x)\n{\n    return x / 2\n}\n";
    std::string uri = uri_of("main.sl");
    open(uri, "#include \"common.h\"\nsurface s()\n{\n    Ci = half(1);\n}\n");
    json in_header = client.diagnostics(uri_of("common.h"));
    ASSERT_FALSE(in_header.is_null());
    ASSERT_EQ(in_header["params"]["diagnostics"].size(), 1u) << in_header;
    // The '}' after "return x / 2" where a ';' was due.
    EXPECT_EQ(in_header["params"]["diagnostics"][0]["range"], range(3, 0, 1));
    EXPECT_EQ(in_header["params"]["diagnostics"][0]["message"], "parse error: unexpected '}', expecting ';'");
    EXPECT_EQ(client.diagnostics(uri)["params"]["diagnostics"],
              json::array());  // none in the document itself
    EXPECT_TRUE(tmp_is_empty());

    // A missing header: the preprocessor's own words reach the document, at the quote where cpp
    // found the name (its column 10), marked as the preprocessor's.
    change(uri, "#include \"nothere.h\"\nsurface s() {}\n", 2);
    json published = client.diagnostics(uri);
    ASSERT_FALSE(published.is_null());
    ASSERT_FALSE(published["params"]["diagnostics"].empty());
    json first = published["params"]["diagnostics"][0];
    EXPECT_EQ(first["range"], range(0, 9, 9));
    EXPECT_EQ(first["message"], "nothere.h: No such file or directory");
    EXPECT_EQ(first["source"], "preprocessor");
    std::string all;
    for (const json& d : published["params"]["diagnostics"])
        all += d["message"].get<std::string>() + "\n";
    EXPECT_NE(all.find("nothere.h"), std::string::npos) << all;
    EXPECT_NE(all.find("Preprocessor returned 1"), std::string::npos) << all;
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(Lsp, PlainClientsGetPlainTextFlatSymbolsAndNoSnippets)
{
    start(fake);
    initialize(false, false, false);
    std::string uri = uri_of("plastic.sl");
    open(uri, outline_sample + outline_line());
    ASSERT_FALSE(client.diagnostics(uri).is_null());
    json symbols = ask(2, "textDocument/documentSymbol", uri, nullptr)["result"];
    ASSERT_EQ(symbols.size(), 10u) << symbols;  // sq, x, plastic, Ka, Kd, tint, k, lit, c, k
    EXPECT_EQ(symbols[3]["name"], "Ka");
    EXPECT_EQ(symbols[3]["containerName"], "plastic");
    EXPECT_EQ(symbols[3]["location"], (json{{"uri", uri}, {"range", range(5, 22, 24)}}));
    json hover = ask(3, "textDocument/hover", uri, pos(10, 28))["result"]["contents"];
    EXPECT_EQ(hover,
              (json{{"kind", "plaintext"},
                    {"value",
                     "float length(geometric v)\n\nlength(v) \xE2\x80\x94 geometric \xE2\x80\x94 float"}}));
    json completion = ask(4, "textDocument/completion", uri, pos(10, 4));
    for (const json& item : completion["result"]["items"])
        EXPECT_FALSE(item.contains("insertText")) << item;
}

TEST_F(Lsp, MalformedMessagesAreAnsweredAndTheStreamStaysInStep)
{
    start(fake);
    struct bad_case {
        const char* what;
        std::string bytes;
        int code;  // the error answered with a null id; 0 for none (the server only logs)
    } cases[] = {
        {"not JSON", "Content-Length: 9\r\n\r\n{\"id\": 1,", -32700},
        {"not an object", "Content-Length: 3\r\n\r\n[1]", -32600},
        {"no method", "Content-Length: 27\r\n\r\n{\"jsonrpc\":\"2.0\",\"id\":true}", -32600},
        {"no length", "Content-Type: x\r\n\r\n", 0},
        {"a length that is no number", "Content-Length: 1x\r\n\r\n", 0},
        {"arrays nested 200000 deep",
         "Content-Length: 400000\r\n\r\n" + std::string(200000, '[') + std::string(200000, ']'), -32600},
    };
    int id = 100;
    for (const bad_case& c : cases) {
        client.send_raw(c.bytes);
        client.request(id, "initialize-probe", json::object());
        json first = client.receive();
        if (c.code != 0) {
            ASSERT_TRUE(first.contains("error")) << c.what << ": " << first;
            EXPECT_EQ(first["error"]["code"], c.code) << c.what;
            EXPECT_TRUE(first["id"].is_null()) << c.what;
            first = client.receive();
        } else {
            EXPECT_EQ(first.value("method", ""), "window/logMessage") << c.what << ": " << first;
            first = client.receive();
        }
        // Not initialized yet: the probe is refused as such, which shows it was read whole.
        EXPECT_EQ(first["id"], id) << c.what << ": " << first;
        EXPECT_EQ(first["error"]["code"], -32002) << c.what;
        id++;
    }
    initialize();
    std::string uri = uri_of("x.sl");
    open(uri, "surface s() { Ci = Cs; }\n");
    ASSERT_FALSE(client.diagnostics(uri).is_null());
    struct bad_params {
        const char* what;
        std::string method;
        json params;
        int code;
    } requests[] = {
        {"an unknown method", "textDocument/rename", {{"textDocument", {{"uri", uri}}}}, -32601},
        {"a position of the wrong type",
         "textDocument/hover",
         {{"textDocument", {{"uri", uri}}}, {"position", "x"}},
         -32602},
        {"no text document", "textDocument/definition", {{"position", pos(0, 0)}}, -32602},
        {"a uri that is no text",
         "textDocument/completion",
         {{"textDocument", {{"uri", 7}}}, {"position", pos(0, 0)}},
         -32602},
        {"params that are no object", "textDocument/documentSymbol", json::array({1, 2}), -32602},
    };
    for (const bad_params& r : requests) {
        client.request(id, r.method, r.params);
        json answer = client.response(id++);
        ASSERT_TRUE(answer.contains("error")) << r.what << ": " << answer;
        EXPECT_EQ(answer["error"]["code"], r.code) << r.what;
    }
    // Unknown and broken notifications get no answer; the request after them is answered next.
    client.notify("$/unknownNotification", {{"x", 1}});
    client.notify("textDocument/didOpen", {{"textDocument", 5}});
    client.notify("textDocument/didChange",
                  {{"textDocument", {{"uri", uri_of("never-opened.sl")}, {"version", 2}}},
                   {"contentChanges", json::array({{{"text", "x"}}})}});
    client.request(id, "textDocument/hover", {{"textDocument", {{"uri", uri}}}, {"position", pos(0, 15)}});
    json next = client.wait_for([](const json& m) { return m.value("method", "") != "window/logMessage"; });
    EXPECT_EQ(next["id"], id);
    EXPECT_EQ(next["result"]["contents"]["value"],
              "```kelvac\ncolor Ci\n```\n\nbuilt-in variable: colour the shader computes");
}

// A seeded random stream of requests and notifications with parameters of every shape, cut
// bodies and junk between messages: the server answers the last request and is still alive.
TEST_F(Lsp, SurvivesARandomStreamOfBrokenMessages)
{
    start(KELVAC);
    std::mt19937 random(20261225);
    auto pick = [&random](size_t n) { return static_cast<size_t>(random() % n); };
    const std::vector<std::string> methods = {"initialize",
                                              "initialized",
                                              "textDocument/didOpen",
                                              "textDocument/didChange",
                                              "textDocument/didSave",
                                              "textDocument/didClose",
                                              "textDocument/hover",
                                              "textDocument/completion",
                                              "textDocument/definition",
                                              "textDocument/documentSymbol",
                                              "$/cancelRequest",
                                              "bogus"};
    const std::vector<std::string> keys = {"textDocument", "position",       "text",      "uri",
                                           "version",      "contentChanges", "range",     "start",
                                           "end",          "line",           "character", "capabilities"};
    const std::vector<json> leaves = {nullptr,
                                      true,
                                      1,
                                      -1,
                                      1LL << 40,
                                      "x",
                                      "file:///tmp/a.sl",
                                      json::array(),
                                      json::object(),
                                      pos(-5, 99999),
                                      pos(0, 0),
                                      {{"uri", "file:///tmp/a.sl"}}};
    std::function<json(int)> shape = [&](int depth) -> json {
        size_t kind = pick(10);
        if (depth < 3 && kind < 3) {
            json o = json::object();
            for (size_t n = pick(5); n > 0; n--)
                o[keys[pick(keys.size())]] = shape(depth + 1);
            return o;
        }
        if (depth < 3 && kind < 4)
            return json::array({shape(depth + 1), shape(depth + 1)});
        return leaves[pick(leaves.size())];
    };
    std::string stream =
        lsp_client::framed({{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"}, {"params", {}}});
    stream += lsp_client::framed(
        {{"jsonrpc", "2.0"},
         {"method", "textDocument/didOpen"},
         {"params",
          {{"textDocument", {{"uri", "file:///tmp/a.sl"}, {"version", 1}, {"text", "surface s() {}\n"}}}}}});
    for (int i = 0; i < 400; i++) {
        json m = {{"jsonrpc", "2.0"}, {"method", methods[pick(methods.size())]}, {"params", shape(0)}};
        if (pick(10) < 6)
            m["id"] = pick(2) == 0 ? json(i) : json(std::to_string(i));
        std::string body = m.dump();
        if (pick(20) == 0)
            body.resize(pick(body.size() + 1));
        stream += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        if (pick(50) == 0)
            for (int junk = 0; junk < 50; junk++)
                stream += static_cast<char>(pick(256));
    }
    stream += lsp_client::framed({{"jsonrpc", "2.0"}, {"id", "last"}, {"method", "shutdown"}});
    client.send_raw(stream);
    json last = client.wait_for([](const json& m) { return m.contains("id") && m["id"] == "last"; });
    EXPECT_TRUE(last.contains("result")) << last;
    client.notify("exit", nullptr);
    EXPECT_EQ(client.finish(), 0);
}

TEST_F(Lsp, ASignalDuringACompileStopsItAndLeavesNothing)
{
    start(fake, {}, {"FAKE_KELVAC_SLEEP=30"});
    initialize();
    open(uri_of("slow.sl"), "surface s() {}\n");
    for (int waited = 0; waited < 5000 && !fs::exists(log); waited += 10)
        usleep(10000);
    ASSERT_TRUE(fs::exists(log));  // the compile runs
    EXPECT_FALSE(tmp_is_empty());
    kill(client.pid, SIGTERM);
    EXPECT_EQ(client.finish(), 128 + SIGTERM);
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(Lsp, ShutdownAndExit)
{
    start(fake);
    initialize();
    client.request(2, "shutdown", nullptr);
    EXPECT_TRUE(client.response(2).contains("result"));
    client.request(3, "textDocument/hover",
                   {{"textDocument", {{"uri", "file:///x.sl"}}}, {"position", pos(0, 0)}});
    EXPECT_EQ(client.response(3)["error"]["code"], -32600);
    client.notify("exit", nullptr);
    EXPECT_EQ(client.finish(), 0);

    client = lsp_client();
    start(fake);
    initialize();
    client.notify("exit", nullptr);
    EXPECT_EQ(client.finish(), 1);  // exit without shutdown

    client = lsp_client();
    start(fake);
    initialize();
    EXPECT_EQ(client.finish(), 1);  // the input closed
}

TEST_F(Lsp, ADocumentOfMegabytes)
{
    start(KELVAC);
    initialize();
    std::string text = "surface big()\n{\n";
    const int filler = 60000;  // comment lines of 64 bytes: about 3.8 MB
    for (int i = 0; i < filler; i++)
        text += "    /* a comment that fills the line to sixty-four bytes \xC3\xA9 */\n";
    text += "    Oi = /* \xE2\x82\xAC */ Os Ci = Cs;\n}\n";
    std::string uri = uri_of("big.sl");
    open(uri, text);
    json published = client.diagnostics(uri);
    ASSERT_FALSE(published.is_null());
    int last = filler + 2;  // the line, from 0
    // Ci is at byte 23 of its line; before it "€" takes three bytes and one UTF-16 unit.
    EXPECT_EQ(published["params"]["diagnostics"][0]["range"], range(last, 20, 22));
    EXPECT_EQ(published["params"]["diagnostics"][0]["message"],
              "parse error: unexpected identifier 'Ci', expecting ';'");
    json answer = ask(2, "textDocument/hover", uri, pos(last, 17));
    EXPECT_EQ(answer["result"]["contents"]["value"],
              "```kelvac\ncolor Os\n```\n\nbuilt-in variable: surface opacity");
    EXPECT_TRUE(tmp_is_empty());
}

// Whether the process runs (a zombie left to be reaped has ended).
bool running(pid_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

bool ends_within(pid_t pid, int ms)
{
    for (int waited = 0; waited < ms && running(pid); waited += 10)
        usleep(10000);
    return !running(pid);
}

// The process number a hanging preprocessor (tests/fixtures/pp_sleep.sh) wrote, once it runs.
pid_t preprocessor_pid(const fs::path& file)
{
    for (int waited = 0; waited < 10000 && !fs::exists(file); waited += 10)
        usleep(10000);
    return static_cast<pid_t>(std::atoi(read_file(file).c_str()));
}

const std::string pp_sleep = std::string(KELVAC_FIXTURES) + "/pp_sleep.sh";

// A stopped compile is asked to end with SIGTERM before it is killed, so that kelvac stops its
// preprocessor, which runs in a group of its own: after the timeout and after SIGTERM to the
// server, nothing runs on and no folder stays.
TEST_F(Lsp, RealStoppedCompilesLeaveNoPreprocessorRunning)
{
    fs::path pid_file = root / "pp.pid";
    start(KELVAC, {"--timeout", "1"}, {"KELVACPP=" + pp_sleep, "PP_PID_FILE=" + pid_file.string()});
    initialize();
    std::string uri = uri_of("slow.sl");
    open(uri, "surface s() {}\n");
    pid_t first = preprocessor_pid(pid_file);
    ASSERT_GT(first, 0);
    json published = client.diagnostics(uri);
    ASSERT_FALSE(published.is_null());
    EXPECT_EQ(published["params"]["diagnostics"][0]["message"],
              "the compile took longer than 1 s and was stopped");
    EXPECT_TRUE(ends_within(first, 2000));
    EXPECT_TRUE(tmp_is_empty());

    fs::remove(pid_file);
    change(uri, "surface s() { Ci = Cs; }\n", 2);
    pid_t second = preprocessor_pid(pid_file);
    ASSERT_GT(second, 0);
    kill(client.pid, SIGTERM);
    EXPECT_EQ(client.finish(), 128 + SIGTERM);
    EXPECT_TRUE(ends_within(second, 2000));
    EXPECT_TRUE(tmp_is_empty());
}

// A server killed outright takes its compile along (the compiler gets SIGTERM when its parent
// dies, and stops its preprocessor); the folder it could not remove goes with the next
// server's first compile, which finds no live process in it.
TEST_F(Lsp, RealAKilledServersCompileEndsAndTheNextServerRemovesItsFolder)
{
    fs::path pid_file = root / "pp.pid";
    start(KELVAC, {}, {"KELVACPP=" + pp_sleep, "PP_PID_FILE=" + pid_file.string()});
    initialize();
    open(uri_of("slow.sl"), "surface s() {}\n");
    pid_t pp = preprocessor_pid(pid_file);
    ASSERT_GT(pp, 0);
    kill(client.pid, SIGKILL);
    EXPECT_EQ(client.finish(), 128 + SIGKILL);
    EXPECT_TRUE(ends_within(pp, 3000));
    EXPECT_FALSE(tmp_is_empty());  // the killed server's folder

    client = lsp_client();
    start(fake);
    initialize();
    std::string uri = uri_of("next.sl");
    open(uri, "surface s() {}\n" + fake_error("next.sl", 1, 1, 1, "fine", "warning"));
    ASSERT_FALSE(client.diagnostics(uri).is_null());
    EXPECT_TRUE(tmp_is_empty());
}

// No agreed output is an error at the start of the document, whatever the compiler's status,
// and so is a text whose copy cannot be written: the editor never keeps stale diagnostics.
TEST_F(Lsp, NoAgreedOutputAndNoCopyAreDiagnostics)
{
    start("/bin/true");
    initialize();
    std::string quiet = uri_of("quiet.sl");
    open(quiet, "surface s( {\n");
    json published = client.diagnostics(quiet);
    ASSERT_FALSE(published.is_null());
    ASSERT_EQ(published["params"]["diagnostics"].size(), 1u) << published;
    EXPECT_EQ(published["params"]["diagnostics"][0]["message"],
              "kelvac ended with status 0 but wrote no diagnostics and no outline");
    EXPECT_EQ(published["params"]["diagnostics"][0]["range"], range(0, 0, 0));

    client.finish(2000);
    client = lsp_client();
    start(fake);
    initialize();
    std::string long_name = uri_of(std::string(300, 'n') + ".sl");
    open(long_name, "surface s() {}\n");
    published = client.diagnostics(long_name);
    ASSERT_FALSE(published.is_null());
    ASSERT_EQ(published["params"]["diagnostics"].size(), 1u) << published;
    json d = published["params"]["diagnostics"][0];
    EXPECT_EQ(d["range"], range(0, 0, 0));
    EXPECT_EQ(
        d["message"].get<std::string>().rfind("the text could not be compiled: cannot write the text to ", 0),
        0u)
        << d;
    EXPECT_TRUE(tmp_is_empty());
}

// Capabilities the server cannot read are ignored: initialize answers with the defaults (plain
// completion without snippets), and a completion at the largest line is answered.
TEST_F(Lsp, OddCapabilitiesAndTheLargestPosition)
{
    const json odd[] = {
        5,
        {{"textDocument", 5}},
        {{"textDocument", {{"completion", {{"completionItem", {{"snippetSupport", "yes"}}}}}}}},
        {{"textDocument", {{"hover", {{"contentFormat", "markdown"}}}, {"documentSymbol", json::array()}}}},
    };
    int id = 1;
    for (const json& caps : odd) {
        client = lsp_client();
        start(fake);
        client.request(id, "initialize",
                       {{"processId", nullptr}, {"rootUri", nullptr}, {"capabilities", caps}});
        json answer = client.response(id);
        ASSERT_TRUE(answer.contains("result")) << caps << ": " << answer;
        EXPECT_EQ(answer["result"]["capabilities"]["textDocumentSync"]["change"], 1) << caps;
        client.notify("initialized", json::object());
        std::string uri = uri_of("plastic.sl");
        open(uri, outline_sample + outline_line());
        ASSERT_FALSE(client.diagnostics(uri).is_null());
        json completion = ask(++id, "textDocument/completion", uri, pos(2147483647, 0));
        ASSERT_TRUE(completion.contains("result")) << completion;
        EXPECT_FALSE(completion["result"]["items"].empty());
        for (const json& item : completion["result"]["items"])
            EXPECT_FALSE(item.contains("insertText")) << caps << ": " << item;
        client.finish(2000);
        id++;
    }
}

}  // namespace
