#include "source_line.h"

#include <fstream>

bool read_source_line(const std::string& file, int line, std::string* text)
{
    if (line < 1)
        return false;
    std::ifstream in(file, std::ios::binary);
    std::string current;
    for (int n = 1; n <= line; n++)
        if (!std::getline(in, current))
            return false;
    if (!current.empty() && current.back() == '\r')
        current.pop_back();
    if (line == 1 && current.compare(0, 3, "\xEF\xBB\xBF") == 0)
        current.erase(0, 3);
    *text = current;
    return true;
}
