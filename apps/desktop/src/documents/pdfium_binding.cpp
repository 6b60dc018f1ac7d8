// PDFium bound at run time through our own declarations of the functions
// used: load a document, count pages, read a page's text, render a page
// into a bitmap. Tested (failure paths) by tests/documents/pdf_ocr_test.cpp.
#include "pdfium_binding.h"

#include <dlfcn.h>

#include <cstdint>

#include <mutex>

#include <fmt/format.h>

#include <orvek/text/text.h>

namespace orvek::documents::pdf_ocr::detail {
namespace {

using Handle = void*;

// Loads the PDFium shared library while the program runs and serves documents from it as a page
// layer. bind_library fills a table of function pointers by symbol name and, once every slot is
// filled, hands it to a PdfiumLibrary, which initialises PDFium. open_with then loads a document
// from memory and wraps it in a PdfiumLayer, which holds a share of both the library and the
// bytes. Calls on a document go through the library's single mutex, so documents opened over one
// library take turns. Pages and bitmaps live only within one call and are released before it
// returns.
struct Api {
  void (*init_library)() = nullptr;
  Handle (*load_mem_document)(const void* data, int size, const char* password) = nullptr;
  unsigned long (*get_last_error)() = nullptr;
  void (*close_document)(Handle) = nullptr;
  int (*get_page_count)(Handle) = nullptr;
  Handle (*load_page)(Handle, int) = nullptr;
  void (*close_page)(Handle) = nullptr;
  float (*page_width)(Handle) = nullptr;
  float (*page_height)(Handle) = nullptr;
  Handle (*text_load_page)(Handle) = nullptr;
  void (*text_close_page)(Handle) = nullptr;
  int (*text_count_chars)(Handle) = nullptr;
  int (*text_get_text)(Handle, int, int, unsigned short*) = nullptr;
  Handle (*bitmap_create)(int, int, int) = nullptr;
  int (*bitmap_fill_rect)(Handle, int, int, int, int, unsigned long) = nullptr;
  void (*render_page_bitmap)(Handle, Handle, int, int, int, int, int, int) = nullptr;
  void* (*bitmap_buffer)(Handle) = nullptr;
  int (*bitmap_stride)(Handle) = nullptr;
  void (*bitmap_destroy)(Handle) = nullptr;
};

// The codes are those of get_last_error. open_with passes a null password, so a document that
// needs one fails with code 4. Other codes keep their number in the text: 7 gives "unknown error
// 7".
std::string last_error_text(unsigned long code) {
  switch (code) {
    case 2:
      return "file not found or could not be opened";
    case 3:
      return "file not in PDF format or corrupted";
    case 4:
      return "password required or incorrect password";
    case 5:
      return "unsupported security scheme (encrypted)";
    case 6:
      return "page not found or content error";
    default:
      return fmt::format("unknown error {}", code);
  }
}

}  // namespace

class PdfiumLibrary {
 public:
  // Runs PDFium's initialisation at once, so the table must be completely bound before an object
  // is built.
  PdfiumLibrary(void* handle, Api api) : handle_(handle), api_(api) { api_.init_library(); }
  // The library stays loaded for the life of the process: PDFium keeps
  // global state that outlives documents.
  const Api& api() const { return api_; }
  // api() takes no lock itself, so callers hold this mutex for a whole sequence of calls, from
  // loading a page to closing it. It is not recursive: a method that holds it must not call
  // another that locks.
  std::mutex& lock() { return lock_; }  // PDFium is not thread-safe

 private:
  void* handle_;
  Api api_;
  std::mutex lock_;
};

namespace {

class PdfiumLayer final : public pdf::PageLayer {
 public:
  PdfiumLayer(std::shared_ptr<PdfiumLibrary> lib, Handle doc, std::shared_ptr<const std::string> bytes)
      : lib_(std::move(lib)), bytes_(std::move(bytes)), doc_(doc) {}
  // The body runs before the members are destroyed, so the library and the bytes still exist while
  // PDFium closes the document. The last owner must not drop the layer while holding the library's
  // lock, or this would deadlock.
  ~PdfiumLayer() override {
    std::lock_guard guard(lib_->lock());
    lib_->api().close_document(doc_);
  }

  std::uint32_t page_count() const override {
    std::lock_guard guard(lib_->lock());
    const int n = lib_->api().get_page_count(doc_);
    return n > 0 ? static_cast<std::uint32_t>(n) : 0;
  }

  bool encrypted() const override { return false; }  // encryption is tested on the bytes first

