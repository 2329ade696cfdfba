// Build-time generator of the page-file table: every file under the given folders, Brotli-compressed, placed
// by a perfect hash; the SHA-256 hashes of the scripts for the content security policy; the inline-script
// hashes of each HTML page; an uncompressed copy of the document style sheet; the default window icon as
// 32 x 32 RGBA pixels; the policy's directives.
//
//   pagefiles --out table.cpp --depfile table.d --security host/security.json DIR...
//
// Later folders override earlier ones for the same key.
#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/page_hash.h"
#include "json.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  // Copying through rdbuf() leaves the state of in alone, so this catches a file that could not be
  // opened. An empty file sets a failure on out only and gives an empty string.
  if (!in && !in.eof()) throw std::runtime_error("cannot read " + path.string());
  return out.str();
}

std::string brotli(const std::string& data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  // The bound is 0 when it does not fit a size_t; the input size with some room to spare then
  // serves as the capacity.
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  // size goes in as the capacity of out and comes back as the number of bytes written, to which
  // out is then cut.
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string sha256_source(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  // Base64 turns every 3 bytes, or a rest of them, into 4 characters: the 32 bytes of a SHA-256
  // digest give 4 * 11 = 44. The extra byte takes the NUL that EVP_EncodeBlock writes but leaves
  // out of its result n.
  std::string b64(4 * ((length + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(length));
  b64.resize(static_cast<std::size_t>(n));
  return "'sha256-" + b64 + "'";
}

bool ends_with(const std::string& s, const std::string& suffix) {
  // The size test comes first because the subtraction would wrap round for a string shorter than
  // the suffix.
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The bodies of <script> elements without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  static const std::regex open(R"(<script\b([^>]*)>)", std::regex::icase);
  static const std::regex src(R"(\bsrc\s*=)", std::regex::icase);
  static const std::regex close(R"(</script\s*>)", std::regex::icase);
  auto begin = html.cbegin();
  std::smatch m;
  while (std::regex_search(begin, html.cend(), m, open)) {
    auto body_begin = m[0].second;
    std::smatch end;
    // A script that is never closed ends the search; the ones found before it are kept.
    if (!std::regex_search(body_begin, html.cend(), end, close)) break;
    std::string attributes = m[1].str();
    // The body is taken byte for byte, white space included, because the browser hashes the exact
    // text between the tags.
    if (!std::regex_search(attributes, src)) out.emplace_back(body_begin, end[0].first);
    // Going on after the closing tag keeps a "<script>" written inside a body from being taken for
    // another element.
    begin = end[0].second;
  }
  return out;
}

// Turns bytes into C++ source. A new adjacent literal, which the compiler joins to the last,
// starts once a piece passes 4000 columns; the break falls between bytes, never inside an escape.
std::string literal(const std::string& bytes) {
  std::string out = "\"";
  int column = 0;
  for (unsigned char c : bytes) {
    if (column > 4000) {
      out += "\"\n\"";
      column = 0;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      column += 2;
    } else if (c >= 0x20 && c < 0x7f && c != '?') {  // '?' avoids trigraph-like sequences
      out += static_cast<char>(c);
      column += 1;
    } else {
      char buf[8];
      // Always three octal digits, the most such an escape can have, so a digit that follows stays
      // separate: byte 1 and then '2' become \0012, read as \001 and 2.
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
      column += 4;
    }
  }
  return out + "\"";
}

std::string view(const std::string& bytes) {
  // The length is written out because the bytes may hold a NUL, where a string_view made from the
  // bare literal would end.
  return "std::string_view(" + literal(bytes) + ", " + std::to_string(bytes.size()) + ")";
}

std::vector<unsigned char> icon_pixels(const std::string& png, int size) {
  // The stream reads png's own memory without copying it, so png must stay alive until the picture
  // is loaded.
  GInputStream* stream = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
  GError* error = nullptr;
  // FALSE gives up the aspect ratio, so the picture is exactly size x size, as the row copy below
  // needs.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream_at_scale(stream, size, size, FALSE, nullptr, &error);
  g_object_unref(stream);
  if (!pixbuf) throw std::runtime_error(std::string("icon.png: ") + (error ? error->message : "unreadable"));
  // Returns a new pixbuf with four channels even if the picture already had alpha, so the first
  // one can be released. The three zeros are unused, as no colour is made transparent.
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  g_object_unref(pixbuf);
  std::vector<unsigned char> out(static_cast<std::size_t>(size * size * 4));
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  int stride = gdk_pixbuf_get_rowstride(rgba);
  // Rows may be padded to a longer stride, so they are copied one by one into a buffer without
  // gaps: 32 * 32 * 4 = 4096 bytes for the window icon.
  for (int y = 0; y < size; ++y) std::copy_n(pixels + y * stride, size * 4, out.data() + y * size * 4);
  g_object_unref(rgba);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::string out_path, dep_path, security_path;
    std::vector<fs::path> roots;
    for (int i = 1; i < argc; ++i) {
      std::string arg = argv[i];
      if (arg == "--out" && i + 1 < argc) out_path = argv[++i];
      else if (arg == "--depfile" && i + 1 < argc) dep_path = argv[++i];
      else if (arg == "--security" && i + 1 < argc) security_path = argv[++i];
      else roots.emplace_back(arg);
    }
    if (out_path.empty() || security_path.empty()) throw std::runtime_error("usage: pagefiles --out F --security F DIR...");

    // The map keeps the keys sorted, so the order in which the file system lists a folder does not
    // affect the table.
    std::map<std::string, fs::path> files;  // key -> source
    for (const auto& root : roots) {
      if (!fs::is_directory(root)) continue;
      for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        fs::path rel = fs::relative(entry.path(), root);
        bool hidden = false;
        // Every part of the relative path counts, so a plain file inside a dot folder is left out
        // too. Dots in the root's own path do not matter.
        for (const auto& part : rel) hidden |= part.string().starts_with(".");
        if (hidden) continue;
        files["/" + rel.generic_string()] = entry.path();
      }
    }
    // This also makes sure that n below is at least 1.
    if (!files.count("/index.html")) throw std::runtime_error("no index.html among the page files");

    struct File {
      std::string key, raw, packed;
    };
    std::vector<File> list;
    std::vector<std::string> script_hashes;
    std::map<std::string, std::vector<std::string>> page_hashes;
    for (const auto& [key, path] : files) {
      File f{key, read_file(path), {}};
      f.packed = brotli(f.raw);
      // Hashed before compression, since the browser checks the decoded script.
      if (ends_with(key, ".js")) script_hashes.push_back(sha256_source(f.raw));
      if (ends_with(key, ".html")) {
        // Makes an entry even for a page without inline scripts, so every HTML file gets a row in
        // table_pages.
        auto& hashes = page_hashes[key];
        for (const auto& body : inline_scripts(f.raw)) hashes.push_back(sha256_source(body));
      }
      list.push_back(std::move(f));
    }
    std::sort(script_hashes.begin(), script_hashes.end());

    // Hash and displace: the largest buckets first, each with the first displacement pair that finds free slots.
    const auto n = static_cast<std::uint32_t>(list.size());
    // One bucket for every four files, rounded up: 10 files give 13 / 4 = 3 buckets.
    const std::uint32_t buckets = std::max<std::uint32_t>(1, (n + 3) / 4);
    std::vector<std::vector<std::size_t>> bucket_keys(buckets);
    std::vector<page_hash::Parts> parts;
    for (std::size_t i = 0; i < list.size(); ++i) {
      parts.push_back(page_hash::parts(list[i].key));
      bucket_keys[parts.back().bucket_word % buckets].push_back(i);
    }
    std::vector<std::uint32_t> order(buckets);
    for (std::uint32_t b = 0; b < buckets; ++b) order[b] = b;
    // Large buckets need several free slots at once, so they go while most are free. Buckets of
    // equal size keep their index order, which makes the result repeatable.
    std::stable_sort(order.begin(), order.end(),
                     [&](auto a, auto b) { return bucket_keys[a].size() > bucket_keys[b].size(); });
    std::vector<std::array<std::uint32_t, 2>> displacement(buckets, {0, 0});
    std::vector<long> slot_of(n, -1);  // slot -> file index
    for (std::uint32_t b : order) {
      if (bucket_keys[b].empty()) continue;
      bool placed = false;
      for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
        for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
          std::vector<std::uint32_t> slots;
          bool ok = true;
          for (std::size_t i : bucket_keys[b]) {
            std::uint32_t s = page_hash::slot(parts[i], d1, d2, n);
            // A slot must be free of earlier buckets and of the keys already tried from this one.
            // Nothing is stored until the whole bucket fits, so a failed pair needs no undoing.
            if (slot_of[s] != -1 || std::find(slots.begin(), slots.end(), s) != slots.end()) {
              ok = false;
              break;
            }
            slots.push_back(s);
          }
          if (!ok) continue;
          for (std::size_t k = 0; k < slots.size(); ++k) slot_of[slots[k]] = static_cast<long>(bucket_keys[b][k]);
          displacement[b] = {d1, d2};
          placed = true;
        }
      }
      // Past this check all n files have their own slot among n, so no -1 is left in slot_of when
      // the entries are written.
      if (!placed) throw std::runtime_error("no perfect hash found");
    }

    Json security = Json::parse(read_file(security_path));
    std::string markdown_css = files.count("/markdown.css") ? read_file(files["/markdown.css"]) : std::string();
    std::vector<unsigned char> icon;
    constexpr int icon_side = 32;
    if (files.count("/icon.png")) icon = icon_pixels(read_file(files["/icon.png"]), icon_side);

    std::ostringstream o;
    o << "// Generated at build time by tools/pagefiles.cpp; not to be edited.\n"
      << "#include \"commands/page_files.h\"\n\nnamespace app {\nnamespace {\n";
    o << "const PageFileEntry table_entries[] = {\n";
    // Entries go out in slot order, not key order, so that a computed slot is the index into the
    // table.
    for (std::uint32_t s = 0; s < n; ++s) {
      const File& f = list[static_cast<std::size_t>(slot_of[s])];
      o << "  {" << view(f.key) << ",\n   " << view(f.packed) << "},\n";
    }
    o << "};\nconst std::uint32_t table_displacements[][2] = {\n";
    for (auto& d : displacement) o << "  {" << d[0] << "u, " << d[1] << "u},\n";
    o << "};\nconst std::string_view table_script_hashes[] = {\n";
    for (auto& h : script_hashes) o << "  " << view(h) << ",\n";
    // The closing empty view keeps the array from having no elements, which C++ does not allow;
    // the count in page_table leaves it out. The inline, page and icon arrays end in a spare
    // element likewise.
    o << "  std::string_view()};\n";
    std::size_t page_index = 0;
    for (auto& [key, hashes] : page_hashes) {
      o << "const std::string_view table_inline" << page_index++ << "[] = {";
      for (auto& h : hashes) o << view(h) << ", ";
      o << "std::string_view()};\n";
    }
    o << "const PageHashes table_pages[] = {\n";
    page_index = 0;
    // Must walk the map in the same order as the loop above, since the running number is all that
    // ties a page to its table_inline array.
    for (auto& [key, hashes] : page_hashes) {
      o << "  {" << view(key) << ", table_inline" << page_index++ << ", " << hashes.size() << "},\n";
    }
    o << "  {std::string_view(), nullptr, 0}};\n";
    o << "const unsigned char table_icon[] = {";
    // Without int() the bytes would be written as characters. A line holds 32 values, which is 8
    // pixels.
    for (std::size_t i = 0; i < icon.size(); ++i) o << (i % 32 ? "" : "\n  ") << int(icon[i]) << ",";
    o << "0};\nconst std::string_view table_policy[] = {\n";
    std::size_t policy_count = 0;
    // Each directive is a pair of a name and a list of sources; the sources are joined by spaces.
    // Name and sources are two strings in a flat array, so policy_count rises by 2.
    for (auto& directive : security.at("csp")) {
      std::string sources;
      for (auto& source : directive.at(1)) sources += (sources.empty() ? "" : " ") + source.get<std::string>();
      o << "  " << view(directive.at(0).get<std::string>()) << ", " << view(sources) << ",\n";
      policy_count += 2;
    }
    o << "};\n}  // namespace\n\n";
    // The values fill PageTable by position, so their order must follow its fields.
    o << "const PageTable page_table = {table_entries, " << n << ", table_displacements, " << buckets
      << ", table_script_hashes, " << script_hashes.size() << ", table_pages, " << page_hashes.size() << ", " << view(markdown_css) << ", "
      << (icon.empty() ? "nullptr" : "table_icon") << ", " << (icon.empty() ? 0 : icon_side) << ", table_policy, "
      << policy_count << "};\n\n}  // namespace app\n";

    // The output is opened only now, so an error thrown earlier leaves the old table as it was.
    std::string text = o.str();
    std::ofstream(out_path, std::ios::binary) << text;
    if (!dep_path.empty()) {
      // A make rule with the table as target and its sources as prerequisites. Files that a later
      // folder overrode are not listed, as files holds only the winners.
      std::ofstream dep(dep_path);
      dep << out_path << ":";
      for (auto& [key, path] : files) dep << " \\\n  " << fs::absolute(path).string();
      dep << " \\\n  " << fs::absolute(security_path).string() << "\n";
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "pagefiles: " << e.what() << "\n";
    return 1;
  }
}
