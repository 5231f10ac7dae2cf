// Metadata filters: each filter is checked against the whole entry list by
// itself, so different filters may be met by different entries.
#include "dad_profile/metadata_filter.hpp"

#include <algorithm>

namespace dad_profile {

bool MetadataFilter::satisfied_by(std::span<const dad_package::ProfileMetadata> entries) const {
  return std::ranges::any_of(entries, [&](const dad_package::ProfileMetadata& entry) {
    return entry.name == name && (!value || entry.value == *value);
  });
}

bool all_satisfied(std::span<const MetadataFilter> filters, std::span<const dad_package::ProfileMetadata> entries) {
  return std::ranges::all_of(filters, [&](const MetadataFilter& filter) { return filter.satisfied_by(entries); });
}

}  // namespace dad_profile
