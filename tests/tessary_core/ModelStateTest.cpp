/*
 * Checks, for each of the eight model states, the text returned by description and the busy flag,
 * which is set only on the states still in progress. It also checks that fmt formatting and stream
 * output print that same text.
 */
#include "tessary_core/ModelState.h"

#include <gtest/gtest.h>
#include <sstream>

using tessary::ModelState;

TEST(ModelState, DescriptionsAndBusyFlags) {
    struct Case {
        ModelState state;
        const char* text;
        bool busy;
    };
    const Case cases[] = {
        {ModelState::unloading, "Unloading", true},
        {ModelState::unloaded, "Unloaded", false},
        {ModelState::loading, "Loading", true},
        {ModelState::loaded, "Loaded", false},
        {ModelState::prewarming, "Specializing", true},
        {ModelState::prewarmed, "Specialized", false},
        {ModelState::downloading, "Downloading", true},
        {ModelState::downloaded, "Downloaded", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tessary::description(c.state), c.text);
        EXPECT_EQ(tessary::isBusy(c.state), c.busy) << c.text;
        // fmt::format must go through a formatter for ModelState that prints the description.
        EXPECT_EQ(fmt::format("{}", c.state), c.text);
        std::ostringstream stream;
        stream << c.state;
        EXPECT_EQ(stream.str(), c.text);
    }
}
