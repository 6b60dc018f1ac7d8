// The error of every document extraction step, and the payload that carries
// it to the web interface. Tested by tests/documents/records_test.cpp.
//
//   DocumentError e = DocumentError::make(DocumentErrorKind::NoTextFound, "TXT file contained no text");
//   DocumentErrorPayload p = DocumentErrorPayload::from(e);
//   // p.error == "NO_TEXT_FOUND", p.message == "TXT file contained no text"
//
// The texts of IoError (the system error) and InternalError (the context
// chain) are for logs only: `safe_message` never shows them.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvek::documents {

// In their fixed order; `code(kind)` gives the word the interface sees.
enum class DocumentErrorKind {
  UnsupportedFormat,  // "UNSUPPORTED_FORMAT"
  InvalidDocument,    // "INVALID_DOCUMENT"
  PasswordRequired,   // "PASSWORD_REQUIRED" (text is always kPasswordRequiredText)
  NoTextFound,        // "NO_TEXT_FOUND"
  FileTooLarge,       // "FILE_TOO_LARGE"
  FileNotFound,       // "FILE_NOT_FOUND"
  PermissionDenied,   // "PERMISSION_DENIED"
  Cancelled,          // "CANCELLED" (carries nothing)
  OcrDisabled,        // "OCR_DISABLED"
  OcrEngineNotFound,  // "OCR_ENGINE_NOT_FOUND"
  InvalidImage,       // "INVALID_IMAGE"
  OcrFailed,          // "OCR_FAILED"
  IoError,            // "IO_ERROR" (carries the system error)
  InternalError,      // "INTERNAL_ERROR" (carries a chain of context messages)
};

inline constexpr std::string_view kPasswordRequiredText =
    "This PDF is password-protected. Remove the password outside ORVEK, then re-import.";

[[nodiscard]] std::string_view code(DocumentErrorKind kind) noexcept;

class DocumentError {
 public:
  // Any kind but IoError / InternalError with its text; PasswordRequired
  // ignores `text` and stores the fixed sentence, Cancelled stores nothing.
  [[nodiscard]] static DocumentError make(DocumentErrorKind kind, std::string text = {});
  [[nodiscard]] static DocumentError password_required();
  [[nodiscard]] static DocumentError cancelled();
  [[nodiscard]] static DocumentError io(std::error_code error);
  // Outermost context first.
  [[nodiscard]] static DocumentError internal(std::vector<std::string> context);

  [[nodiscard]] DocumentErrorKind kind() const noexcept { return kind_; }
  [[nodiscard]] std::string_view code() const noexcept { return documents::code(kind_); }
  // The carried text (empty for Cancelled, IoError, InternalError).
  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  [[nodiscard]] std::error_code io_error() const noexcept { return io_; }
  [[nodiscard]] const std::vector<std::string>& context() const noexcept { return context_; }
  // The message shown to the user: the carried text, "Extraction cancelled",
  // "Could not read the file" or "An internal error occurred".
  [[nodiscard]] std::string safe_message() const;
  // For logs: code, carried text, system error or context chain.
  [[nodiscard]] std::string log_text() const;

 private:
  DocumentErrorKind kind_ = DocumentErrorKind::InternalError;
  std::string text_;
  std::error_code io_;
  std::vector<std::string> context_;
};

// {"error": code, "message": safe message}
struct DocumentErrorPayload {
  std::string error;
  std::string message;

  [[nodiscard]] static DocumentErrorPayload from(const DocumentError& e);
  [[nodiscard]] nlohmann::ordered_json to_json() const;
};

}  // namespace orvek::documents
