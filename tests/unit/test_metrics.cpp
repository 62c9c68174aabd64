// The metrics text: its histogram's buckets.
#include <gtest/gtest.h>

#include <string>

#include "cycle/metrics.h"

namespace {

// Each time counts in every bucket whose bound it does not exceed, a time
// on a bound included; the sum and count take every time.
TEST(Metrics, HistogramBucketsAreCumulativeAndTheirBoundsInclusive) {
    run_metrics m;
    for (double seconds : {0.005, 0.02, 0.3, 12.0}) m.observe_change_to_command(seconds);
    const std::string text = metrics_text(m);
    const char* expected[] = {
        "zonarium_change_to_command_seconds_bucket{le=\"0.005\"} 1\n",
        "zonarium_change_to_command_seconds_bucket{le=\"0.01\"} 1\n",
        "zonarium_change_to_command_seconds_bucket{le=\"0.025\"} 2\n",
        "zonarium_change_to_command_seconds_bucket{le=\"0.25\"} 2\n",
        "zonarium_change_to_command_seconds_bucket{le=\"0.5\"} 3\n",
        "zonarium_change_to_command_seconds_bucket{le=\"10\"} 3\n",
        "zonarium_change_to_command_seconds_bucket{le=\"+Inf\"} 4\n",
        "zonarium_change_to_command_seconds_sum 12.325000\n",
        "zonarium_change_to_command_seconds_count 4\n",
    };
    for (const char* line : expected) EXPECT_NE(text.find(line), std::string::npos) << line;
}

}  // namespace
