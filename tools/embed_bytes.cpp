// Build-time embedder of one binary file: writes a C++ source whose function
// returns the file's bytes.
//
//   norv-embed-bytes <input> <output.cpp> <qualified::function_name>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <input> <output.cpp> <qualified::function_name>\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "norv-embed-bytes: cannot read %s\n", argv[1]);
    return 1;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::string name = argv[3];
  auto split = name.rfind("::");
  std::string ns = split == std::string::npos ? "" : name.substr(0, split);
  std::string fn = split == std::string::npos ? name : name.substr(split + 2);

  std::ostringstream src;
  src << "// Made by norv-embed-bytes; do not edit.\n#include <cstddef>\n#include <span>\n\nnamespace {\n"
      << "const unsigned char data[" << (bytes.empty() ? 1 : bytes.size()) << "] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 32 == 0) src << "\n";
    src << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ",";
  }
  src << "\n};\n}  // namespace\n\n";
  if (!ns.empty()) src << "namespace " << ns << " {\n";
  src << "std::span<const unsigned char> " << fn << "() { return {data, " << bytes.size() << "}; }\n";
  if (!ns.empty()) src << "}  // namespace " << ns << "\n";

  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(argv[2]).parent_path(), ec);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << src.str();
  if (!out) {
    std::fprintf(stderr, "norv-embed-bytes: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
