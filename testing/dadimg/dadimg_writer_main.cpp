// dadimg-writer DESCRIPTION -o OUTPUT: writes the DADIMG file that the
// description describes (see dadimg_description.cpp). Used by command-line
// tests to make their images inside the test tree.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "dadimg_writer.hpp"

int main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[2]) != "-o") {
    std::fprintf(stderr, "usage: dadimg-writer DESCRIPTION -o OUTPUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "dadimg-writer: cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  auto layout = dadimg_testing::parse_description(text.str(), error);
  if (!layout) {
    std::fprintf(stderr, "dadimg-writer: %s\n", error.c_str());
    return 1;
  }
  std::vector<std::uint8_t> bytes = dadimg_testing::write_dadimg(*layout);
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "dadimg-writer: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
