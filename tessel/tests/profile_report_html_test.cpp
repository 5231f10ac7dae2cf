/*
 * Tests render_profile_html, which places a JSON encoding of a ProfileReport into a fixed HTML
 * template at one placeholder. The helpers build steps and samples, then cut the JSON back out of
 * the page so it can be compared exactly. In the JSON, texts, metadata entries, metadata sets and
 * distinct steps are numbered by first appearance. Each sample becomes a step id, an offset from
 * the tile's first sample start, and a duration.
 */
#include "tessel/profile_report_html.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessel {
namespace {

using dad_package::CycleSample;
using dad_package::ProfileReport;
using dad_package::ProfileStep;
using dad_package::ProfileStepKind;
using dad_package::TileProfile;

// Shorthand for a CycleSample running from cycle start to cycle end.
CycleSample sample(ProfileStep step, std::uint32_t start, std::uint32_t end) {
  return CycleSample{std::move(step), start, end};
}

// Sets only the fields these tests vary; local_index keeps its default unless a test changes it.
ProfileStep step(std::uint32_t phase, std::string operation, ProfileStepKind kind, std::string kernel = "",
                 std::vector<dad_package::ProfileMetadata> metadata = {}) {
  ProfileStep out;
  out.phase = phase;
  out.operation = std::move(operation);
  out.kind = kind;
  out.kernel = std::move(kernel);
  out.metadata = std::move(metadata);
  return out;
}

// The JSON between "const DATA = " and the ";" that ends its line.
std::string embedded(const std::string& page) {
  // The JSON escapes newlines, so the first ";\n" after the head is the one ending the DATA line.
  std::string_view head = "const DATA = ";
  auto from = page.find(head);
  EXPECT_NE(from, std::string::npos);
  from += head.size();
  auto to = page.find(";\n", from);
  return page.substr(from, to - from);
}

std::string render(const ProfileReport& report) {
  // A failed render still returns "", so the comparison fails instead of dereferencing an empty
  // result.
  auto page = render_profile_html(report);
  EXPECT_TRUE(page.has_value());
  return page ? embedded(*page) : "";
}

TEST(ProfileReportHtml, EncodesTheWorkedCase) {
  ProfileReport report;
  report.clock_hz = 1000;
  // Tile 5 has samples at cycles 100–150 and 150–170, which become [0,0,50] and [1,50,20]. The
  // metadata strings "core" and "0" take ids 0 and 1 before the operation "mm" takes 2. A step
  // with no kernel interns "" as id 5.
  report.tiles.push_back(TileProfile{
      5,
      {sample(step(0, "mm", ProfileStepKind::Compute, "k", {{"core", "0"}}), 100, 150),
       sample(step(1, "x", ProfileStepKind::Exchange), 150, 170)}});
  EXPECT_EQ(render(report),
            R"({"clockHz":1000,"metadata":[0,1],"metadataSets":[[0,1],[2,0]],"sampleCount":2,)"
            R"("steps":[[0,0,2,3,0,1],[1,0,4,5,1,0]],"strings":["core","0","mm","k","x",""],"tileCount":1,)"
            R"("tiles":[{"physicalTile":5,"samples":[[0,0,50],[1,50,20]]}]})");
}

TEST(ProfileReportHtml, EncodesAProfileWithoutTiles) {
  ProfileReport report;
  report.clock_hz = 7;
  EXPECT_EQ(render(report),
            R"({"clockHz":7,"metadata":[],"metadataSets":[],"sampleCount":0,"steps":[],"strings":[],)"
            R"("tileCount":0,"tiles":[]})");
}

// Later sets start where the earlier ones' ids end, two ids per entry.
TEST(ProfileReportHtml, NumbersStepsSetsAndTextsByFirstAppearance) {
  // Ids follow first appearance: a, b, c and op get 0 to 3, and the operation and kernel reuse
  // op's id 3.
  auto layered = step(2, "op", ProfileStepKind::Compute, "op", {{"a", "b"}, {"c", "op"}});
  // The same entries in another order form a new set, [4,2], so this step gets its own id 1.
  auto reordered = step(2, "op", ProfileStepKind::Compute, "op", {{"c", "op"}, {"a", "b"}});
  // Changing only local_index leaves the step's encoding the same, so both samples of tile 9 use
  // step 0.
  auto renumbered = layered;
  renumbered.local_index = 99;
  ProfileReport report;
  report.tiles.push_back(TileProfile{9, {sample(layered, 10, 20), sample(renumbered, 20, 30)}});
  // A tile with no samples still counts toward tileCount and is encoded with an empty samples
  // list.
  report.tiles.push_back(TileProfile{3, {}});
  report.tiles.push_back(TileProfile{4, {sample(reordered, 0, 1), sample(step(0, "", ProfileStepKind::Idle), 1, 2)}});
  EXPECT_EQ(render(report),
            R"({"clockHz":0,"metadata":[0,1,2,3,2,3,0,1],"metadataSets":[[0,2],[4,2],[8,0]],"sampleCount":4,)"
            R"("steps":[[2,0,3,3,0,1],[2,0,3,3,1,1],[0,0,4,4,2,3]],"strings":["a","b","c","op",""],"tileCount":3,)"
            R"("tiles":[{"physicalTile":9,"samples":[[0,0,10],[0,10,10]]},{"physicalTile":3,"samples":[]},)"
            R"({"physicalTile":4,"samples":[[1,0,1],[2,1,1]]}]})");
}

// Offsets and durations wrap in 32 bits rather than going negative.
TEST(ProfileReportHtml, WrapsOffsetsAndDurations) {
  ProfileReport report;
  // 50 - 100 wraps to 4294967246 as a duration, and 90 - 100 wraps to 4294967286 as an offset from
  // the first start.
  report.tiles.push_back(TileProfile{
      0, {sample(step(0, "a", ProfileStepKind::Exchange), 100, 50), sample(step(0, "a", ProfileStepKind::Exchange), 90, 95)}});
  EXPECT_NE(render(report).find(R"("samples":[[0,0,4294967246],[0,4294967286,5]])"), std::string::npos);
}

TEST(ProfileReportHtml, EscapesMarkupCharactersAndJsonSpecials) {
  ProfileReport report;
  report.tiles.push_back(
      TileProfile{0, {sample(step(0, "</script><b>&amp;", ProfileStepKind::Compute, "q\"\\\n\x01"), 0, 1)}});
  std::string json = render(report);
  EXPECT_NE(json.find(R"("\u003c/script\u003e\u003cb\u003e\u0026amp;")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("q\"\\\n\u0001")"), std::string::npos) << json;
  EXPECT_EQ(json.find_first_of("<>&"), std::string::npos);
}

// The page is the template with only the placeholder replaced.
TEST(ProfileReportHtml, ReplacesOnlyThePlaceholder) {
  std::string_view page_template = profile_page_template();
  auto at = page_template.find(kProfilePlaceholder);
  ASSERT_NE(at, std::string_view::npos);
  // Searching again from at + 1 confirms that the placeholder appears exactly once.
  EXPECT_EQ(page_template.find(kProfilePlaceholder, at + 1), std::string_view::npos);
  EXPECT_NE(page_template.find("const DATA = __PROFILE_JSON__;\n"), std::string_view::npos);

  auto page = render_profile_html(ProfileReport{});
  ASSERT_TRUE(page.has_value());
  std::string json = embedded(*page);
  std::string expected(page_template);
  expected.replace(at, kProfilePlaceholder.size(), json);
  EXPECT_EQ(*page, expected);
}

// Nothing outside the page may be fetched: no addresses, no external
// scripts, styles, images or fonts.
TEST(ProfileReportHtml, TemplateRefersToNothingOutside) {
  std::string_view page_template = profile_page_template();
  // These needles cover absolute URLs, src attributes, stylesheet links, CSS imports and url()
  // references.
  for (std::string_view needle : {"://", "src=", "<link", "@import", "url(", "//cdn"}) {
    EXPECT_EQ(page_template.find(needle), std::string_view::npos) << needle;
  }
  EXPECT_TRUE(page_template.starts_with("<!DOCTYPE html>\n<html lang=\"en\">"));
}

TEST(ProfileReportHtml, InternStringReusesIds) {
  std::vector<std::string> values;
  TextIndex indices;
  struct Case {
    std::string_view text;
    std::uint32_t id;
  } cases[] = {{"a", 0}, {"", 1}, {"a", 0}, {"b", 2}, {"", 1}, {std::string_view("a\0b", 3), 3}};
  for (const auto& c : cases) EXPECT_EQ(intern_string(values, indices, c.text), c.id) << c.text;
  EXPECT_EQ(values, (std::vector<std::string>{"a", "", "b", std::string("a\0b", 3)}));
}

}  // namespace
}  // namespace tessel
