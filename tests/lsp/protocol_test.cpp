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
#include <regex>
#include <sstream>

#include "lsp_client.h"
#include "text.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads in binary so that the bytes come back unchanged. A file that cannot be opened gives an
// empty string, so a log that was never written shows up as a failed search in the test.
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

// A range within one line, with its end exclusive: range(0, 17, 19) covers characters 17 and 18.
json range(int line, int from, int to)
{
    return {{"start", pos(line, from)}, {"end", pos(line, to)}};
}

// A compiler line in the fake compiler's source, as the agreed schema writes a diagnostic.
std::string fake_error(const std::string& file, int line, int column, int end_column,
                       const std::string& message, const std::string& severity = "error")
{
    // The file field decides which document the server must publish to, so callers pass either the
    // document's bare name or the full path of a header.
    json d = {
        {"file", file},         {"line", line},       {"column", column},         {"end_column", end_column},
        {"severity", severity}, {"message", message}, {"expected", json::array()}};
    // dump() without an indent writes a single line and escapes line breaks in strings, so the
    // whole object stays inside one // comment of the shader source.
    return "// stderr: " + d.dump() + "\n";
}

// The fixture gives each test its own folders and one server process. The order is start,
// initialize, then open or change, and the results are read through client. Helpers that use
// ASSERT only return from themselves when they fail; the test body then goes on and fails at a
// later check.
class Lsp : public testing::Test {
protected:
    fs::path root;    // private to the test
    fs::path tmp;     // the server's TMPDIR: what it leaves there, it left behind
    fs::path folder;  // the documents' folder
    fs::path log;     // the fake compiler's record of its runs
    lsp_client client;

    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/kelvac-lsp-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        tmp = root / "tmp";
        // The blanks make each test also check that the path survives URI decoding and being
        // passed on as one compiler argument.
        folder = root / "shaders with blanks";
        log = root / "runs.log";
        fs::create_directories(tmp);
        fs::create_directories(folder);
    }

    // The server is stopped before its folders are removed, so that it cannot write into them any
    // more. The error_code overload keeps a failed removal from throwing.
    void TearDown() override
    {
        client.finish(2000);
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Options given by the test follow the fixed ones on the command line. client.start reports
    // only whether the fork worked: a server that cannot be executed exits with 127 in the child,
    // and the failure appears later, when initialize gets no answer.
    void start(const std::string& compiler, std::vector<std::string> args = {},
               std::vector<std::string> env = {})
    {
        args.insert(args.begin(), {KELVAC_LSP, "--kelvac", compiler});
        env.push_back("TMPDIR=" + tmp.string());
        // The variable is set for the server, and the fake compiler finds it by inheriting the
        // server's environment.
        env.push_back("FAKE_KELVAC_LOG=" + log.string());
        ASSERT_TRUE(client.start(args, env));
    }

    // Performs the handshake: the request, its answer, then the initialized notification. It uses
    // request id 1, so tests number their own requests from other values. The three flags choose
    // what the client claims to support, which decides the form of the later answers.
    void initialize(bool markdown = true, bool snippets = true, bool hierarchical = true)
    {
        // With markdown set both formats are listed, the preferred one first; without it plain
        // text is the only choice left to the server.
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
        // 1 is the protocol's full synchronisation: each change carries the complete new text,
        // which is what change() sends.
        EXPECT_EQ(answer["result"]["capabilities"]["textDocumentSync"]["change"], 1);
        client.notify("initialized", json::object());
    }

    // Escapes the blank and nothing else. For included files the server builds the URI itself from
    // a path, and client.diagnostics compares whole strings, so both sides must encode the
    // folder's blanks as %20.
    std::string uri_of(const std::string& name)
    {
        std::string path = (folder / name).string();
        std::string uri = "file://";
        for (char c : path)
            uri += c == ' ' ? std::string("%20") : std::string(1, c);
        return uri;
    }

    // Sends a notification, so nothing comes back directly; the effect is seen in the diagnostics
    // published for the URI.
    void open(const std::string& uri, const std::string& text, int version = 1)
    {
        client.notify("textDocument/didOpen",
                      {{"textDocument",
                        {{"uri", uri}, {"languageId", "kelvac"}, {"version", version}, {"text", text}}}});
    }

    // A content change without a range replaces the whole document, so text is the complete new
    // source and not an edit.
    void change(const std::string& uri, const std::string& text, int version)
    {
        client.notify("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", version}}},
                                                 {"contentChanges", json::array({{{"text", text}}})}});
    }

    // Sends one request and waits for the answer with the same id. Messages read on the way,
    // diagnostics included, are not handed out again, so a test has to fetch the diagnostics it
    // needs before it asks. A null position is left out of the parameters, as documentSymbol takes
    // none.
    json ask(int id, const std::string& method, const std::string& uri, const json& position)
    {
        json params = {{"textDocument", {{"uri", uri}}}};
        if (!position.is_null())
            params["position"] = position;
        client.request(id, method, params);
        return client.response(id);
    }

    // Tests call this straight after a publication, without waiting, so the server has to remove
    // its private folder before it publishes.
    bool tmp_is_empty()
    {
        return fs::is_empty(tmp);
    }
};

// The path comes from a macro, as do those of the server (KELVAC_LSP) and the real compiler
// (KELVAC).
const std::string fake = KELVAC_FAKE;

