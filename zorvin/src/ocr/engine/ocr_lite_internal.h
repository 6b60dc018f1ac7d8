// The networks of an OcrLite, for tests that load or inspect one of them.
#pragma once

#include "ocr/engine/ocr_lite.h"

namespace zorvin::ocr {

struct OcrLiteInternals {
  static DbNet& db_net(OcrLite& o) { return o.db_net_; }
  static AngleNet& angle_net(OcrLite& o) { return o.angle_net_; }
  static CrnnNet& crnn_net(OcrLite& o) { return o.crnn_net_; }
};

}  // namespace zorvin::ocr