  std::expected<std::string, std::string> page_text(std::uint32_t index) const override {
    std::lock_guard guard(lib_->lock());
    const Api& a = lib_->api();
    // The index counts from zero; one past the last page yields a null handle and the error below.
    Handle page = a.load_page(doc_, static_cast<int>(index));
    if (page == nullptr) return std::unexpected(std::string("no such page"));
    Handle text = a.text_load_page(page);
    std::string out;
    if (text != nullptr) {
      const int count = a.text_count_chars(text);
      // A page without characters is no error: the result is an empty string. Only a text page
      // that fails to load is reported as unreadable.
      if (count > 0) {
        // One unit more than the count leaves room for the terminating zero that PDFium writes and
        // includes in its return value. The loop therefore stops at i + 1 < written.
        std::vector<unsigned short> buf(static_cast<std::size_t>(count) + 1);
        const int written = a.text_get_text(text, 0, count, buf.data());
        for (int i = 0; i + 1 < written; ++i) {
          char32_t c = buf[static_cast<std::size_t>(i)];
          // PDFium delivers UTF-16, so characters above U+FFFF arrive as two units; i + 2 <
          // written keeps the terminator from being read as the second. For D83D DE00 the sum is
          // 0x10000 + 0xF400 + 0x200 = U+1F600.
          if (c >= 0xD800 && c <= 0xDBFF && i + 2 < written) {
            const char32_t low = buf[static_cast<std::size_t>(i) + 1];
            if (low >= 0xDC00 && low <= 0xDFFF) {
              c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
              ++i;
            }
          }
          // A surrogate still here had no partner and cannot be encoded in UTF-8, so the
          // replacement character takes its place.
          if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
          orvek::text::append(out, c);
        }
      }
      a.text_close_page(text);
    }
    a.close_page(page);
    // Tested only after the page is closed, so that this failure does not leak the page handle.
    if (text == nullptr) return std::unexpected(std::string("text layer unreadable"));
    return out;
  }

  std::expected<pdf::RgbImage, std::string> render_rgb(std::uint32_t index, double scale) const override {
    std::lock_guard guard(lib_->lock());
    const Api& a = lib_->api();
    Handle page = a.load_page(doc_, static_cast<int>(index));
    if (page == nullptr) return std::unexpected(std::string("no such page"));
    // Page sizes are in points, 1/72 inch, so scale is pixels per point: 612 x 792 at scale 2
    // gives 1224 x 1584. Fractions are cut off.
    const int w = static_cast<int>(a.page_width(page) * scale);
    const int h = static_cast<int>(a.page_height(page) * scale);
    // The product is taken in 64 bits because 50000 x 50000 would already overflow an int. The cap
    // of 400 million pixels bounds the RGB copy to 1.2 GB.
    if (w <= 0 || h <= 0 || static_cast<long long>(w) * h > 400'000'000LL) {
      a.close_page(page);
      return std::unexpected(std::string("page size out of range"));
    }
    Handle bitmap = a.bitmap_create(w, h, 0);
    if (bitmap == nullptr) {
      a.close_page(page);
      return std::unexpected(std::string("bitmap allocation failed"));
    }
    // Opaque white goes in first because rendering paints only what the page contains; the rest
    // would show whatever the bitmap held.
    a.bitmap_fill_rect(bitmap, 0, 0, w, h, 0xFFFFFFFF);
    a.render_page_bitmap(bitmap, page, 0, 0, w, h, 0, 0x01 /* annotations */);
    pdf::RgbImage img;
    img.width = static_cast<std::uint32_t>(w);
    img.height = static_cast<std::uint32_t>(h);
    img.pixels.resize(static_cast<std::size_t>(w) * h * 3);
    const auto* src = static_cast<const std::uint8_t*>(a.bitmap_buffer(bitmap));
    const int stride = a.bitmap_stride(bitmap);
    for (int y = 0; src != nullptr && y < h; ++y) {
      // Source rows are stepped by the stride, which may include padding, while the destination
      // rows are packed at exactly 3 * w bytes.
      const std::uint8_t* row = src + static_cast<std::size_t>(y) * stride;
      std::uint8_t* dst = img.pixels.data() + static_cast<std::size_t>(y) * w * 3;
      for (int x = 0; x < w; ++x) {  // BGRx
        dst[3 * x] = row[4 * x + 2];
        dst[3 * x + 1] = row[4 * x + 1];
        dst[3 * x + 2] = row[4 * x];
      }
    }
    a.bitmap_destroy(bitmap);
    a.close_page(page);
    if (src == nullptr) return std::unexpected(std::string("bitmap has no buffer"));
    return img;
  }