// Follows one compile from end to end: first what the client receives, then the command line the
// fake compiler recorded, then what is left on disk.
TEST_F(Lsp, CompilesAPrivateCopyWithTheDocumentFolderForIncludesAndLeavesNothing)
{
    start(fake);
    initialize();
    std::string uri = uri_of("wood.sl");
    // Columns 18 to 20, counted from 1 with the end exclusive, are the two letters of Ci; from 0
    // that is range(0, 17, 19).
    open(uri, "surface wood() { Ci = Cs; }\n" + fake_error("wood.sl", 1, 18, 20, "look here", "warning"));
    json published = client.diagnostics(uri);
    ASSERT_FALSE(published.is_null());
    EXPECT_EQ(published["params"]["version"], 1);
    ASSERT_EQ(published["params"]["diagnostics"].size(), 1u);
    json d = published["params"]["diagnostics"][0];
    EXPECT_EQ(d["range"], range(0, 17, 19));
    // In the protocol 2 is a warning and 1 an error.
    EXPECT_EQ(d["severity"], 2);
    EXPECT_EQ(d["message"], "look here");

    std::string run = read_file(log);
    // -w for the warnings, the object inside the private folder, the folder for includes, the copy
    // under the document's name, and the outline mode.
    EXPECT_NE(run.find(" [-w]"), std::string::npos) << run;
    // The match stops after the prefix, which leaves the rest of the private folder's name open.
    EXPECT_NE(run.find(" [-o" + tmp.string() + "/kelvac-lsp."), std::string::npos) << run;
    EXPECT_NE(run.find(" [-I" + folder.string() + "]"), std::string::npos) << run;
    EXPECT_NE(run.find(" [wood.sl] cwd=" + tmp.string() + "/kelvac-lsp."), std::string::npos) << run;
    EXPECT_NE(run.find("diagnostics=outline\n"), std::string::npos) << run;
    EXPECT_TRUE(tmp_is_empty());
    // The object belongs in the private folder, so none may appear beside the document.
    EXPECT_FALSE(fs::exists(folder / "wood.kvo"));
}

