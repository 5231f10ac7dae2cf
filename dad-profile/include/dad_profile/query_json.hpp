// The JSON form of a query report: records in field order under lower camel
// case keys, every field present ("atOffset" null when there was no offset).
#pragma once

#include <nlohmann/json.hpp>

#include "dad_profile/query.hpp"

namespace dad_profile {

nlohmann::ordered_json to_json(const QueryReport& report);
// The compact-JSON value of a sample's metadata: [{"name":...,"value":...}].
nlohmann::ordered_json to_json(const std::vector<MetadataEntry>& metadata);

}  // namespace dad_profile
