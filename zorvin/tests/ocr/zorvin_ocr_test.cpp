// "ocr_process", "ocr_health" and "ocr_info" through the real zorvin binary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "ocr_fixture.h"
#include "process.h"

namespace zorvin::ocr {
namespace {

using testing::ScratchDir;

// Starts the built program as a child process and talks to it by requests and replies, once with
// networks in place and once with an empty folder. The first test draws its own page, so the
// expected text is known exactly, and it needs real networks or is skipped. Each test closes the
// child's input and waits for exit code 0.
TEST(ZorvinOcr, RecognisesADrawnPageOverTheProtocol) {
  SKIP_WITHOUT_NETWORKS();
  ScratchDir dir;
  testing::make_model_dir(dir.path() / "models" / "ocr");
  testing::PageSpec page;
  page.width = 800;
  page.height = 200;
  page.lines = {{"Commercial registration 1010203040", 30, 40, 30}, {"Riyadh branch office", 30, 120, 30}};
  const std::string image = dir.file("page.png");
  ASSERT_TRUE(testing::render_page(page, image));

  // The networks run with a temporary folder of their own: nothing is left in this one.
  ScratchDir tmp;
  zorvin::testing::ZorvinProcess proc(
      {{"ORVEK_MODELS__DIRECTORY", (dir.path() / "models").string()}, {"TMPDIR", tmp.path().string()}});
  // Nothing has been recognised yet, and the networks are loaded only when the first page needs
  // them.
  const auto before = proc.call("ocr_health");
  EXPECT_EQ(before["data"]["ready"], false);

  const auto response = proc.call(
      "ocr_process",
      {{"source_type", "image"}, {"pages", {{{"page_number", 1}, {"image_path", image}}}}, {"document_id", "doc-1"}});
  ASSERT_EQ(response["success"], true) << response.dump();
  const auto& data = response["data"];
  EXPECT_EQ(data["document_id"], "doc-1");
  // Lines are joined by a line feed with none at the end, and each line is also a block of its
  // own.
  EXPECT_EQ(data["pages"][0]["text"], "Commercial registration 1010203040\nRiyadh branch office");
  EXPECT_EQ(data["pages"][0]["blocks"].size(), 2u);

  const auto missing = proc.call("ocr_process", {{"source_type", "image"}, {"source_path", dir.file("none.png")}});
  EXPECT_EQ(missing["success"], false);
  EXPECT_EQ(missing["error"]["code"], "INVALID_IMAGE");
  EXPECT_EQ(proc.call("ocr_health")["data"]["ready"], true);  // kept after a failed page
  EXPECT_EQ(proc.call("ocr_info")["data"]["engine"], "rapidocr-onnx");
  proc.close_stdin();
  EXPECT_EQ(proc.wait(), 0);
  // Checked only after the process has ended, so files removed at exit do not count as left over.
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "left in the temporary folder";
}

TEST(ZorvinOcr, MissingNetworksAreReportedWithTheFolder) {
  ScratchDir dir;
  zorvin::testing::ZorvinProcess proc({{"RAPIDOCR_MODEL_DIR", dir.path().string()}});
  // The image does not exist either, so this reply also shows that the networks are looked for
  // before the image is opened.
  const auto response = proc.call("ocr_process", {{"source_type", "image"}, {"source_path", dir.file("p.png")}});
  EXPECT_EQ(response["success"], false);
  EXPECT_EQ(response["error"]["code"], "OCR_ENGINE_NOT_FOUND");
  EXPECT_EQ(response["error"]["message"], "detection ONNX not found under " + dir.path().string());
  proc.close_stdin();
  EXPECT_EQ(proc.wait(), 0);
}

}  // namespace
}  // namespace zorvin::ocr
