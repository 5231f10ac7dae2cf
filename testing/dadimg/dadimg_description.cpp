// The text description read by dadimg-writer. One directive per line,
// "#" starts a comment, numbers are decimal or 0x-hexadecimal, byte strings
// are hexadecimal digits:
//
//   magic HEX | version N | tile-count N | base N | image-size N | entry N
//   template-crc N | template-tile N | reserved N | truncate N
//   template fill BYTE COUNT | template ramp COUNT | template hex HEX
//   tile [patch-offset=N] [patch-size=N] [crc=N]
//   patch OFFSET [HEX] [size=N]     (an entry of the last tile)
//   extra HEX                       (raw stream bytes of the last tile)
//   trailer HEX
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "dadimg_writer.hpp"

namespace dadimg_testing {

namespace {

// Decimal, or hexadecimal after "0x"; digits only, so that a leading zero
// does not make a number octal.
bool number(const std::string& text, std::uint64_t& value) {
  // A number is hex only when text longer than "0x" follows the prefix, so "0x" by itself falls to
  // the decimal digit check and is rejected. For example, "0x1F" is read in base 16 as 31, and
  // "010" is read in base 10 as 10.
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  std::string digits = hex ? text.substr(2) : text;
  if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos) {
    return false;
  }
  // strtoull sets errno to ERANGE on overflow but never clears it, so errno is reset first. Any
  // value above 2^64-1 therefore fails instead of saturating.
  errno = 0;
  value = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
  return errno == 0;
}

bool number32(const std::string& text, std::uint32_t& value) {
  std::uint64_t wide = 0;
  // This rejects anything wider than 32 bits, so "0x100000000" fails even though `number` accepts
  // it.
  if (!number(text, wide) || wide > 0xFFFFFFFFu) return false;
  value = static_cast<std::uint32_t>(wide);
  return true;
}

// Bytes are appended rather than replacing `out`, which lets repeated directives build up one
// buffer. Each digit pair goes through `number` with a "0x" prefix, so "4a" gives 0x4A. Odd-length
// text fails. Empty text succeeds and appends nothing.
bool hex_bytes(const std::string& text, std::vector<std::uint8_t>& out) {
  if (text.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    std::uint64_t byte = 0;
    if (!number("0x" + text.substr(i, 2), byte)) return false;
    out.push_back(static_cast<std::uint8_t>(byte));
  }
  return true;
}

// Splits "name=value" options off the end of a directive.
bool option(const std::string& word, const std::string& name, std::string& value) {
  // The rfind at position 0 is a prefix test, so "crc=5" matches `crc` and gives "5". An empty
  // value after "=" is accepted here and rejected later by `number`.
  if (word.rfind(name + "=", 0) != 0) return false;
  value = word.substr(name.size() + 1);
  return true;
}

// Each handler writes straight into the referenced layout, so the layout must outlive the Reader.
// Order of lines matters: each "tile" line starts a new tile, and "patch" and "extra" apply to the
// most recent one.
class Reader {
 public:
  explicit Reader(DadimgLayout& layout) : layout_(layout) {}
  bool line(const std::vector<std::string>& words);

 private:
  bool header(const std::string& key, const std::string& value);
  bool image(const std::vector<std::string>& words);
  bool tile(const std::vector<std::string>& words);
  bool patch(const std::vector<std::string>& words);
  DadimgLayout& layout_;
};

bool Reader::header(const std::string& key, const std::string& value) {
  std::uint32_t n = 0;
  if (key == "magic") {
    // The default magic is cleared so the given bytes replace it instead of being appended to it.
    layout_.magic.clear();
    return hex_bytes(value, layout_.magic);
  }
  if (key == "truncate") {
    // Truncate is parsed at full width because the layout field holds a size_t. Every other header
    // key is limited to 32 bits.
    std::uint64_t wide = 0;
    if (!number(value, wide)) return false;
    layout_.truncate = wide;
    return true;
  }
  // The value is parsed before the key is matched, so a line with an unknown key fails whether or
  // not its value is a valid number.
  if (!number32(value, n)) return false;
  if (key == "version") layout_.version = n;
  else if (key == "tile-count") layout_.tile_count = n;
  else if (key == "base") layout_.linked_base_address = n;
  else if (key == "image-size") layout_.image_size = n;
  else if (key == "entry") layout_.entry_point = n;
  else if (key == "template-crc") layout_.template_crc = n;
  else if (key == "template-tile") layout_.template_tile = n;
  else if (key == "reserved") layout_.reserved = n;
  else return false;
  return true;
}

bool Reader::image(const std::vector<std::string>& words) {
  std::uint64_t a = 0, b = 0;
  // Template lines append, so several of them build the template in order. "template fill 0xFF 3"
  // appends FF FF FF, and the fill byte keeps only its low 8 bits.
  if (words.size() == 4 && words[1] == "fill" && number(words[2], a) && number(words[3], b)) {
    layout_.image.insert(layout_.image.end(), b, static_cast<std::uint8_t>(a));
    return true;
  }
  if (words.size() == 3 && words[1] == "ramp" && number(words[2], a)) {
    // The cast wraps the counter, so "template ramp 300" gives bytes 0 to 255 and then 0 to 43.
    for (std::uint64_t i = 0; i < a; ++i) layout_.image.push_back(static_cast<std::uint8_t>(i));
    return true;
  }
  return words.size() == 3 && words[1] == "hex" && hex_bytes(words[2], layout_.image);
}

bool Reader::tile(const std::vector<std::string>& words) {
  // The tile is added before its options are checked. Options may repeat, with the last one
  // winning. A bare "tile" line leaves every record field to be derived.
  TileLayout& tile = layout_.tiles.emplace_back();
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string value;
    std::uint64_t wide = 0;
    std::uint32_t n = 0;
    // The offset takes all 64 bits because the record field written for it is 64 bits wide.
    if (option(words[i], "patch-offset", value) && number(value, wide)) tile.patch_offset = wide;
    else if (option(words[i], "patch-size", value) && number32(value, n)) tile.patch_size = n;
    else if (option(words[i], "crc", value) && number32(value, n)) tile.image_crc = n;
    else return false;
  }
  return true;
}

bool Reader::patch(const std::vector<std::string>& words) {
  // A patch line needs an earlier tile and at least an offset word.
  if (layout_.tiles.empty() || words.size() < 2) return false;
  PatchEntry entry;
  if (!number32(words[1], entry.offset)) return false;
  // Later words are either a size= option, which sets only the written size, or hex data appended
  // in order. So "patch 0x10 aabb ccdd" carries aabbccdd, and "patch 0 size=4" writes a header
  // with no data.
  for (std::size_t i = 2; i < words.size(); ++i) {
    std::string value;
    std::uint32_t n = 0;
    if (option(words[i], "size", value) && number32(value, n)) entry.size = n;
    else if (!hex_bytes(words[i], entry.data)) return false;
  }
  layout_.tiles.back().entries.push_back(std::move(entry));
  return true;
}

// The caller passes only non-empty word lists. Named directives are tried first. Anything else is
// a header key, which must have exactly one value.
bool Reader::line(const std::vector<std::string>& words) {
  const std::string& key = words[0];
  if (key == "template") return image(words);
  if (key == "tile") return tile(words);
  if (key == "patch") return patch(words);
  if (key == "extra") return !layout_.tiles.empty() && words.size() == 2 && hex_bytes(words[1], layout_.tiles.back().extra);
  if (key == "trailer") return words.size() == 2 && hex_bytes(words[1], layout_.trailer);
  return words.size() == 2 && header(key, words[1]);
}

}  // namespace

std::optional<DadimgLayout> parse_description(const std::string& text, std::string& error) {
  DadimgLayout layout;
  Reader reader(layout);
  std::istringstream lines(text);
  std::string line;
  // Line numbers start at 1 and also count blank and comment-only lines, so reported numbers match
  // the file.
  for (int number = 1; std::getline(lines, line); ++number) {
    // find returns npos when there is no "#", and then substr keeps the whole line. The error
    // message quotes this stripped text.
    line = line.substr(0, line.find('#'));
    std::istringstream split(line);
    std::vector<std::string> words;
    for (std::string word; split >> word;) words.push_back(word);
    if (words.empty()) continue;
    if (!reader.line(words)) {
      error = "bad description line " + std::to_string(number) + ": " + line;
      return std::nullopt;
    }
  }
  return layout;
}

}  // namespace dadimg_testing
