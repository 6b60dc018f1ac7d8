// The one table of pinned digests and sizes of the model files the system
// provisions. A digest that is not known is empty: checks that need it fail
// closed rather than accept an unchecked file.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvek::pins {

struct ModelPin {
  std::string_view name;     // registry name: "gliner", "slm"
  std::string_view sha256;   // 64 lower-case hex digits, or empty when not known
  std::uint64_t size_bytes;  // 0 when not pinned
};

// The span model's model.onnx as provisioned.
inline constexpr std::uint64_t kGlinerModelSize = 1157113250;

inline constexpr ModelPin kModelPins[] = {
    {"gliner", "", kGlinerModelSize},
    {"slm", "", 0},
};

// One member file of a model set fetched through a manifest. The digest is
// empty when not known: the recognition files then fail their digest test,
// and a span-model file other than model.onnx is taken untested.
struct FilePin {
  std::string_view name;
  std::string_view sha256;   // 64 lower-case hex digits, or empty
  std::uint64_t size_bytes;  // 0 when not pinned
};

// The recognition networks and dictionary, in processing order.
inline constexpr FilePin kOcrFilePins[] = {
    {"PP-OCRv6_det_small.onnx", "", 0},
    {"arabic_PP-OCRv5_rec_mobile.onnx", "", 0},
    {"ch_ppocr_mobile_v2.0_cls_mobile.onnx", "", 0},
    {"ppocrv5_arabic_dict.txt", "", 0},
};

// The span model's files; model.onnx shares its digest and size with the
// "gliner" model pin.
inline constexpr FilePin kGlinerFilePins[] = {
    {"model.onnx", kModelPins[0].sha256, kGlinerModelSize},
    {"tokenizer.json", "", 0},
    {"tokenizer_config.json", "", 0},
    {"special_tokens_map.json", "", 0},
    {"added_tokens.json", "", 0},
    {"gliner_config.json", "", 0},
    {"spm.model", "", 0},
};

inline constexpr const ModelPin* find_model_pin(std::string_view name) {
  for (const auto& pin : kModelPins)
    if (pin.name == name) return &pin;
  return nullptr;
}

// The prebuilt PDFium release fetched when no local copy binds: its archive's
// address and SHA-256 and the unpacked library's SHA-256. Empty: not known
// here, so no download happens and no cached copy is trusted.
struct ArchivePin {
  std::string_view release;
  std::string_view url;
  std::string_view archive_sha256;
  std::string_view library_sha256;
};

inline constexpr ArchivePin kPdfiumArchive{"7881", "", "", ""};

}  // namespace orvek::pins
