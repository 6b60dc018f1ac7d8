// The poppler side of the PDF page layer, and the PNG writer.
// Tested by tests/documents/pdf_test.cpp.
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <PDFDoc.h>
#include <Stream.h>
#include <png.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include "documents/pdf.h"
#include "pdf/glyphs.h"
#include "pdf_pages.h"

namespace orvek::documents::pdf {
namespace {

// Poppler prints its parser complaints to standard error unless told not to.
void quiet_poppler() {
  static std::once_flag once;
  // The handler is global to the process, so it is installed once, before the first document is
  // parsed.
  std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

// Two parses share one buffer: poppler's C++ document gives the page count, encryption flag and
// rendering, while the core document gives the text. The const page_text may create the core
// document, which is one reason a layer must stay on one thread at a time.
class PopplerLayer final : public PageLayer {
 public:
  PopplerLayer(std::unique_ptr<poppler::document> doc, std::shared_ptr<const std::string> bytes)
      : bytes_(std::move(bytes)), doc_(std::move(doc)) {}

  std::uint32_t page_count() const override {
    const int n = doc_->pages();
    return n > 0 ? static_cast<std::uint32_t>(n) : 0;
  }

  bool encrypted() const override { return doc_->is_encrypted(); }

  // The text is laid out from the page's glyphs ("pdf/glyphs.h"); poppler's
  // core reads them from a second parse of the same bytes, made on first use.
  std::expected<std::string, std::string> page_text(std::uint32_t index) const override {
    // page_glyphs answers a bad index with an empty list, which would pass for a blank page
    // without this check.
    if (index >= page_count()) return std::unexpected(std::string("no such page"));
    try {
      PDFDoc* core = core_doc();
      if (core == nullptr) return std::unexpected(std::string("cannot parse PDF"));
      PageBox box;
      // The device draws at 72 dpi, so glyph positions and the box are both in points.
      std::vector<Glyph> glyphs = page_glyphs(*core, static_cast<int>(index), &box);
      return lay_out_glyphs(std::move(glyphs), box);
    } catch (const std::exception& e) {  // poppler's core and ICU report failures as values; memory may still run out
      return std::unexpected(std::string("cannot read the page text: ") + e.what());
    }
  }

  std::expected<RgbImage, std::string> render_rgb(std::uint32_t index, double scale) const override {
    std::unique_ptr<poppler::page> page(doc_->create_page(static_cast<int>(index)));
    if (!page) {
      // A page the count promises that the page tree does not lead to (a
      // tree whose kids name themselves, say).
      return std::unexpected(index < page_count()
                                 ? fmt::format("page {} cannot be read: the document's page tree is damaged", index + 1)
                                 : std::string("no such page"));
    }
    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_image_format(poppler::image::format_bgr24);
    renderer.set_paper_color(0xFFFFFFFF);
    // A point is 1/72 inch, so 72 * scale is the resolution: scale 1.5 gives 108 dpi.
    const poppler::image img = renderer.render_page(page.get(), 72.0 * scale, 72.0 * scale);
    if (!img.is_valid() || img.width() <= 0 || img.height() <= 0) {
      return std::unexpected(std::string("renderer returned no image"));
    }
    RgbImage out;
    out.width = static_cast<std::uint32_t>(img.width());
    out.height = static_cast<std::uint32_t>(img.height());
    // Widened before multiplying: 40000 by 40000 pixels need 4.8 billion bytes, more than 32 bits
    // can hold.
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    const auto* src = reinterpret_cast<const std::uint8_t*>(img.const_data());
    // Source rows may carry padding, while the output is packed. At width 5 an output row takes
    // exactly 15 bytes, so the source must advance by its own stride.
    const std::size_t stride = static_cast<std::size_t>(img.bytes_per_row());
    for (std::uint32_t y = 0; y < out.height; ++y) {
      const std::uint8_t* row = src + y * stride;
      std::uint8_t* dst = out.pixels.data() + static_cast<std::size_t>(y) * out.width * 3;
      for (std::uint32_t x = 0; x < out.width; ++x) {
        // Poppler delivers blue, green, red; swapping the outer bytes turns 10, 20, 30 into 30,
        // 20, 10.
        dst[3 * x] = row[3 * x + 2];
        dst[3 * x + 1] = row[3 * x + 1];
        dst[3 * x + 2] = row[3 * x];
      }
    }
    return out;
  }

 private:
  PDFDoc* core_doc() const {
    // A failed parse is kept too, so later calls return null without parsing again.
    if (!core_) {
      // The stream does not own the bytes: the layer keeps them.
      auto* stream = new MemStream(bytes_->data(), 0, static_cast<Goffset>(bytes_->size()), Object(objNull));
      // PDFDoc takes ownership of the stream and deletes it.
      core_ = std::make_unique<PDFDoc>(stream);
    }
    return core_->isOk() ? core_.get() : nullptr;
  }

  std::shared_ptr<const std::string> bytes_;  // what both parses read; declared first, freed last
  std::unique_ptr<poppler::document> doc_;    // keeps poppler's global parameters alive for core_
  // Null until page_text first needs it. Declared last, so it is destroyed first, while doc_ and
  // bytes_ still exist.
  mutable std::unique_ptr<PDFDoc> core_;
};

}  // namespace

std::expected<std::unique_ptr<PageLayer>, OpenError> PageLayer::open_bytes(std::shared_ptr<const std::string> bytes) {
  quiet_poppler();
  if (!bytes) return std::unexpected(OpenError{false, "cannot parse PDF"});
  // Poppler takes the length as an int, so this check must come before the cast below.
  if (bytes->size() > static_cast<std::size_t>(INT32_MAX)) return std::unexpected(OpenError{false, "PDF too large"});
  // Poppler keeps pointing into the buffer, which the layer keeps alive.
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes->data(), static_cast<int>(bytes->size())));
  if (!doc) return std::unexpected(OpenError{false, "cannot parse PDF"});
  // Locked means the empty password did not open it. An encrypted file that opens without one
  // passes here and still reports encrypted().
  if (doc->is_locked()) return std::unexpected(OpenError{true, "password required to open encrypted PDF"});
  // Moving the shared pointer does not move the string, so the address poppler holds stays valid.
  return std::unique_ptr<PageLayer>(new PopplerLayer(std::move(doc), std::move(bytes)));
}

