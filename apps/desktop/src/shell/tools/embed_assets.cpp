// Build-time tool: packs the web page's files into the program. Each file is
// stored as a raw brotli stream in one blob; a generated C++ file holds the
// table (key, MIME type, offset, sizes) and the content policy's digest of
// the page's scripts ('sha256-' + Base64 of SHA-256 of each script that
// index.html loads). The first folder that holds index.html is used.
// The default window icon goes into the same blob: ICON.png decoded to raw
// RGBA pixels (rows top to bottom, not premultiplied), halved down to at
// most 256 x 256, brotli-packed.
//
//   embed_assets OUT.cpp OUT.bin ICON.png DIR [FALLBACK_DIR]
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <png.h>

#include <orvek/text/text.h>

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string mime_of(const fs::path& p) {
  static const std::pair<const char*, const char*> table[] = {
      {".html", "text/html"},   {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},     {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},    {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},    {".webp", "image/webp"},       {".ico", "image/x-icon"},
      {".woff2", "font/woff2"}, {".woff", "font/woff"},        {".ttf", "font/ttf"},
      {".otf", "font/otf"},     {".txt", "text/plain"},        {".wasm", "application/wasm"},
  };
  const std::string ext = orvek::text::ascii_lower(p.extension().string());
  for (auto [e, m] : table)
    if (ext == e) return m;
  return "application/octet-stream";
}

std::string compress(const std::string& data) {
  std::size_t out_size = BrotliEncoderMaxCompressedSize(data.size());
  if (out_size == 0) out_size = data.size() + 1024;
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    std::cerr << "embed_assets: brotli failed\n";
    std::exit(1);
  }
  out.resize(out_size);
  return out;
}

std::string sha256_base64(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(b64), n);
}

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

struct Pixels {
  unsigned width = 0, height = 0;
  std::string rgba;
};

Pixels decode_png(const fs::path& p) {
  const std::string bytes = read_all(p);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Pixels out;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    image.format = PNG_FORMAT_RGBA;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
      out.width = image.width;
      out.height = image.height;
      return out;
    }
  }
  std::cerr << "embed_assets: cannot decode " << p << ": " << image.message << "\n";
  png_image_free(&image);
  std::exit(1);
}

// Halved (2 x 2 pixels averaged, colours weighted by their alpha) until both
// sides are at most `max_side`: the window system takes no bigger icon.
Pixels fit_icon(Pixels px, unsigned max_side) {
  while (px.width > max_side || px.height > max_side) {
    Pixels half{std::max(px.width / 2, 1u), std::max(px.height / 2, 1u), {}};
    half.rgba.resize(std::size_t{half.width} * half.height * 4);
    auto at = [&](unsigned x, unsigned y, unsigned c) {
      x = std::min(x, px.width - 1);
      y = std::min(y, px.height - 1);
      return static_cast<unsigned char>(px.rgba[(std::size_t{y} * px.width + x) * 4 + c]);
    };
    for (unsigned y = 0; y < half.height; ++y) {
      for (unsigned x = 0; x < half.width; ++x) {
        unsigned alpha = 0, colour[3] = {0, 0, 0};
        for (unsigned dy = 0; dy < 2; ++dy) {
          for (unsigned dx = 0; dx < 2; ++dx) {
            const unsigned a = at(2 * x + dx, 2 * y + dy, 3);
            alpha += a;
            for (unsigned c = 0; c < 3; ++c) colour[c] += at(2 * x + dx, 2 * y + dy, c) * a;
          }
        }
        char* out = &half.rgba[(std::size_t{y} * half.width + x) * 4];
        for (unsigned c = 0; c < 3; ++c) out[c] = static_cast<char>(alpha == 0 ? 0 : (colour[c] + alpha / 2) / alpha);
        out[3] = static_cast<char>((alpha + 2) / 4);
      }
    }
    px = std::move(half);
  }
  return px;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: embed_assets OUT.cpp OUT.bin ICON.png DIR [FALLBACK_DIR]\n";
    return 2;
  }
  const fs::path out_cpp = argv[1], out_bin = argv[2], icon_png = argv[3];
  fs::path dir = argv[4];
  if (!fs::is_regular_file(dir / "index.html") && argc > 5) dir = argv[5];
  if (!fs::is_regular_file(dir / "index.html")) {
    std::cerr << "embed_assets: no index.html in " << dir << "\n";
    return 1;
  }

  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());

  // Scripts that the start page loads: their digests go into script-src.
  const std::string index = read_all(dir / "index.html");
  std::set<std::string> scripts;
  static const std::regex script_tag(R"(<script\b[^>]*\bsrc\s*=\s*["']([^"']+)["'])", std::regex::icase);
  for (std::sregex_iterator it(index.begin(), index.end(), script_tag), end; it != end; ++it) {
    std::string src = (*it)[1];
    if (src.rfind("./", 0) == 0) src = src.substr(1);
    if (src.empty() || src[0] != '/') src = "/" + src;
    scripts.insert(src);
  }

  std::ofstream bin(out_bin, std::ios::binary | std::ios::trunc);
  std::ostringstream table, digests;
  std::size_t offset = 0;
  for (const auto& f : files) {
    const std::string key = "/" + fs::relative(f, dir).generic_string();
    const std::string raw = read_all(f);
    const std::string packed = compress(raw);
    bin.write(packed.data(), static_cast<std::streamsize>(packed.size()));
    table << "    {" << cpp_string(key) << ", " << cpp_string(mime_of(f)) << ", " << offset << "u, " << packed.size()
          << "u, " << raw.size() << "u},\n";
    offset += packed.size();
    if (scripts.count(key)) digests << "    " << cpp_string("'sha256-" + sha256_base64(raw) + "'") << ",\n";
  }
  const Pixels icon = fit_icon(decode_png(icon_png), 256);
  const std::string packed_icon = compress(icon.rgba);
  bin.write(packed_icon.data(), static_cast<std::streamsize>(packed_icon.size()));
  std::ostringstream icon_entry;
  icon_entry << "const WindowIconEntry kWindowIcon = {" << icon.width << "u, " << icon.height << "u, " << offset
             << "u, " << packed_icon.size() << "u, " << icon.rgba.size() << "u};\n";
  bin.close();

  std::ofstream cpp(out_cpp, std::ios::trunc);
  const std::string blob = fs::absolute(out_bin).generic_string();
  cpp << "// Generated by embed_assets from " << fs::absolute(dir).generic_string() << ": do not edit.\n"
      << "#include \"assets_table.h\"\n\n"
      << "asm(\".section .rodata\\n\"\n"
      << "    \".balign 16\\n\"\n"
      << "    \".global orvek_asset_blob\\n\"\n"
      << "    \"orvek_asset_blob:\\n\"\n"
      << "    \".incbin \\\"" << blob << "\\\"\\n\"\n"
      << "    \".byte 0\\n\"\n"
      << "    \".previous\\n\");\n\n"
      << "extern \"C\" const unsigned char orvek_asset_blob[];\n\n"
      << "namespace orvek::shell::detail {\n\n"
      << "const AssetEntry kAssetTable[] = {\n"
      << table.str() << "};\n"
      << "const std::size_t kAssetCount = " << files.size() << ";\n"
      << icon_entry.str() << "const char* const kScriptDigests[] = {\n"
      << digests.str() << "    nullptr,\n};\n"
      << "const unsigned char* asset_blob() { return orvek_asset_blob; }\n"
      << "const char* asset_source() { return " << cpp_string(fs::absolute(dir).generic_string()) << "; }\n\n"
      << "}  // namespace orvek::shell::detail\n";
  return cpp.good() ? 0 : 1;
}
