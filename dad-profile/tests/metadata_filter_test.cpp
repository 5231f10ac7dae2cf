/*
 * Checks all_satisfied against a table of filter lists and metadata entries, labelling each
 * expectation with its row so a failure names the case.
 */
#include "dad_profile/metadata_filter.hpp"

#include <gtest/gtest.h>

namespace dad_profile {
namespace {

using dad_package::ProfileMetadata;

struct Case {
  const char* label;
  std::vector<MetadataFilter> filters;
  std::vector<ProfileMetadata> entries;
  bool satisfied;
};

TEST(MetadataFilterTest, MatchesNamesAndValuesExactly) {
  const std::vector<ProfileMetadata> both{{"core", "0"}, {"core", "1"}};
  // A filter with an unset value ({}) accepts any value of that name, while an empty text demands
  // an empty value; each filter needs its own matching entry, and an empty filter list is met even
  // by no metadata.
  const Case cases[] = {
      {"name alone, any value", {{"core", {}}}, {{"core", "7"}}, true},
      {"names are case-sensitive", {{"core", {}}}, {{"Core", "7"}}, false},
      {"empty value matches only empty", {{"core", ""}}, {{"core", "0"}}, false},
      {"empty value matches empty", {{"core", ""}}, {{"core", ""}}, true},
      {"two filters met by two entries", {{"core", "0"}, {"core", "1"}}, both, true},
      {"two filters, one entry", {{"core", "0"}, {"core", "1"}}, {{"core", "0"}}, false},
      {"no filters, no metadata", {}, {}, true},
      {"a filter, no metadata", {{"core", {}}}, {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(all_satisfied(c.filters, c.entries), c.satisfied) << c.label;
  }
}

}  // namespace
}  // namespace dad_profile
