// Holds the ACM stand-in to the answers of a real ACM: the cases in acm_cases.h run here on our
// stand-in and are compared with tests/sound/fixtures/acm_reference.txt, which
// tools/acm_probe/regenerate.sh writes from the same cases run under Wine.
#include "acm_cases.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

// Answers where our stand-in knowingly differs from the reference, with the reason.
const char* const kRounding =
    "MS ADPCM prediction: we shift the coefficient sum right by eight (rounding down), the reference "
    "divides by 256 (rounding toward zero), so samples can part by a step or two after a negative sum";
const char* const kWraps =
    "MS ADPCM at full scale: we clamp each sample to 16 bits, the reference lets it wrap around";
const char* const kZeroSize =
    "a size under one sample frame: we refuse it (ACMERR_NOTPOSSIBLE), the reference answers 0 bytes as a "
    "success";
const char* const kHalfFrame =
    "stereo G.711: the reference counts and converts half of a sample frame; we keep to whole frames";

// Answers where our stand-in knowingly differs from the reference, with the reason.
const std::map<std::string, const char*> kKnownDifferences = {
    {"msadpcm_stereo.three_blocks.convert", kRounding},
    {"msadpcm_stereo.loose_tail.convert", kRounding},
    {"msadpcm_loud.three_blocks.convert", kWraps},
    {"msadpcm_loud.loose_tail.convert", kWraps},
    {"msadpcm_loud.short_dest.convert", kWraps},
    {"alaw.size_dst.1", kZeroSize},
    {"mulaw.size_dst.1", kZeroSize},
    {"mulaw.size_dst.2", kZeroSize},
    {"mulaw.size_src.1", kHalfFrame},
    {"mulaw.size_src.601", kHalfFrame},
    {"mulaw.size_src.701", kHalfFrame},
    {"mulaw.size_dst.398", kHalfFrame},
    {"mulaw.size_dst.1203", kHalfFrame},
    {"mulaw.loose_tail.convert", kHalfFrame},
    {"mulaw.tiny_dest.convert", kHalfFrame},
};

// Parses the fixture into a map from result name to values. Blank lines and lines starting with
// '#' are skipped, the first word is the name and every later word is read as hexadecimal, so
// "x.convert 10 ff" gives {16, 255}. A repeated name appends to the same vector. A missing file
// reads no lines and gives an empty map, which the test reports.
std::map<std::string, std::vector<uint32_t>> ReadReference() {
    std::map<std::string, std::vector<uint32_t>> lines;
    std::ifstream in(std::string(QUILLORN_SOURCE_DIR) + "/tests/sound/fixtures/acm_reference.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string name, word;
        words >> name;
        std::vector<uint32_t>& values = lines[name];
        while (words >> word)
            values.push_back(uint32_t(std::stoul(word, nullptr, 16)));
    }
    return lines;
}

// Turns each value into a space and eight zero-padded hex digits, so {255, 1} becomes " 000000ff
// 00000001", the same shape as the fixture's words. The 16-byte buffer holds those nine characters
// and the terminator.
std::string Hex(const std::vector<uint32_t>& values) {
    std::string s;
    char word[16];
    for (uint32_t v : values) {
        snprintf(word, sizeof word, " %08x", unsigned(v));
        s += word;
    }
    return s;
}

// Each result from RunAll must equal its fixture line exactly, unless its name is in
// kKnownDifferences; then the mismatch is only printed with its reason. The seen set then finds
// fixture lines our code no longer produces, so the comparison runs both ways.
TEST(AcmReference, StandInGivesTheReferenceAnswers) {
    const auto reference = ReadReference();
    ASSERT_FALSE(reference.empty()) << "the reference fixture is missing";
    std::set<std::string> seen;
    for (const acmcases::Result& r : acmcases::RunAll()) {
        seen.insert(r.first);
        auto it = reference.find(r.first);
        if (it == reference.end()) {
            ADD_FAILURE() << r.first << ": not in the reference fixture (run tools/acm_probe/regenerate.sh)";
            continue;
        }
        // An exact match needs nothing more; only a mismatch is looked up among the known
        // differences.
        if (r.second == it->second) continue;
        if (kKnownDifferences.count(r.first)) {
            printf("known difference: %s\n  ours:     %s\n  reference:%s\n  %s\n", r.first.c_str(),
                   Hex(r.second).c_str(), Hex(it->second).c_str(), kKnownDifferences.at(r.first));
            continue;
        }
        ADD_FAILURE() << r.first << "\n  ours:     " << Hex(r.second) << "\n  reference:" << Hex(it->second);
    }
    // Names in the fixture but never produced by RunAll fail here, after every produced result has
    // been checked.
    for (const auto& [name, values] : reference)
        if (!seen.count(name)) ADD_FAILURE() << name << ": our stand-in gave no such result";
}

} // namespace
