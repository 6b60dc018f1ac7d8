// The records that pass between the recognition pipeline's stages
// (detection, line crops and direction, line recognition) and out to the
// service. Lists of boxes, line images, angles and lines within one call run
// in parallel: entry i of each belongs to the same text region.
// Tested by tests/ocr/engine_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zorvin::ocr {

struct Point {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  bool operator==(const Point&) const = default;
};

// Four corners (top-left, top-right, bottom-right, bottom-left) in
// padded-page pixels, and the mean detection probability inside the region.
struct TextBox {
  std::vector<Point> points;
  float score = 0.0f;
};

// Direction of one line: index 0 upright, 1 turned by 180 degrees; `score`
// is the classifier's output for the chosen index, `upright_score` its first
// output (the score of reading the line as it is).
struct Angle {
  std::int32_t index = 0;
  float score = 0.0f;
  float upright_score = 0.0f;
};

struct TextLine {
  std::string text;
  float score = 0.0f;  // NaN when no character was decoded
};

struct TextBlock {
  std::vector<Point> box_points;  // source-image pixels
  float box_score = 0.0f;
  std::int32_t angle_index = 0;
  float angle_score = 0.0f;
  std::string text;
  float text_score = 0.0f;
};

// Wall time of one detect call by stage, in milliseconds: padding and text
// detection; line crops, the direction classifier and the turns; line
// recognition (the second reading of turned lines included).
struct OcrStageTimes {
  double detection_ms = 0.0;
  double crops_direction_ms = 0.0;
  double recognition_ms = 0.0;
};

struct OcrResult {
  std::vector<TextBlock> text_blocks;  // detection order
};

}  // namespace zorvin::ocr
