// The text that EMF and WMF pictures draw, from their text records
// (internal to orvek_documents; DOCX import reads it as the picture's text,
// and the masked export replaces a picture whose text holds a value).
//
//   if (auto text = docx::metafile_text(bytes)) ...   // one line per baseline
//   std::string blank = docx::blank_metafile(bytes);  // same size, draws nothing
//
// Read: EMF's ExtTextOutW / ExtTextOutA and the DrawString records of the
// EMF+ comments it carries, WMF's TextOut and ExtTextOut (8-bit strings read
// as Latin-1). Records are walked within the bytes given and their declared
// sizes; a record that runs past its end stops the walk. Anything that is no
// metafile gives nothing. Tested by tests/documents/docx_test.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvek::documents::docx {

// The pictures's text, records on one baseline joined by a blank and lines
// by a line feed; nothing when `bytes` is no EMF or WMF picture.
[[nodiscard]] std::optional<std::string> metafile_text(std::string_view bytes);

// A picture of the same kind and bounds that draws nothing (its header and
// end record only); `bytes` must be one metafile_text reads.
[[nodiscard]] std::string blank_metafile(std::string_view bytes);

}  // namespace orvek::documents::docx