 private:
  std::shared_ptr<PdfiumLibrary> lib_;
  std::shared_ptr<const std::string> bytes_;  // PDFium reads them until the document is closed
  Handle doc_;
};

// F is deduced from the slot, so the address is cast to the signature declared in Api. dlsym knows
// names only: a declaration that differs from the library's function would still bind. Just the
// first missing name is kept, for the error text.
template <typename F>
bool bind_symbol(void* handle, const char* name, F& slot, std::string& missing) {
  void* sym = ::dlsym(handle, name);
  if (sym == nullptr) {
    if (missing.empty()) missing = name;
    return false;
  }
  slot = reinterpret_cast<F>(sym);
  return true;
}

}  // namespace

std::expected<std::shared_ptr<PdfiumLibrary>, std::string> bind_library(const std::filesystem::path& file) {
  // RTLD_LOCAL keeps the library's symbols from resolving references in other libraries loaded
  // later.
  void* handle = ::dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* err = ::dlerror();
    return std::unexpected(fmt::format("cannot load {}: {}", file.filename().string(), err ? err : "unknown error"));
  }
  Api api;
  std::string missing;
  bind_symbol(handle, "FPDF_InitLibrary", api.init_library, missing);
  bind_symbol(handle, "FPDF_LoadMemDocument", api.load_mem_document, missing);
  bind_symbol(handle, "FPDF_GetLastError", api.get_last_error, missing);
  bind_symbol(handle, "FPDF_CloseDocument", api.close_document, missing);
  bind_symbol(handle, "FPDF_GetPageCount", api.get_page_count, missing);
  bind_symbol(handle, "FPDF_LoadPage", api.load_page, missing);
  bind_symbol(handle, "FPDF_ClosePage", api.close_page, missing);
  bind_symbol(handle, "FPDF_GetPageWidthF", api.page_width, missing);
  bind_symbol(handle, "FPDF_GetPageHeightF", api.page_height, missing);
  bind_symbol(handle, "FPDFText_LoadPage", api.text_load_page, missing);
  bind_symbol(handle, "FPDFText_ClosePage", api.text_close_page, missing);
  bind_symbol(handle, "FPDFText_CountChars", api.text_count_chars, missing);
  bind_symbol(handle, "FPDFText_GetText", api.text_get_text, missing);
  bind_symbol(handle, "FPDFBitmap_Create", api.bitmap_create, missing);
  bind_symbol(handle, "FPDFBitmap_FillRect", api.bitmap_fill_rect, missing);
  bind_symbol(handle, "FPDF_RenderPageBitmap", api.render_page_bitmap, missing);
  bind_symbol(handle, "FPDFBitmap_GetBuffer", api.bitmap_buffer, missing);
  bind_symbol(handle, "FPDFBitmap_GetStride", api.bitmap_stride, missing);
  bind_symbol(handle, "FPDFBitmap_Destroy", api.bitmap_destroy, missing);
  // The results of the single binds are ignored; this one test covers them all. Nothing in the
  // library has been called through the table yet, so it can be unloaded again.
  if (!missing.empty()) {
    ::dlclose(handle);
    return std::unexpected(fmt::format("{} lacks the PDFium function {}", file.filename().string(), missing));
  }
  return std::make_shared<PdfiumLibrary>(handle, api);
}

std::expected<std::unique_ptr<pdf::PageLayer>, std::string> open_with(const std::shared_ptr<PdfiumLibrary>& library,
                                                                      std::shared_ptr<const std::string> pdf) {
  // PDFium takes the size as an int, so anything above INT32_MAX is refused before the cast.
  if (!pdf || pdf->size() > static_cast<std::size_t>(INT32_MAX)) return std::unexpected(std::string("PDF too large"));
  std::unique_lock guard(library->lock());
  Handle doc = library->api().load_mem_document(pdf->data(), static_cast<int>(pdf->size()), nullptr);
  // The error code is global to PDFium, so it is read under the same lock as the failed load,
  // before another thread's call can replace it.
  if (doc == nullptr) return std::unexpected(last_error_text(library->api().get_last_error()));
  guard.unlock();
  // Moving the shared pointer leaves the string where it is, so the address PDFium was given stays
  // valid for the layer's life.
  return std::unique_ptr<pdf::PageLayer>(new PdfiumLayer(library, doc, std::move(pdf)));
}

}  // namespace orvek::documents::pdf_ocr::detail
