// Build-time packer of the page set: compresses every file of a page folder
// into one Brotli stream and writes a C++ source holding the table keyed by
// "/path", the hashes of the script files and of each HTML file's inline
// scripts and styles.
//
//   norv-pack-assets <page-folder> <output.cpp> <function-name>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string base64(const unsigned char* data, size_t n) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < n; i += 3) {
    unsigned v = data[i] << 16;
    if (i + 1 < n) v |= data[i + 1] << 8;
    if (i + 2 < n) v |= data[i + 2];
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < n ? alphabet[(v >> 6) & 63] : '=');
    out.push_back(i + 2 < n ? alphabet[v & 63] : '=');
  }
  return out;
}

// "'sha256-<base64>'", as a policy's source list takes it.
std::string hash_source(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return "'sha256-" + base64(digest, len) + "'";
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return out;
}

bool is_text(std::string_view key) {
  for (std::string_view ext : {".html", ".js", ".css", ".svg", ".txt", ".json"}) {
    if (lower(key).ends_with(ext)) return true;
  }
  return false;
}

// Whether an opening tag's attribute text names the attribute `name`.
bool has_attribute(std::string_view attrs, std::string_view name) {
  std::string a = lower(attrs);
  size_t pos = 0;
  while ((pos = a.find(name, pos)) != std::string::npos) {
    bool starts = pos == 0 || a[pos - 1] == ' ' || a[pos - 1] == '\t' || a[pos - 1] == '\n' || a[pos - 1] == '\r';
    size_t after = pos + name.size();
    while (after < a.size() && (a[after] == ' ' || a[after] == '\t')) ++after;
    if (starts && after < a.size() && a[after] == '=') return true;
    pos += name.size();
  }
  return false;
}

// The contents of every inline <script> (one without a src) and <style>.
std::vector<std::string> inline_blocks(std::string_view html) {
  std::vector<std::string> out;
  std::string low = lower(html);
  for (std::string_view tag : {"script", "style"}) {
    std::string open = "<" + std::string(tag), close = "</" + std::string(tag);
    size_t pos = 0;
    while ((pos = low.find(open, pos)) != std::string::npos) {
      size_t name_end = pos + open.size();
      if (name_end < low.size() && low[name_end] != '>' && low[name_end] != ' ' && low[name_end] != '\t' &&
          low[name_end] != '\n' && low[name_end] != '\r' && low[name_end] != '/') {
        pos = name_end;
        continue;
      }
      size_t gt = low.find('>', name_end);
      if (gt == std::string::npos) break;
      std::string_view attrs = html.substr(name_end, gt - name_end);
      size_t end = low.find(close, gt + 1);
      if (end == std::string::npos) end = low.size();
      if (tag == "style" || !has_attribute(attrs, "src")) out.emplace_back(html.substr(gt + 1, end - gt - 1));
      pos = end;
    }
  }
  return out;
}

std::string compress(const std::string& bytes, bool text) {
  size_t cap = BrotliEncoderMaxCompressedSize(bytes.size());
  if (cap == 0) cap = bytes.size() + 1024;
  std::string out(cap, '\0');
  size_t size = cap;
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

// A C++ string literal; every byte outside plain ASCII letters and digits is
// written as a three-digit octal escape, which never runs into what follows.
std::string literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                 c == '.' || c == '-' || c == '_' || c == ' ' || c == '\'' || c == '+' || c == '=' || c == '@';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <page-folder> <output.cpp> <function-name>\n", argv[0]);
    return 2;
  }
  try {
    fs::path root = argv[1];
    fs::path output = argv[2];
    std::string function = argv[3];

    std::map<std::string, fs::path> files;  // ordered by key, bytewise
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      files["/" + fs::relative(entry.path(), root).generic_string()] = entry.path();
    }

    std::ostringstream src;
    src << "// Made by norv-pack-assets from the page folder; do not edit.\n"
        << "#include \"context/page_assets.hpp\"\n\nnamespace {\n\n";
    std::vector<std::string> script_hashes;
    std::map<std::string, std::vector<std::string>> page_hashes;
    std::ostringstream rows;
    size_t index = 0;
    for (const auto& [key, path] : files) {
      std::string bytes = read_all(path);
      std::string packed = compress(bytes, is_text(key));
      src << "const unsigned char file_" << index << "[] = {";
      for (size_t i = 0; i < packed.size(); ++i) {
        if (i % 40 == 0) src << "\n";
        src << static_cast<unsigned>(static_cast<unsigned char>(packed[i])) << ",";
      }
      src << "\n};\n";
      rows << "    {" << literal(key) << ", file_" << index << ", " << packed.size() << ", " << bytes.size()
           << "},\n";
      std::string low = lower(key);
      if (low.ends_with(".js")) script_hashes.push_back(hash_source(bytes));
      if (low.ends_with(".html") || low.ends_with(".htm")) {
        auto& list = page_hashes[key];
        for (const auto& block : inline_blocks(bytes)) list.push_back(hash_source(block));
      }
      ++index;
    }
    std::sort(script_hashes.begin(), script_hashes.end());

    if (!files.empty()) src << "\nconst norv::context::PageAsset files[] = {\n" << rows.str() << "};\n";
    auto span_of = [&](const std::string& name, const std::vector<std::string>& list) {
      if (list.empty()) return std::string("std::span<const std::string_view>{}");
      src << "const std::string_view " << name << "[] = {\n";
      for (const auto& h : list) src << "    " << literal(h) << ",\n";
      src << "};\n";
      return name;
    };
    std::string scripts = span_of("script_hashes", script_hashes);
    std::vector<std::string> page_rows;
    size_t p = 0;
    for (const auto& [key, list] : page_hashes) {
      std::string name = span_of("page_hashes_" + std::to_string(p++), list);
      page_rows.push_back("    {" + literal(key) + ", " + name + "},\n");
    }
    std::string pages = "std::span<const norv::context::PageHashes>{}";
    if (!page_rows.empty()) {
      src << "const norv::context::PageHashes pages[] = {\n";
      for (const auto& r : page_rows) src << r;
      src << "};\n";
      pages = "pages";
    }
    std::string file_span = files.empty() ? "std::span<const norv::context::PageAsset>{}" : "files";
    src << "\n}  // namespace\n\nnamespace norv::context {\n\nconst PageAssetTable& " << function << "() {\n"
        << "  static const PageAssetTable table{" << file_span << ", " << scripts << ", " << pages << "};\n"
        << "  return table;\n}\n\n}  // namespace norv::context\n";

    std::string text = src.str();
    std::error_code ec;
    fs::create_directories(output.parent_path(), ec);
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + output.string());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "norv-pack-assets: %s\n", e.what());
    return 1;
  }
  return 0;
}
