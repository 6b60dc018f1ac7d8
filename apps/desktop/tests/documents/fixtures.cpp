// Fixture writers for the document tests.
#include "fixtures.h"

#include <stdexcept>

#include <zip.h>

namespace orvek::documents::testing {

// Builds DOCX packages with libzip: write_docx wraps the body in document_xml and hands both parts
// to write_zip, which throws std::runtime_error on a libzip failure.
void write_zip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (z == nullptr) throw std::runtime_error("zip_open failed");
  for (const auto& [name, content] : entries) {
    // The last argument 0 leaves the buffer with the caller: libzip reads it at zip_close, so
    // `entries` must stay alive until then.
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    if (src == nullptr || zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
      // The archive takes over the source only when the add succeeds; after a failure it is still
      // ours to free.
      zip_source_free(src);
      zip_discard(z);
      throw std::runtime_error("zip_file_add failed");
    }
  }
  if (zip_close(z) != 0) {
    zip_discard(z);
    throw std::runtime_error("zip_close failed");
  }
}

std::string document_xml(std::string_view body) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                     R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)") +
         std::string(body) + "</w:body></w:document>";
}

void write_docx(const std::filesystem::path& path, std::string_view body) {
  write_zip(path,
            {{"[Content_Types].xml", R"(<?xml version="1.0"?><Types/>)"}, {"word/document.xml", document_xml(body)}});
}

}  // namespace orvek::documents::testing