// The fake compiler sleeps 0.3 s, long enough for versions 2 to 4 to be waiting while version 1 is
// still being compiled.
TEST_F(Lsp, ChangesThatArriveDuringACompileAreFoldedIntoOneCompileOfTheNewestText)
{
    start(fake, {}, {"FAKE_KELVAC_SLEEP=0.3"});
    initialize();
    std::string uri = uri_of("s.sl");
    std::string batch;
    for (int version = 1; version <= 4; version++) {
        std::string text =
            "surface s() {}\n" + fake_error("s.sl", 1, 1, 8, "version " + std::to_string(version));
        // Version 1 opens the document and the later ones change it; a change to a document that
        // is not open would not start a compile.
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
    // The four messages go out together, without waiting for an answer between them, so the later
    // ones do not depend on the test's own speed.
    client.send_raw(batch);
    json published = client.diagnostics(uri);
    ASSERT_FALSE(published.is_null());
    // An older text is never published once a newer one waits, so the first publication is the newest.
    EXPECT_EQ(published["params"]["version"], 4);
    EXPECT_EQ(published["params"]["diagnostics"][0]["message"], "version 4");
    std::string runs = read_file(log);
    size_t count = 0;
    // Each run is counted by its "run " in the log; searching on from at + 1 keeps the loop from
    // finding the same one again.
    for (size_t at = runs.find("run "); at != std::string::npos; at = runs.find("run ", at + 1))
        count++;
    EXPECT_GE(count, 1u);
    // Two runs when version 1 had already started before the others were read: that one and one
    // for version 4. A single run is right too, when the server read all four first. A third would
    // mean that version 2 or 3 was compiled.
    EXPECT_LE(count, 2u) << runs;
}

// A header's errors belong to the header's own URI, though the client never opened it. The second
// half checks that they are withdrawn once a compile no longer reports them.
TEST_F(Lsp, DiagnosticsOfAnIncludedFileGoToItsUriAndAreClearedWhenTheyAreGone)
{
    start(fake);
    initialize();
    std::ofstream(folder / "common.h") << "float half(float x)\n{ return x / 2 }\n";
    std::string uri = uri_of("main.sl");
    // The full path, unlike the bare document name used elsewhere, is how the server learns that
    // the error lies in another file.
    std::string header = (folder / "common.h").string();
    open(uri, "#include \"common.h\"\n" +
                  fake_error(header, 2, 16, 17, "parse error: unexpected '}', expecting ';'"));
    json in_header = client.diagnostics(uri_of("common.h"));
    ASSERT_FALSE(in_header.is_null());
    EXPECT_EQ(in_header["params"]["diagnostics"][0]["range"], range(1, 15, 16));
    EXPECT_EQ(in_header["params"]["diagnostics"][0]["message"], "parse error: unexpected '}', expecting ';'");

    change(uri, "#include \"common.h\"\n", 2);
    // The new text holds no line for the fake compiler to write, so nothing is reported. A client
    // keeps showing the last list it got for a URI, so the server has to send an empty one for the
    // header.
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
        // A new name for each case gives it its own URI, so a publication for an earlier case
        // cannot be mistaken for this one.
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

// Three servers run in turn: one whose compiler ends with a bad status, one whose compiler runs
// too long, and one whose compiler does not exist. Each problem must reach the user as a
// diagnostic on the document.
TEST_F(Lsp, ACompilerThatFailsOrHangsBecomesADiagnosticAndTheServerGoesOn)
{
    start(fake, {"--timeout", "1"});
    initialize();
    std::string crash = uri_of("crash.sl");
    // The fake compiler writes a line that is not JSON and exits with 139, the status shells give
    // for a segmentation fault (128 + 11). The server has to pass on both the status and the plain
    // text.
    open(crash, "surface s() {}\n// stderr: Segmentation fault\n// status: 139\n");
    json published = client.diagnostics(crash);
    ASSERT_FALSE(published.is_null());
    ASSERT_EQ(published["params"]["diagnostics"].size(), 1u);
    EXPECT_EQ(published["params"]["diagnostics"][0]["message"],
              "kelvac ended with status 139\nSegmentation fault");
    // A failure of the compiler has no place in the source, so it is shown as an empty range at
    // the document's start.
    EXPECT_EQ(published["params"]["diagnostics"][0]["range"], range(0, 0, 0));

    // The old server must be finished before client is replaced: the assignment overwrites the
    // process id and the descriptors without stopping or closing anything.
    client.finish(2000);
    client = lsp_client();
    // The sleep of 30 s is longer than the 10 s client.diagnostics waits, so an answer in time
    // proves that the limit of 1 s stopped the compile.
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
    // No compile of this document has succeeded, so the answer has to come from the text and the
    // built-in names alone. Character 15 is the second letter of Ci.
    EXPECT_EQ(ask(7, "textDocument/hover", hang, pos(0, 15))["result"]["contents"]["value"],
              "```kelvac\ncolor Ci\n```\n\nbuilt-in variable: colour the shader computes");

    client.finish(2000);
    client = lsp_client();
    // The server itself starts normally; it is the compiler path passed to it that leads nowhere.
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

// Gives the outline of outline_sample as one line for the fake compiler. Lines and columns count
// from 1 and belong to that exact text, so a change to the sample has to be repeated here.
std::string outline_line()
{
    // Describes one parameter or variable. init is the default as source text, such as "sq(Kd)",
    // or null when there is none; ext marks an extern declaration.
    auto var = [](const char* name, const char* type, json init, int line, int column, bool ext = false) {
        return json{{"name", name},         {"type", type},  {"array", nullptr},
                    {"output", false},      {"extern", ext}, {"default", init},
                    {"file", "plastic.sl"}, {"line", line},  {"column", column}};
    };
    // lit is listed under the shader's functions and not at the top level, since it is defined
    // inside the shader's body. Its extern k is a variable entry of its own, separate from the
    // shader's k.
    json lit = {{"name", "lit"},
                {"type", "color"},
                {"file", "plastic.sl"},
                {"line", 10},
                {"column", 11},
                {"end_line", 10},
                {"parameters", json::array({var("c", "color", nullptr, 10, 21)})},
                {"variables", json::array({var("k", "float", nullptr, 10, 39, true)})},
                {"functions", json::array()}};
    // Kd carries the type float although the source writes it only once, before Ka: each
    // parameter's entry is complete in itself.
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
    // The outer functions list holds only helpers defined outside the shader, here sq.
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

    auto value = [real](const std::string& text) {
        return real ? "\n\nAt kvorun's default point: `" + text + "`" : std::string();
    };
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
        // The real compiler's object gives the shader's variables their values at kvorun's
        // default point (sq(0.5) = 0.25); the fake one writes an empty object.
        {8, 17, "```kelvac\nfloat Kd = 0.5\n```\n\nparameter of plastic" + value("Kd = 0.5")},
        {8, 19,
         "```kelvac\nfloat Kd = 0.5\n```\n\nparameter of plastic" + value("Kd = 0.5")},  // just past the name
        {9, 52, "```kelvac\nextern float k\n```\n\nvariable of lit"},  // the nested function's own k
        {8, 10, "```kelvac\nfloat k = sq(Kd)\n```\n\nvariable of plastic" + value("k = 0.25")},
        {8, 14, "```kelvac\nfloat sq(float x)\n```\n\nhelper function"},
        {10, 9, "```kelvac\ncolor lit(color c)\n```\n\nhelper function inside plastic"},
        {2, 11, "```kelvac\nfloat x\n```\n\nparameter of sq"},
        {10, 28,
         "```kelvac\nfloat length(geometric v)\n```\n\n`length(v)` \xE2\x80\x94 geometric \xE2\x80\x94 "
         "float"},
        // Ci = lit(tint) * Ka * length(N) = (1 * sq(0.5)) * 1 * length((0, 0, -1)).
        {10, 4,
         "```kelvac\ncolor Ci\n```\n\nbuilt-in variable: colour the shader computes" +
             value("Ci = (0.25, 0.25, 0.25)")},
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

// The generated names end in Fake or Real, which lets a test filter pick one of the two.
INSTANTIATE_TEST_SUITE_P(FakeAndReal, LspOutline, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Real" : "Fake"; });

TEST_F(Lsp, ChangesWithinTheDebounceAreCompiledOnceAsTheNewestText)
{
    start(fake, {"--debounce", "1000"});
    initialize();
    std::string uri = uri_of("d.sl");
    auto text = [](int version) {
        return "surface d() {}\n" + fake_error("d.sl", 1, 1, 8, "version " + std::to_string(version));
    };
    // Opening compiles at once; the changes, 20 ms apart, wait for the last one.
    open(uri, text(1));
    ASSERT_EQ(client.diagnostics(uri)["params"]["version"], 1);
    for (int version = 2; version <= 6; version++) {
        usleep(20000);
        change(uri, text(version), version);
    }
    json published = client.diagnostics(uri);
    ASSERT_FALSE(published.is_null());
    EXPECT_EQ(published["params"]["version"], 6);
    EXPECT_EQ(published["params"]["diagnostics"][0]["message"], "version 6");
    std::string runs = read_file(log);
    size_t count = 0;
    for (size_t at = runs.find("run "); at != std::string::npos; at = runs.find("run ", at + 1))
        count++;
    EXPECT_EQ(count, 2u) << runs;
}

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
    // The diagnostics are out before the compiler has written the outline; a request waits for it.
    ask(90, "textDocument/documentSymbol", uri, nullptr);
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
    // uri_of leaves ';', '$' and the parentheses as they are. The last entry has no file scheme,
    // so there is no folder to derive from it.
    std::vector<std::string> uris = {uri_of("-odd.sl"), uri_of("noext"), uri_of("x.kvo"),
                                     uri_of("a b;$(x).sl"), "untitled:Untitled-1"};
    for (const std::string& uri : uris) {
        open(uri, "surface s()\n{\n    Ci = foo;\n}\n");
        // Matches only when the server publishes under exactly the URI string the client sent,
        // even for names it had to treat specially for the compiler.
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

    // A missing header: one diagnostic, the preprocessor's own words over the header's name with
    // its quotes (columns 9 to 20 of the #include line), marked as the preprocessor's; the lines
    // that only say the preprocessor stopped are left out.
    change(uri, "#include \"nothere.h\"\nsurface s() {}\n", 2);
    json published = client.diagnostics(uri);
    ASSERT_FALSE(published.is_null());
    ASSERT_EQ(published["params"]["diagnostics"].size(), 1u) << published;
    json first = published["params"]["diagnostics"][0];
    EXPECT_EQ(first["range"], range(0, 9, 20));
    EXPECT_EQ(first["message"], "nothere.h: No such file or directory");
    EXPECT_EQ(first["source"], "preprocessor");
    EXPECT_TRUE(tmp_is_empty());
}

// With the three capabilities switched off, the same outline has to be answered in the simpler
// forms of the protocol.
TEST_F(Lsp, PlainClientsGetPlainTextFlatSymbolsAndNoSnippets)
{
    start(fake);
    initialize(false, false, false);
    std::string uri = uri_of("plastic.sl");
    open(uri, outline_sample + outline_line());
    ASSERT_FALSE(client.diagnostics(uri).is_null());
    json symbols = ask(2, "textDocument/documentSymbol", uri, nullptr)["result"];
    // The nested tree becomes one list in which each symbol is directly followed by its children,
    // so both k's appear.
    ASSERT_EQ(symbols.size(), 10u) << symbols;  // sq, x, plastic, Ka, Kd, tint, k, lit, c, k
    EXPECT_EQ(symbols[3]["name"], "Ka");
    // A flat list has no nesting, so the enclosing symbol is named instead.
    EXPECT_EQ(symbols[3]["containerName"], "plastic");
    EXPECT_EQ(symbols[3]["location"], (json{{"uri", uri}, {"range", range(5, 22, 24)}}));
    json hover = ask(3, "textDocument/hover", uri, pos(10, 28))["result"]["contents"];
    // The same content as the markdown hover, but without the code fence and the backticks.
    EXPECT_EQ(hover,
              (json{{"kind", "plaintext"},
                    {"value",
                     "float length(geometric v)\n\nlength(v) \xE2\x80\x94 geometric \xE2\x80\x94 float"}}));
    json completion = ask(4, "textDocument/completion", uri, pos(10, 4));
    // Without insertText a client inserts the label, so no placeholder can end up in the source.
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
        {"an unknown method", "textDocument/formatting", {{"textDocument", {{"uri", uri}}}}, -32601},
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
    // The seed is fixed and std::mt19937 is defined exactly by the standard, so a failing stream
    // can be run again unchanged.
    std::mt19937 random(20261225);
    // Gives 0 to n - 1; n must not be 0.
    auto pick = [&random](size_t n) { return static_cast<size_t>(random() % n); };
    // shutdown and exit are absent because they would end the session before the last request.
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
    // Values of the wrong type, outside an int's range (1 shifted by 40) or outside the document,
    // mixed with the URI of the document opened below, so that some messages reach real text.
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
    // Builds a random value: 3 times in 10 an object of up to four members, once in 10 an array of
    // two, otherwise a leaf. From depth 3 on only leaves are chosen, which ends the recursion. It
    // is a std::function because the lambda has to call itself.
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
    // A valid handshake and an open document come first; otherwise the random requests would just
    // be refused as coming too early.
    std::string stream =
        lsp_client::framed({{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"}, {"params", {}}});
    stream += lsp_client::framed(
        {{"jsonrpc", "2.0"},
         {"method", "textDocument/didOpen"},
         {"params",
          {{"textDocument", {{"uri", "file:///tmp/a.sl"}, {"version", 1}, {"text", "surface s() {}\n"}}}}}});
    for (int i = 0; i < 400; i++) {
        json m = {{"jsonrpc", "2.0"}, {"method", methods[pick(methods.size())]}, {"params", shape(0)}};
        // About 6 in 10 messages get an id and are requests, the rest notifications. The ids are
        // numbers or digits as text, so none can equal "last".
        if (pick(10) < 6)
            m["id"] = pick(2) == 0 ? json(i) : json(std::to_string(i));
        std::string body = m.dump();
        // One body in 20 is cut at a random place, possibly to nothing. The length is taken after
        // the cut, so the framing stays right and only the JSON is broken.
        if (pick(20) == 0)
            body.resize(pick(body.size() + 1));
        stream += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        // After about one message in 50 come 50 random bytes outside any frame, which the server
        // has to get past to find the next header.
        if (pick(50) == 0)
            for (int junk = 0; junk < 50; junk++)
                stream += static_cast<char>(pick(256));
    }
    stream += lsp_client::framed({{"jsonrpc", "2.0"}, {"id", "last"}, {"method", "shutdown"}});
    client.send_raw(stream);
    // Answers to the random requests are read and dropped until the one for the final shutdown
    // arrives.
    json last = client.wait_for([](const json& m) { return m.contains("id") && m["id"] == "last"; });
    EXPECT_TRUE(last.contains("result")) << last;
    client.notify("exit", nullptr);
    // Status 0 needs both the shutdown and the exit to have been understood after all that input.
    EXPECT_EQ(client.finish(), 0);
}

TEST_F(Lsp, ASignalDuringACompileStopsItAndLeavesNothing)
{
    start(fake, {}, {"FAKE_KELVAC_SLEEP=30"});
    initialize();
    open(uri_of("slow.sl"), "surface s() {}\n");
    // The log appears once the fake compiler runs. Waiting for it, for up to 5 s, makes sure the
    // signal arrives during the compile and not before.
    for (int waited = 0; waited < 5000 && !fs::exists(log); waited += 10)
        usleep(10000);
    ASSERT_TRUE(fs::exists(log));  // the compile runs
    // The private folder exists at this point, which gives the final check for an empty one its
    // meaning.
    EXPECT_FALSE(tmp_is_empty());
    kill(client.pid, SIGTERM);
    // finish() also closes the input, but a server ended that way returns 1; 128 + 15 = 143 shows
    // that the signal ended it.
    EXPECT_EQ(client.finish(), 128 + SIGTERM);
    EXPECT_TRUE(tmp_is_empty());
}

// Runs three sessions, one for each way to end: shutdown then exit, exit alone, and a closed
// input. Only the first counts as orderly and returns 0.
TEST_F(Lsp, ShutdownAndExit)
{
    start(fake);
    initialize();
    client.request(2, "shutdown", nullptr);
    // The result may be null; what matters is that the answer has that member and is not an error.
    EXPECT_TRUE(client.response(2).contains("result"));
    client.request(3, "textDocument/hover",
                   {{"textDocument", {{"uri", "file:///x.sl"}}}, {"position", pos(0, 0)}});
    // After shutdown further requests are refused as invalid (-32600), though the server keeps
    // reading until exit.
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

// A large text has to pass through the protocol, the temporary copy and the conversion of columns
// within the usual time limits.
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
    // The document does not compile, so Os, at characters 17 and 18, is explained from the text
    // and the built-in names.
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

// ---- editing: scoped completion, signature help, rename, code actions

// TEXT with the protocol's text edits EDITS applied (UTF-16 positions, none overlapping).
std::string apply_edits(std::string text, json edits)
{
    auto offset = [&text](const json& p) {
        std::vector<size_t> starts = line_starts(text);
        size_t line = p["line"].get<size_t>();
        if (line >= starts.size())
            return text.size();
        return starts[line] + byte_offset(line_at(text, starts, line), p["character"].get<int>());
    };
    std::vector<json> list(edits.begin(), edits.end());
    std::sort(list.begin(), list.end(), [&](const json& a, const json& b) {
        return offset(a["range"]["start"]) > offset(b["range"]["start"]);
    });
    for (const json& e : list) {
        size_t from = offset(e["range"]["start"]), to = offset(e["range"]["end"]);
        text.replace(from, to - from, e["newText"].get<std::string>());
    }
    return text;
}

const std::string scoped_sample =
    "float gain(float x)\n"               // 0
    "{\n"                                 // 1
    "    float twice = x * 2;\n"          // 2
    "\n"                                  // 3
    "    return twice;\n"                 // 4
    "}\n"                                 // 5
    "\n"                                  // 6
    "surface s(float Kd = 0.5)\n"         // 7
    "{\n"                                 // 8
    "    float k = gain(Kd);\n"           // 9
    "    color lit(color c)\n"            // 10
    "    {\n"                             // 11
    "        extern float k;\n"           // 12
    "\n"                                  // 13
    "        return c * k;\n"             // 14
    "    }\n"                             // 15
    "    for (k = 0; k < 2; k += 1) {\n"  // 16
    "\n"                                  // 17
    "    }\n"                             // 18
    "    illuminance (P) {\n"             // 19
    "\n"                                  // 20
    "    }\n"                             // 21
    "    Ci = lit(Cs);\n"                 // 22
    "}\n";                                // 23

class LspEditing : public Lsp {
protected:
    fs::path objects;  // where the tests compile texts themselves

    void SetUp() override
    {
        Lsp::SetUp();
        objects = root / "objects";
        fs::create_directories(objects);
    }

    // The object kelvac writes for TEXT, empty when it does not compile.
    std::string object_of(const std::string& text)
    {
        std::ofstream(objects / "s.sl", std::ios::binary) << text;
        fs::remove(objects / "s.kvo");
        std::string command = "cd '" + objects.string() + "' && '" KELVAC "' s.sl >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            return "";
        return read_file(objects / "s.kvo");
    }

    std::map<std::string, json> completion_at(int id, const std::string& uri, int line, int character)
    {
        std::map<std::string, json> by_label;
        json answer = ask(id, "textDocument/completion", uri, pos(line, character));
        for (const json& item : answer["result"]["items"])
            by_label[item["label"]] = item;
        return by_label;
    }
};

TEST_F(LspEditing, CompletionOffersWhatTheScopeCanUse)
{
    ASSERT_FALSE(object_of(scoped_sample).empty());
    start(KELVAC);
    initialize();
    std::string uri = uri_of("s.sl");
    open(uri, scoped_sample);
    ASSERT_EQ(client.diagnostics(uri)["params"]["diagnostics"], json::array());
    struct completion_case {
        const char* where;
        int line, character;
        std::vector<std::string> offered, left_out;
    } cases[] = {
        // A helper before the shader sees its own names, the built-ins and no shader variable.
        {"gain",
         3,
         4,
         {"x", "twice", "abs", "Cs", "float", "return", "extern"},
         {"Kd", "k", "lit", "gain", "Du", "Dv", "Deriv", "area", "calculatenormal", "atmosphere",
          "displacement", "surface", "iso_function", "break", "Cl", "L"}},
        // A helper inside the shader: its own names, the extern k, the shader's Kd and the
        // functions defined before it.
        {"lit", 13, 8, {"c", "k", "Kd", "gain", "Cs"}, {"x", "twice", "lit", "break", "surface"}},
        // The shader's loop: break and continue, the shader's names without externs.
        {"the loop",
         17,
         8,
         {"break", "continue", "k", "Kd", "lit", "gain", "Cs", "PI"},
         {"Cl", "L", "extern", "surface", "Du", "x"}},
        {"illuminance", 20, 8, {"Cl", "L", "k"}, {"break", "surface"}},
        // The top level holds declarations only; a parameter list their words and defaults.
        {"the top level",
         6,
         0,
         {"surface", "iso_function", "float", "void"},
         {"if", "return", "Cs", "abs", "PI", "x"}},
        {"a parameter default", 7, 22, {"output", "float", "abs", "PI"}, {"return", "surface", "Cs"}},
    };
    int id = 10;
    for (const completion_case& c : cases) {
        std::map<std::string, json> items = completion_at(id++, uri, c.line, c.character);
        for (const std::string& name : c.offered)
            EXPECT_EQ(items.count(name), 1u) << name << " in " << c.where;
        for (const std::string& name : c.left_out)
            EXPECT_EQ(items.count(name), 0u) << name << " in " << c.where;
    }

    // A built-in or a shader variable in a helper comes with its extern line, at the top of the
    // helper's body with the body's indentation; one the helper declares extern comes without.
    struct extern_case {
        int line, character;
        std::string name, edit_text;
        int edit_line;
    } externs[] = {
        {3, 4, "Cs", "    extern color Cs;\n", 2},
        {13, 8, "Cs", "        extern color Cs;\n", 12},
        {13, 8, "Kd", "        extern float Kd;\n", 12},
    };
    for (const extern_case& e : externs) {
        json item = completion_at(id++, uri, e.line, e.character)[e.name];
        ASSERT_EQ(item["additionalTextEdits"].size(), 1u) << e.name << " " << item;
        EXPECT_EQ(item["additionalTextEdits"][0]["range"], range(e.edit_line, 0, 0));
        EXPECT_EQ(item["additionalTextEdits"][0]["newText"], e.edit_text);
    }
    EXPECT_FALSE(completion_at(id++, uri, 13, 8)["k"].contains("additionalTextEdits"));
    EXPECT_FALSE(completion_at(id++, uri, 17, 8)["Cs"].contains("additionalTextEdits"));

    // The extern edit applied and Cs used: the helper compiles.
    json item = completion_at(id++, uri, 3, 4)["Cs"];
    std::string text = apply_edits(scoped_sample, item["additionalTextEdits"]);
    text.replace(text.find("return twice;"), 13, "return twice * comp(Cs, 0);");
    EXPECT_FALSE(object_of(text).empty()) << text;
}

TEST_F(LspEditing, SignatureHelpGivesEveryFormAndTheActiveArgument)
{
    start(KELVAC);
    initialize();
    std::string uri = uri_of("s.sl");
    open(uri, scoped_sample);
    ASSERT_FALSE(client.diagnostics(uri).is_null());
    // Typing inside the shader's last statement: the outline of the good text serves the helper.
    std::string typing = "    Ci = lit(Cs) * atan(s, t) + pow(mix(s, t, u), clamp(u, ";
    change(uri, scoped_sample.substr(0, scoped_sample.rfind("}\n")) + typing + "\n}\n", 2);
    client.diagnostics(uri);
    struct signature_case {
        std::string after;  // the text of the last line up to the place
        std::vector<std::string> labels;
        int active_signature, active_parameter;
        std::vector<std::pair<int, int>> active_labels;  // the active signature's parameter offsets
    } cases[] = {
        {"    Ci = lit(", {"color lit(color c)"}, 0, 0, {{10, 17}}},
        {"    Ci = lit(Cs) * atan(",
         {"float atan(float x)", "float atan(float y, float x)"},
         0,
         0,
         {{11, 18}}},
        // The second argument needs the second form.
        {"    Ci = lit(Cs) * atan(s, ",
         {"float atan(float x)", "float atan(float y, float x)"},
         1,
         1,
         {{11, 18}, {20, 27}}},
        // The innermost open call counts.
        {"    Ci = lit(Cs) * atan(s, t) + pow(mix(s, t, ",
         {"float mix(float a, float b, float t)", "T mix(T a, float|T b, float t)"},
         0,
         2,
         {{10, 17}, {19, 26}, {28, 35}}},
        {typing,
         {"float clamp(float x, float lo, float hi)", "T clamp(T x, T lo, T hi)"},
         0,
         1,
         {{12, 19}, {21, 29}, {31, 39}}},
    };
    int id = 10;
    for (const signature_case& c : cases) {
        json help =
            ask(id++, "textDocument/signatureHelp", uri, pos(23, static_cast<int>(c.after.size())))["result"];
        ASSERT_TRUE(help.is_object()) << c.after;
        std::vector<std::string> labels;
        for (const json& sig : help["signatures"])
            labels.push_back(sig["label"]);
        EXPECT_EQ(labels, c.labels) << c.after;
        EXPECT_EQ(help["activeSignature"], c.active_signature) << c.after;
        EXPECT_EQ(help["activeParameter"], c.active_parameter) << c.after;
        std::vector<std::pair<int, int>> offsets;
        for (const json& p : help["signatures"][c.active_signature]["parameters"])
            offsets.push_back({p["label"][0], p["label"][1]});
        EXPECT_EQ(offsets, c.active_labels) << c.after;
    }
    EXPECT_TRUE(ask(id++, "textDocument/signatureHelp", uri, pos(9, 4))["result"].is_null());
}

TEST_F(LspEditing, RenameChangesEveryUseAndTheFileCompilesToTheSameObject)
{
    start(KELVAC);
    initialize();
    std::string uri = uri_of("s.sl");
    open(uri, scoped_sample);
    ASSERT_EQ(client.diagnostics(uri)["params"]["diagnostics"], json::array());
    auto rename = [&](int id, int line, int character, const std::string& name) {
        client.request(
            id, "textDocument/rename",
            {{"textDocument", {{"uri", uri}}}, {"position", pos(line, character)}, {"newName", name}});
        return client.response(id);
    };
    // A helper's name is not in the object: renamed, the object is the same byte for byte.
    json answer = rename(2, 9, 15, "boost");
    ASSERT_TRUE(answer.contains("result")) << answer;
    json edits = answer["result"]["changes"][uri];
    EXPECT_EQ(edits.size(), 2u);
    std::string renamed = apply_edits(scoped_sample, edits);
    EXPECT_EQ(renamed.find("gain"), std::string::npos);
    EXPECT_EQ(object_of(renamed), object_of(scoped_sample));

    // A variable's name is: the shader's k renamed from its use in the extern declaration of lit
    // reaches the declaration, the loop and the helper, as the text written by hand.
    answer = rename(3, 12, 21, "level");
    ASSERT_TRUE(answer.contains("result")) << answer;
    std::string by_hand = std::regex_replace(scoped_sample, std::regex("\\bk\\b"), "level");
    EXPECT_EQ(apply_edits(scoped_sample, answer["result"]["changes"][uri]), by_hand);
    EXPECT_FALSE(object_of(by_hand).empty());

    // Refused: a name that would clash, a word of the language, a built-in.
    struct refused_case {
        int line, character;
        std::string name;
    } refused[] = {
        {2, 10, "x"},                         // gain's parameter
        {12, 21, "Kd"},                       // the shader's parameter
        {10, 11, "gain"},                     // lit renamed as the other helper
        {9, 10, "float"},                     // a type
        {9, 10, "normalize"}, {9, 10, "Cs"},  // a built-in variable
        {22, 14, "color2"},                   // Cs itself
        {9, 10, "2k"},                        // not a name
    };
    int id = 10;
    for (const refused_case& r : refused) {
        json refusal = rename(id++, r.line, r.character, r.name);
        ASSERT_TRUE(refusal.contains("error")) << r.name << ": " << refusal;
        EXPECT_EQ(refusal["error"]["code"], -32803) << r.name;
    }

    // A text that has not compiled since it changed: the outline's places are of another text.
    change(uri, "\n" + scoped_sample + "garbage\n", 2);
    ASSERT_FALSE(client.diagnostics(uri)["params"]["diagnostics"].empty());
    json stale = rename(id++, 10, 15, "boost");
    ASSERT_TRUE(stale.contains("error")) << stale;
    EXPECT_EQ(stale["error"]["message"], "cannot rename: the text has changed since it last compiled");
    change(uri, scoped_sample, 3);
    ASSERT_EQ(client.diagnostics(uri)["params"]["diagnostics"], json::array());

    // References and highlights find the same places; the declaration is the written one.
    json refs = ask(id++, "textDocument/references", uri, pos(4, 12))["result"];
    EXPECT_EQ(refs, (json::array({{{"uri", uri}, {"range", range(2, 10, 15)}},
                                  {{"uri", uri}, {"range", range(4, 11, 16)}}})));
    json marks = ask(id++, "textDocument/documentHighlight", uri, pos(4, 12))["result"];
    EXPECT_EQ(marks, (json::array({{{"range", range(2, 10, 15)}, {"kind", 3}},
                                   {{"range", range(4, 11, 16)}, {"kind", 2}}})));
}

TEST_F(LspEditing, CodeActionsApplyTheCompilersFixesAndTheResultCompiles)
{
    start(fake);
    initialize();
    std::string uri = uri_of("s.sl");
    // "é" is two bytes and one UTF-16 unit: the fix's byte columns become characters.
    std::string text =
        "float f()\n{\n    return comp(Cs, 0);\n}\nsurface s() { color c = 1; /* é */ Ci = -c * f(); }\n";
    json negation = {{"file", "s.sl"},
                     {"line", 5},
                     {"column", 42},
                     {"end_column", 43},
                     {"severity", "error"},
                     {"message", "Illegal type for unary minus: color"},
                     {"expected", json::array()},
                     {"end_line", 5},
                     {"notes", json::array({{{"file", "s.sl"},
                                             {"line", 5},
                                             {"column", 21},
                                             {"end_line", 5},
                                             {"end_column", 22},
                                             {"message", "c is declared here"}}})},
                     {"fixes", json::array({{{"message", "write 0 - c"},
                                             {"edits", json::array({{{"file", "s.sl"},
                                                                     {"line", 5},
                                                                     {"column", 42},
                                                                     {"end_line", 5},
                                                                     {"end_column", 43},
                                                                     {"text", "0 - "}}})}}})}};
    json extern_cs = {
        {"file", "s.sl"},
        {"line", 3},
        {"column", 17},
        {"end_column", 19},
        {"severity", "error"},
        {"message", "variable not available without extern declaration: Cs"},
        {"expected", json::array()},
        {"end_line", 3},
        {"notes", json::array()},
        {"fixes", json::array({{{"message", "add 'extern color Cs;' to the function"},
                                {"edits", json::array({{{"file", "s.sl"},
                                                        {"line", 3},
                                                        {"column", 1},
                                                        {"end_line", 3},
                                                        {"end_column", 1},
                                                        {"text", "    extern color Cs;\n"}}})}}})}};
    std::string lines = "// stderr: " + negation.dump() + "\n// stderr: " + extern_cs.dump() + "\n";
    open(uri, text + lines);
    json published = client.diagnostics(uri)["params"]["diagnostics"];
    ASSERT_EQ(published.size(), 2u) << published;
    EXPECT_EQ(published[0]["range"], range(4, 40, 41));
    EXPECT_EQ(published[0]["relatedInformation"],
              (json::array({{{"location", {{"uri", uri}, {"range", range(4, 20, 21)}}},
                             {"message", "c is declared here"}}})));

    auto actions = [&](int id, const json& where) {
        client.request(
            id, "textDocument/codeAction",
            {{"textDocument", {{"uri", uri}}}, {"range", where}, {"context", {{"diagnostics", published}}}});
        return client.response(id)["result"];
    };
    json minus = actions(2, range(4, 40, 40));
    ASSERT_EQ(minus.size(), 1u) << minus;
    EXPECT_EQ(minus[0]["title"], "write 0 - c");
    EXPECT_EQ(minus[0]["kind"], "quickfix");
    EXPECT_EQ(minus[0]["isPreferred"], true);
    EXPECT_EQ(minus[0]["diagnostics"][0]["message"], "Illegal type for unary minus: color");
    json ext = actions(3, range(2, 0, 30));
    ASSERT_EQ(ext.size(), 1u) << ext;
    EXPECT_TRUE(actions(4, range(0, 0, 3)).empty());
    client.request(5, "textDocument/codeAction",
                   {{"textDocument", {{"uri", uri}}},
                    {"range", range(4, 40, 40)},
                    {"context", {{"diagnostics", published}, {"only", {"refactor"}}}}});
    EXPECT_EQ(client.response(5)["result"], json::array());

    // Both applied, the text compiles with the real compiler.
    std::string fixed = apply_edits(text, minus[0]["edit"]["changes"][uri]);
    fixed = apply_edits(fixed, ext[0]["edit"]["changes"][uri]);
    EXPECT_EQ(fixed,
              "float f()\n{\n    extern color Cs;\n    return comp(Cs, 0);\n}\n"
              "surface s() { color c = 1; /* é */ Ci = 0 - c * f(); }\n");
    EXPECT_FALSE(object_of(fixed).empty());
}

TEST_F(LspEditing, RealFixesAppliedOneAfterTheOtherUntilTheFileCompiles)
{
    start(KELVAC);
    initialize();
    std::string uri = uri_of("s.sl");
    std::string text =
        "float f()\n{\n    return comp(Cs, 0);\n}\nsurface s() { color c = 1; Ci = -c * f(); }\n";
    open(uri, text);
    // The compiler stops at the first error: each fix applied brings the next, until none is left.
    std::vector<std::string> titles;
    for (int version = 2; version <= 4; version++) {
        json diagnostics = client.diagnostics(uri)["params"]["diagnostics"];
        if (diagnostics.empty())
            break;
        client.request(version, "textDocument/codeAction",
                       {{"textDocument", {{"uri", uri}}},
                        {"range", diagnostics[0]["range"]},
                        {"context", {{"diagnostics", diagnostics}}}});
        json actions = client.response(version)["result"];
        ASSERT_EQ(actions.size(), 1u) << diagnostics << actions;
        titles.push_back(actions[0]["title"]);
        text = apply_edits(text, actions[0]["edit"]["changes"][uri]);
        change(uri, text, version);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"add 'extern color Cs;' to the function", "write '0 - c'"}));
    EXPECT_EQ(text,
              "float f()\n{\n    extern color Cs;\n    return comp(Cs, 0);\n}\n"
              "surface s() { color c = 1; Ci = 0 - c * f(); }\n");
    EXPECT_FALSE(object_of(text).empty());
}

TEST_F(LspEditing, MacrosAndIncludesFromTheOutlineAndFilesThatNeverCompiled)
{
    std::ofstream(folder / "defs.h") << "#define GAIN 2.5\n#define SCALE(x) ((x) * \\\n    GAIN)\n";
    start(KELVAC, {}, {"KELVACPP=cpp"});
    initialize();
    std::string uri = uri_of("m.sl");
    open(uri, "#include \"defs.h\"\n#define TWO 2\nsurface m()\n{\n    Ci = SCALE(TWO) * GAIN;\n}\n");
    ASSERT_EQ(client.diagnostics(uri)["params"]["diagnostics"], json::array());
    std::string header = (folder / "defs.h").string();
    struct hover_case {
        int line, character;
        std::string text;
    } hovers[] = {
        {0, 3, "```kelvac\n#include \"defs.h\"\n```\n\nreads " + header},
        {4, 10, "```kelvac\n#define SCALE(x) ((x) *      GAIN)\n```\n\nmacro defined at " + header + ":2"},
        {4, 16, "```kelvac\n#define TWO 2\n```\n\nmacro defined at m.sl:2"},
        {4, 24, "```kelvac\n#define GAIN 2.5\n```\n\nmacro defined at " + header + ":1"},
    };
    int id = 10;
    for (const hover_case& h : hovers)
        EXPECT_EQ(
            ask(id++, "textDocument/hover", uri, pos(h.line, h.character))["result"]["contents"]["value"],
            h.text)
            << h.line << ":" << h.character;
    json where = ask(id++, "textDocument/definition", uri, pos(4, 24))["result"];
    EXPECT_EQ(where["uri"], uri_of("defs.h"));
    EXPECT_EQ(where["range"], range(0, 8, 12));
    EXPECT_EQ(ask(id++, "textDocument/definition", uri, pos(0, 12))["result"]["uri"], uri_of("defs.h"));
    // The largest position is past the text: nothing there, and no error.
    for (const char* method : {"textDocument/hover", "textDocument/definition", "textDocument/signatureHelp",
                               "textDocument/references", "textDocument/documentHighlight"}) {
        json answer = ask(id++, method, uri, pos(2147483647, 2147483647));
        ASSERT_TRUE(answer.contains("result")) << method << ": " << answer;
        EXPECT_TRUE(answer["result"].is_null() || answer["result"] == json::array())
            << method << ": " << answer;
    }

    // A file that has never compiled: hover and completion from the built-ins and the text.
    std::string never = uri_of("never.sl");
    open(never, "surface n()\n{\n    Ci = normalize(N\n    \n}\n");
    ASSERT_FALSE(client.diagnostics(never)["params"]["diagnostics"].empty());
    EXPECT_EQ(
        ask(id++, "textDocument/hover", never, pos(2, 12))["result"]["contents"]["value"],
        "```kelvac\npoint normalize(geometric v)\n```\n\n`normalize(v)` \xE2\x80\x94 geometric \xE2\x80\x94 "
        "**point**, whatever `v` is");
    std::map<std::string, json> items = completion_at(id++, never, 3, 4);
    for (const char* name : {"abs", "Cs", "return", "float"})
        EXPECT_EQ(items.count(name), 1u) << name;
    for (const char* name : {"Du", "surface", "break", "Cl"})
        EXPECT_EQ(items.count(name), 0u) << name;
    json help = ask(id++, "textDocument/signatureHelp", never, pos(2, 20))["result"];
    EXPECT_EQ(help["signatures"][0]["label"], "point normalize(geometric v)");
}

TEST_F(Lsp, HoverShowsAShaderVariablesValueAtTheDefaultPoint)
{
    start(KELVAC);
    initialize();
    std::string uri = uri_of("v.sl");
    // At kvorun's default point s is 0.5: half = 0.5 * 0.5, sum = 0 + 1 + 2 + 3.
    std::string text =
        "surface v(float Kd = 0.5)\n"
        "{\n"
        "    float half = Kd * s;\n"
        "    float i, sum = 0;\n"
        "    for (i = 0; i < 4; i += 1)\n"
        "        sum += i;\n"
        "    Ci = half + sum;\n"
        "}\n";
    open(uri, text);
    ASSERT_EQ(client.diagnostics(uri)["params"]["diagnostics"], json::array());
    struct value_case {
        int line, character;
        std::string text;
    } cases[] = {
        {2, 11,
         "```kelvac\nfloat half = Kd * s\n```\n\nvariable of v\n\nAt kvorun's default point: `half = 0.25`"},
        {3, 14, "```kelvac\nfloat sum = 0\n```\n\nvariable of v\n\nAt kvorun's default point: `sum = 6`"},
        {0, 16, "```kelvac\nfloat Kd = 0.5\n```\n\nparameter of v\n\nAt kvorun's default point: `Kd = 0.5`"},
    };
    int id = 10;
    for (const value_case& c : cases)
        EXPECT_EQ(
            ask(id++, "textDocument/hover", uri, pos(c.line, c.character))["result"]["contents"]["value"],
            c.text)
            << c.line << ":" << c.character;

    // A text that does not compile keeps the last good object's values, and says so.
    change(uri, text + "garbage\n", 2);
    ASSERT_FALSE(client.diagnostics(uri)["params"]["diagnostics"].empty());
    EXPECT_EQ(
        ask(id++, "textDocument/hover", uri, pos(2, 11))["result"]["contents"]["value"],
        "```kelvac\nfloat half = Kd * s\n```\n\nvariable of v\n\nAt kvorun's default point (of the last "
        "text that compiled): `half = 0.25`");

    // A run that faults says where.
    change(uri, "surface v()\n{\n    float a[2], i = 2;\n    Ci = a[i];\n}\n", 3);
    ASSERT_EQ(client.diagnostics(uri)["params"]["diagnostics"], json::array());
    std::string faulted = ask(id++, "textDocument/hover", uri, pos(2, 16))["result"]["contents"]["value"];
    EXPECT_NE(faulted.find("At kvorun's default point: run-time fault at position "), std::string::npos)
        << faulted;
    EXPECT_NE(faulted.find("index 2 is outside the array of 2 elements"), std::string::npos) << faulted;
}

TEST_F(Lsp, AnErrorAfterTheOutlineIsPublishedToo)
{
    // The diagnostics go out when the outline begins; a failure after it (the object could not
    // be written) must still reach the document.
    start(fake);
    initialize();
    std::string uri = uri_of("late.sl");
    std::string outline = R"({"outline":{"shader":null,"functions":[],"variables":[]}})";
    open(uri, "surface late() {}\n// stderr: " + outline + "\n// pause: 0.3\n" +
                  fake_error("late.sl", 0, 0, 0, "Can't open output file late.kvo") + "// status: 1\n");
    json early = client.diagnostics(uri);
    ASSERT_FALSE(early.is_null());
    EXPECT_EQ(early["params"]["diagnostics"], json::array());
    json published = client.diagnostics(uri);
    ASSERT_FALSE(published.is_null());
    ASSERT_EQ(published["params"]["diagnostics"].size(), 1u) << published;
    EXPECT_EQ(published["params"]["diagnostics"][0]["message"], "Can't open output file late.kvo");
}

}  // namespace
