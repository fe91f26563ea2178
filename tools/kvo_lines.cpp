// Reading a line table and placing a fault with it. The table names the object it belongs to by
// a hash of the object's bytes, so a table left from another compile is never believed.
#include "kvo_lines.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "kvo.h"
#include "source_line.h"

namespace {

std::string fingerprint(const std::string& text)
{
    std::uint64_t hash = 14695981039346656037ULL;
    for (char c : text)
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}

KvoPlace place_of(const nlohmann::json& j)
{
    return {j.at("file").get<std::string>(), j.at("line").get<int>(), j.at("column").get<int>()};
}

// A relative name is relative to the folder kelvac ran in; from there it is shown as it is.
std::string path_of(const KvoLines& lines, const std::string& file)
{
    if (file.empty() || file[0] == '/' || lines.directory.empty())
        return file;
    std::vector<char> cwd(4096);
    if (getcwd(cwd.data(), cwd.size()) != nullptr && lines.directory == cwd.data())
        return file;
    return lines.directory + "/" + file;
}

}  // namespace

bool kvo_load_lines(const std::string& file, const std::string& object_text, KvoLines* lines,
                    std::string* error)
{
    error->clear();
    *lines = KvoLines();
    std::string path = file + ".lines", text;
    if (access(path.c_str(), F_OK) != 0)
        return false;
    if (!kvo_read_file(path.c_str(), &text)) {
        *error = path + ": cannot read the file";
        return false;
    }
    try {
        nlohmann::json j = nlohmann::json::parse(text);
        if (j.at("version").get<int>() != 1) {
            *error = path + ": a line table of another version";
            return false;
        }
        if (j.at("fingerprint").get<std::string>() != fingerprint(object_text)) {
            *error = path + ": the line table belongs to another compile of the object";
            return false;
        }
        KvoLines read;
        read.directory = j.at("directory").get<std::string>();
        for (const nlohmann::json& e : j.at("entries")) {
            KvoLineEntry entry;
            entry.position = e.at("position").get<int>();
            std::string kind = e.at("kind").get<std::string>();
            entry.kind = kind == "fault"       ? KVO_LINE_FAULT
                         : kind == "statement" ? KVO_LINE_STATEMENT
                                               : KVO_LINE_NONE;
            entry.place = {"", 0, 0};
            if (entry.kind != KVO_LINE_NONE)
                entry.place = place_of(e);
            if (e.contains("inlined_from"))
                for (const nlohmann::json& call : e.at("inlined_from"))
                    entry.inlined_from.push_back(place_of(call));
            read.entries.push_back(entry);
        }
        *lines = read;
        return true;
    } catch (const nlohmann::json::exception&) {
        *error = path + ": not a line table";
        return false;
    }
}

const KvoLineEntry* kvo_line_at(const KvoLines& lines, int position)
{
    const KvoLineEntry* statement = nullptr;
    for (const KvoLineEntry& e : lines.entries) {
        if (e.position > position)
            break;
        if (e.kind == KVO_LINE_FAULT && e.position == position)
            return &e;
        if (e.kind != KVO_LINE_FAULT)
            statement = &e;
    }
    return statement != nullptr && statement->kind == KVO_LINE_STATEMENT ? statement : nullptr;
}

std::string kvo_fault_what(const std::string& fault)
{
    if (fault.compare(0, 9, "position ") != 0)
        return fault;
    size_t colon = fault.find("): ");
    return colon == std::string::npos ? fault : fault.substr(colon + 3);
}

std::string kvo_fault_report(const KvoLines& lines, int position, const std::string& what)
{
    const KvoLineEntry* e = kvo_line_at(lines, position);
    if (e == nullptr)
        return "";
    const KvoPlace& at = e->place;
    std::string path = path_of(lines, at.file);
    std::string report = path + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) +
                         ": run-time fault: " + what + "\n";
    std::string source;
    if (read_source_line(path, at.line, &source)) {
        std::string marks;
        for (int i = 0; i + 1 < at.column; i++)
            marks += i < static_cast<int>(source.size()) && source[i] == '\t' ? '\t' : ' ';
        report += source + "\n" + marks + "^\n";
    }
    for (const KvoPlace& call : e->inlined_from)
        report += "    inlined from " + path_of(lines, call.file) + ":" + std::to_string(call.line) + "\n";
    return report;
}

KvoLines kvo_lines_for(const char* tool, const char* file)
{
    KvoLines lines;
    std::string text, error;
    if (kvo_read_file(file, &text) && !kvo_load_lines(file, text, &lines, &error) && !error.empty())
        std::fprintf(stderr, "%s: %s; faults are named by code position\n", tool, error.c_str());
    return lines;
}
