// The host manifest grammar as a table: each text with either the protocol
// it yields, written compactly, or the error it is refused with.
#include "tessel/host_manifest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessel {
namespace {

// Writes each slice as page:page_offset:file_offset:size and joins them with commas inside
// brackets, so a whole list compares as one string; an empty list gives "[]".
std::string slices(const std::vector<dad_package::HostSlice>& list) {
  std::string out;
  for (const auto& s : list) {
    // The empty check on out puts a comma only between slices, never before the first one.
    out += (out.empty() ? "" : ",") + std::to_string(s.page) + ":" + std::to_string(s.page_offset) + ":" +
           std::to_string(s.file_offset) + ":" + std::to_string(s.size);
  }
  return "[" + out + "]";
}

// mark=M command=PAGE@OFFSET pages=[INDEX:SIZE] attach=[PAGE] calls=[NAME/COMMAND/PHASES in=[..] out=[..]]
std::string render(const dad_package::HostExchange& e) {
  std::string pages, attach, calls;
  for (const auto& p : e.pages) pages += (pages.empty() ? "" : ",") + std::to_string(p.index) + ":" + std::to_string(p.size);
  // attach_order is written as given, duplicates included, because the grammar keeps repeated
  // attach lines.
  for (auto a : e.attach_order) attach += (attach.empty() ? "" : ",") + std::to_string(a);
  // Calls are separated by spaces, not commas, because each call's own slice lists already use
  // commas.
  for (const auto& c : e.calls) {
    calls += (calls.empty() ? "" : " ") + c.name + "/" + std::to_string(c.command) + "/" + std::to_string(c.phases) +
             " in=" + slices(c.inputs) + " out=" + slices(c.outputs);
  }
  return "mark=" + std::to_string(e.startup_mark) + " command=" + std::to_string(e.command_page) + "@" +
         std::to_string(e.command_offset) + " pages=[" + pages + "] attach=[" + attach + "] calls=[" + calls + "]";
}

// Folds both results of parsing into one string, so each table row needs only one expected value.
std::string outcome(std::string_view text) {
  auto parsed = parse_host_manifest(text);
  if (!parsed) {
    // A refusal must be a bare message with no causes, so comparing only the message loses
    // nothing.
    EXPECT_TRUE(parsed.error().causes.empty());
    return "error: " + parsed.error().message;
  }
  return render(*parsed);
}

// One grammar row, given to the parameterized test below.
struct Case {
  // Becomes the gtest parameter name, so it must be unique and made only of letters, digits and
  // underscores.
  const char* name;
  // The whole manifest text; most rows build it as header plus body lines.
  std::string text;
  // Either render's compact form of the parsed protocol, or "error: " followed by the refusal
  // message.
  std::string expected;
};

// What a header with nothing after it yields: mark 0, command page 0 at offset 0, and no pages,
// attach entries or calls.
const std::string empty_protocol = "mark=0 command=0@0 pages=[] attach=[] calls=[]";
// The one accepted header. Its version must be the plain token 1: "01", "+1" and "2" are refused,
// even though body numbers accept a plus sign and leading zeros.
const std::string header = "DAD-HOST-EXCHANGE 1\n";

// Line errors quote the line number, counting every line including blanks and comments, and the
// line text with its comment and surrounding white space removed. Number errors carry only the
// integer parser's message. '#' starts a comment even inside a token. Page sizes are 64-bit, and
// the other numbers seen here are 32-bit. The first bad number in line order is reported. input
// and output must name an earlier call, and with duplicate names the first call gets the slice.
// Unicode spaces, vertical tab and form feed separate tokens, but U+200B does not.
const Case cases[] = {
    // Header and the lines around it.
    {"HeaderOnly", header, empty_protocol},
    {"HeaderWithoutFinalLineFeed", "DAD-HOST-EXCHANGE 1", empty_protocol},
    {"CommentsAndBlanksBeforeHeader", "# protocol\n\n   \n\t# more\nDAD-HOST-EXCHANGE 1 # v1\n", empty_protocol},
    {"HeaderSeparatedByBlanksAndTab", "  DAD-HOST-EXCHANGE \t  1  \n", empty_protocol},
    {"HeaderVersionWithLeadingZero", "DAD-HOST-EXCHANGE 01\n", "error: host manifest line 1: DAD-HOST-EXCHANGE 01"},
    {"HeaderVersionTwo", "\n# c\n  DAD-HOST-EXCHANGE 2  # c\n", "error: host manifest line 3: DAD-HOST-EXCHANGE 2"},
    {"HeaderVersionWithPlus", "DAD-HOST-EXCHANGE +1\n", "error: host manifest line 1: DAD-HOST-EXCHANGE +1"},
    {"HeaderWithThirdToken", "DAD-HOST-EXCHANGE 1 x\n", "error: host manifest line 1: DAD-HOST-EXCHANGE 1 x"},
    {"KeywordLineBeforeHeader", "page 1 4096\n" + header, "error: host manifest line 1: page 1 4096"},
    {"LowerCaseHeader", "dad-host-exchange 1\n", "error: host manifest line 1: dad-host-exchange 1"},
    {"SecondHeader", header + header, "error: host manifest line 2: DAD-HOST-EXCHANGE 1"},
    {"EmptyText", "", "error: empty host manifest"},
    {"OnlyCommentsAndBlanks", "# nothing\n\n  # here\r\n", "error: empty host manifest"},

    // What each line does, and later lines replacing or adding.
    {"FullProtocol",
     header +
         "startup-mark 7\npage 3 8192\npage 1 4096\nattach 1\nattach 3\ncommand 1 64\n"
         "call run 17 2\ninput run 1 0 0 16\noutput run 3 128 16 32\ncall idle 0 0\n",
     "mark=7 command=1@64 pages=[3:8192,1:4096] attach=[1,3] calls=[run/17/2 in=[1:0:0:16] out=[3:128:16:32] "
     "idle/0/0 in=[] out=[]]"},
    {"LaterStartupMarkAndCommandStand", header + "startup-mark 1\nstartup-mark 2\ncommand 1 8\ncommand 2 16\n",
     "mark=2 command=2@16 pages=[] attach=[] calls=[]"},
    {"RepeatedAttachEntriesStand", header + "attach 4\nattach 4\n", "mark=0 command=0@0 pages=[] attach=[4,4] calls=[]"},
    {"NothingIsComparedAcrossLines", header + "page 1 4\npage 1 8\nattach 9\ncommand 5 100\ncall c 1 1\ninput c 7 4 0 64\n",
     "mark=0 command=5@100 pages=[1:4,1:8] attach=[9] calls=[c/1/1 in=[7:4:0:64] out=[]]"},
    {"RepeatedCallNameFeedsTheFirst", header + "call c 1 1\ncall c 2 2\noutput c 0 0 0 4\n",
     "mark=0 command=0@0 pages=[] attach=[] calls=[c/1/1 in=[] out=[0:0:0:4] c/2/2 in=[] out=[]]"},
    {"NamesTakenExactly", header + "call Run-é 1 1\n",
     "mark=0 command=0@0 pages=[] attach=[] calls=[Run-é/1/1 in=[] out=[]]"},

    // Token count first, keyword second.
    {"PageWithOneNumber", header + "page 1\n", "error: host manifest line 2: page 1"},
    {"StartupMarkWithTwoNumbers", header + "startup-mark 1 2\n", "error: host manifest line 2: startup-mark 1 2"},
    {"KeywordWithCapital", header + "Page 1 4096\n", "error: host manifest line 2: Page 1 4096"},
    {"UnknownKeyword", header + "detach 1\n", "error: host manifest line 2: detach 1"},
    {"InputWithFiveTokens", header + "call c 1 1\ninput c 0 0 0\n", "error: host manifest line 3: input c 0 0 0"},
    {"InputBeforeItsCall", header + "input c 0 0 0 4\ncall c 1 1\n", "error: host manifest line 2: input c 0 0 0 4"},
    {"OutputOfUnknownCallBeforeBadNumbers", header + "call c 1 1\noutput d x y z w\n",
     "error: host manifest line 3: output d x y z w"},
    {"HashInsideTokenEndsTheLine", header + "call a#b 1 2\n", "error: host manifest line 2: call a"},
    {"LineNumbersCountEveryLine", header + "# one\n\npage 1 1\n  bogus line  # trailing\n",
     "error: host manifest line 5: bogus line"},

    // Numbers: decimal of their width, the first bad one reported alone.
    {"PageIndexInHex", header + "page 0x10 4096\n", "error: invalid digit found in string"},
    {"StartupMarkPastThirtyTwoBits", header + "startup-mark 4294967296\n",
     "error: number too large to fit in target type"},
    {"LargestNumbersOfEachWidth", header + "page 4294967295 18446744073709551615\n",
     "mark=0 command=0@0 pages=[4294967295:18446744073709551615] attach=[] calls=[]"},
    {"SizePastSixtyFourBits", header + "page 1 18446744073709551616\n", "error: number too large to fit in target type"},
    {"PlusSignAndLeadingZeros", header + "command +0007 +0\n", "mark=0 command=7@0 pages=[] attach=[] calls=[]"},
    {"PlusAlone", header + "attach +\n", "error: invalid digit found in string"},
    {"MinusSign", header + "attach -1\n", "error: invalid digit found in string"},
    {"OverflowBeforeBadDigit", header + "attach 99999999999x\n", "error: number too large to fit in target type"},
    {"BadDigitBeforeOverflow", header + "attach 1x99999999999\n", "error: invalid digit found in string"},
    {"FirstBadNumberWins", header + "page x 99999999999999999999\n", "error: invalid digit found in string"},
    {"SliceNumbersInOrder", header + "call c 1 1\ninput c 1 0 99999999999999999999 x\n",
     "error: number too large to fit in target type"},
    {"SlicePageIsThirtyTwoBits", header + "call c 1 1\ninput c 4294967296 0 0 1\n",
     "error: number too large to fit in target type"},
    {"CallPhasesIsThirtyTwoBits", header + "call c 1 4294967296\n", "error: number too large to fit in target type"},

    // Line endings and white space.
    {"CarriageReturnLineFeeds", "DAD-HOST-EXCHANGE 1\r\nstartup-mark 3\r\nattach 2\r\n",
     "mark=3 command=0@0 pages=[] attach=[2] calls=[]"},
    {"CarriageReturnInErrorLineIsTrimmed", "DAD-HOST-EXCHANGE 1\r\nbad\r\n", "error: host manifest line 2: bad"},
    {"UnicodeWhiteSpaceSplitsAndTrims",
     "\u3000DAD-HOST-EXCHANGE\u00a01\u2028\npage\u20007\u205f8\u0085\nattach\u16809\u202f\n",
     "mark=0 command=0@0 pages=[7:8] attach=[9] calls=[]"},
    {"UnicodeWhiteSpaceTrimmedFromErrorLine", header + "\u2003bad\u2009line\u3000\n",
     "error: host manifest line 2: bad\u2009line"},
    {"ZeroWidthSpaceIsNoWhiteSpace", header + "page\u200b1 2\n", "error: host manifest line 2: page\u200b1 2"},
    {"VerticalTabAndFormFeedSplit", header + "page\v1\f2\n", "mark=0 command=0@0 pages=[1:2] attach=[] calls=[]"},
};

// Carries no state; it only binds the Case type to the parameterized test.
class HostManifestGrammar : public testing::TestWithParam<Case> {};

// A single equality covers both accepted and refused texts, because outcome returns one string for
// either.
TEST_P(HostManifestGrammar, ParsesOrRefuses) { EXPECT_EQ(outcome(GetParam().text), GetParam().expected); }

// The name generator labels each instance with its Case name, for example
// Cases/HostManifestGrammar.ParsesOrRefuses/FullProtocol.
INSTANTIATE_TEST_SUITE_P(Cases, HostManifestGrammar, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessel
