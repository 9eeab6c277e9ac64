// The layer's d3d9.h against the real headers: constant values, structure sizes and field offsets as
// the reference probe printed them from MinGW-w64's headers (64-bit Windows).
#include "tests/platform/d3d9_cases.h"
#include "tests/platform/d3d9_fixture.h"

#include <gtest/gtest.h>

namespace {

TEST(D3d9Layout, ConstantsSizesAndOffsetsMatchTheRealHeaders) {
    auto reference = d3d9cases::ReadReference();
    ASSERT_FALSE(reference.empty()) << "cannot read " << d3d9cases::ReferencePath();
    std::vector<std::string> ours;
    d3d9cases::LayoutLines(&ours);
    size_t checked = 0;
    for (const std::string& line : ours) {
        std::istringstream words(line);
        std::string kind, name, value;
        words >> kind >> name >> value;
        auto it = reference.find(kind + " " + name);
        if (it == reference.end()) {
            ADD_FAILURE() << kind << " " << name
                          << " is not in the fixture: run tools/d3d9_probe/regenerate.sh";
            continue;
        }
        ASSERT_EQ(it->second.size(), 1u) << line;
        EXPECT_EQ(value, it->second[0]) << kind << " " << name;
        ++checked;
    }
    // The fixture holds nothing the list no longer names.
    size_t layoutLines = 0;
    for (const auto& [name, values] : reference)
        if (name.rfind("const ", 0) == 0 || name.rfind("size ", 0) == 0 || name.rfind("offset ", 0) == 0)
            ++layoutLines;
    EXPECT_EQ(layoutLines, checked);
}

} // namespace
