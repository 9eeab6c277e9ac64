// Reads the reference fixture written by tools/d3d9_probe (one result a line: "name value...").
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace d3d9cases {

inline std::string ReferencePath() {
    return std::string(QUILLORN_SOURCE_DIR) + "/tests/platform/fixtures/d3d9_reference.txt";
}

// Lines by name, values as written (words after the name); comment lines skipped. Empty when the
// file cannot be read.
inline std::map<std::string, std::vector<std::string>>
ReadReference(std::vector<std::string>* order = nullptr) {
    std::map<std::string, std::vector<std::string>> lines;
    std::ifstream in(ReferencePath());
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string name, word;
        words >> name;
        // Layout lines carry their kind first: "const NAME v", "size NAME v", "offset NAME.field v".
        if (name == "const" || name == "size" || name == "offset") {
            std::string what;
            words >> what;
            name += " " + what;
        }
        std::vector<std::string>& values = lines[name];
        while (words >> word)
            values.push_back(word);
        if (order) order->push_back(name);
    }
    return lines;
}

} // namespace d3d9cases
