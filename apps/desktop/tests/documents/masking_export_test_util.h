// Helpers of the masked-export tests: temporary folders, running the
// independent readers (poppler's tools, unzip) and building small DOCX files.
#pragma once

#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <orvek/testkit/testkit.h>
#include <zip.h>

#include "crypto/base64.h"
#include "documents/masking_export.h"

namespace orvek::documents::masking_export::testing {

namespace fs = std::filesystem;

// A scratch folder for exported files, removed at the end.
using TempDir = orvek::testkit::ScratchDir;

inline std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Standard output of a shell command; fails the test when it exits non-zero.
inline std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  EXPECT_EQ(status, 0) << command;
  return out;
}

inline std::string decoded_content(const Json& payload) {
  auto bytes = crypto::base64_decode(payload.at("content").get<std::string>());
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or("");
}

// Every entry of a ZIP file by name, read with unzip (not our reader).
inline std::map<std::string, std::string> unzip_all(const fs::path& file) {
  std::map<std::string, std::string> parts;
  std::string names = run("unzip -Z1 " + shell_quote(file.string()));
  size_t start = 0;
  while (start < names.size()) {
    size_t end = names.find('\n', start);
    std::string name = names.substr(start, end - start);
    start = end == std::string::npos ? names.size() : end + 1;
    if (name.empty()) continue;
    // unzip treats [ ] as wildcards: let "?" stand for them.
    std::string pattern = name;
    for (char& c : pattern) c = (c == '[' || c == ']') ? '?' : c;
    parts[name] = run("unzip -p " + shell_quote(file.string()) + " " + shell_quote(pattern));
  }
  return parts;
}

// Every entry of each ZIP file by name, read with Python's zipfile (one run
// for all), which also checks every entry's CRC; an entry name maps to its
// bytes.
inline std::vector<std::map<std::string, std::string>> python_zip_entries(const std::vector<fs::path>& files) {
  const std::string script =
      "import base64,json,sys,zipfile\n"
      "out = []\n"
      "for f in sys.argv[1:]:\n"
      "    z = zipfile.ZipFile(f)\n"
      "    assert z.testzip() is None\n"
      "    out.append([[i.filename, base64.b64encode(z.read(i)).decode()] for i in z.infolist()])\n"
      "print(json.dumps(out))\n";
  std::string command = "python3 -c " + shell_quote(script);
  for (const fs::path& f : files) command += " " + shell_quote(f.string());
  const std::string out = run(command);
  std::vector<std::map<std::string, std::string>> all(files.size());
  const Json lists = Json::parse(out, nullptr, false);
  EXPECT_TRUE(lists.is_array() && lists.size() == files.size()) << out;
  if (!lists.is_array() || lists.size() != files.size()) return all;
  for (size_t i = 0; i < files.size(); ++i)
    for (const Json& e : lists[i])
      all[i][e[0].get<std::string>()] = crypto::base64_decode(e[1].get<std::string>()).value_or("?");
  return all;
}

inline std::map<std::string, std::string> python_zip_entries(const fs::path& file) {
  return python_zip_entries(std::vector<fs::path>{file}).front();
}

// A DOCX of the given parts (plus the package parts when missing).
inline std::string make_docx(std::map<std::string, std::string> parts) {
  parts.try_emplace(
      "[Content_Types].xml",
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
      R"(<Default Extension="xml" ContentType="application/xml"/>)"
      R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
      R"(</Types>)");
  parts.try_emplace(
      "_rels/.rels",
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
      R"(</Relationships>)");
  // Stored, not deflated: fixtures of many entries are made quickly.
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(src);
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  EXPECT_NE(za, nullptr);
  for (auto& [name, bytes] : parts) {
    zip_source_t* part = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
    zip_int64_t i = zip_file_add(za, name.c_str(), part, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(i, 0) << name;
    zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
  }
  EXPECT_EQ(zip_close(za), 0);
  zip_stat_t st;
  zip_source_stat(src, &st);
  std::string out(st.size, '\0');
  zip_source_open(src);
  zip_source_read(src, out.data(), out.size());
  zip_source_close(src);
  zip_source_free(src);
  zip_error_fini(&err);
  return out;
}

inline std::string document_xml(std::string_view body) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)") +
         R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
         std::string(body) + "</w:body></w:document>";
}

}  // namespace orvek::documents::masking_export::testing
