#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace Report {

// Nearest-rank percentile (0 < p <= 100) of the values; 0 when there are none.
double percentile(std::vector<double> values, double p);
double median(const std::vector<double> &values);

// The table printed at the end of a run, from the results the driver writes as JSON.
std::string table(const nlohmann::ordered_json &results);

} // namespace Report