std::expected<std::unique_ptr<PageLayer>, OpenError> PageLayer::open_bytes(std::string bytes) {
  return open_bytes(std::make_shared<const std::string>(std::move(bytes)));
}

std::expected<std::unique_ptr<PageLayer>, OpenError> PageLayer::open_file(const std::filesystem::path& path) {
  auto file = PdfFile::read(path);
  if (!file) return std::unexpected(OpenError{false, file.error().safe_message()});
  return open_bytes(file->shared_bytes());
}

std::expected<void, std::string> write_png(const std::filesystem::path& path, const RgbImage& image) {
  // The row loop below trusts this size, so a mismatch would read past the buffer.
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
    return std::unexpected(std::string("empty image"));
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  // On success the stream owns the descriptor and fclose closes it; on failure the descriptor must
  // be closed by hand.
  FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    ::close(fd);
    return std::unexpected(std::string("cannot open PNG stream"));
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr) {
    // Accepts null for either pointer, so one call covers both failures.
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return std::unexpected(std::string("cannot start PNG writer"));
  }
  // With no error callbacks set, libpng reports an error by jumping back here, and setjmp then
  // returns non-zero. The jump skips destructors, so create no C++ objects that need one between
  // here and png_write_end, and do not reassign png, info or file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return std::unexpected(std::string("PNG write failed"));
  }
  png_init_io(png, file);
  // Level 1 favours speed over file size; the pixels are the same at any level.
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    png_write_row(png, image.pixels.data() + static_cast<std::size_t>(y) * image.width * 3);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // fclose flushes what is still buffered, so a full disk may show up only here.
  if (std::fclose(file) != 0) return std::unexpected(std::string("PNG close failed"));
  return {};
}

}  // namespace orvek::documents::pdf
