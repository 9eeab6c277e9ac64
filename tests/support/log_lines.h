// The engine log's text split into lines, each without its time prefix and indent.
#pragma once

#include <string>
#include <vector>

// Splits on "\r\n"; a break at the very end adds no empty line, and a last line without one is
// still kept.
inline std::vector<std::string> LogLines(const std::string& log) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find("\r\n", at);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(at, end - at);
        const size_t colon = line.find(':');
        // Only a run of digits straight before the first colon counts as the time prefix:
        // "12:\tgo" becomes "go", while "a1:b" keeps its colon.
        if (colon != std::string::npos && colon > 0 && line.find_first_not_of("0123456789") == colon)
            line.erase(0, colon + 1);
        const size_t text = line.find_first_not_of('\t');
        line.erase(0, text == std::string::npos ? line.size() : text);
        lines.push_back(line);
        at = end + 2;
    }
    return lines;
}
