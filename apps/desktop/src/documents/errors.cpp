// Document error codes and their user-safe messages.
// Tested by tests/documents/records_test.cpp.
#include "documents/errors.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace orvek::documents {

// Turns each error kind into a fixed code word and builds errors whose stored fields fit their
// kind. `make` is the general entry and hands four kinds on to their own factories, which decide
// what is kept. Two renderings then read those fields: `safe_message` for the user, which
// withholds system errors and context chains, and `log_text`, which includes them. The payload
// takes only the code and the safe message, so log details do not reach the interface through it.
std::string_view code(DocumentErrorKind kind) noexcept {
  switch (kind) {
    case DocumentErrorKind::UnsupportedFormat:
      return "UNSUPPORTED_FORMAT";
    case DocumentErrorKind::InvalidDocument:
      return "INVALID_DOCUMENT";
    case DocumentErrorKind::PasswordRequired:
      return "PASSWORD_REQUIRED";
    case DocumentErrorKind::NoTextFound:
      return "NO_TEXT_FOUND";
    case DocumentErrorKind::FileTooLarge:
      return "FILE_TOO_LARGE";
    case DocumentErrorKind::FileNotFound:
      return "FILE_NOT_FOUND";
    case DocumentErrorKind::PermissionDenied:
      return "PERMISSION_DENIED";
    case DocumentErrorKind::Cancelled:
      return "CANCELLED";
    case DocumentErrorKind::OcrDisabled:
      return "OCR_DISABLED";
    case DocumentErrorKind::OcrEngineNotFound:
      return "OCR_ENGINE_NOT_FOUND";
    case DocumentErrorKind::InvalidImage:
      return "INVALID_IMAGE";
    case DocumentErrorKind::OcrFailed:
      return "OCR_FAILED";
    case DocumentErrorKind::IoError:
      return "IO_ERROR";
    case DocumentErrorKind::InternalError:
      return "INTERNAL_ERROR";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new kind lacks a case.
  return "INTERNAL_ERROR";
}

DocumentError DocumentError::make(DocumentErrorKind kind, std::string text) {
  // These four kinds are taken out before the general path, which would otherwise store `text`
  // where `safe_message` or `log_text` does not look for it.
  if (kind == DocumentErrorKind::PasswordRequired) return password_required();
  if (kind == DocumentErrorKind::Cancelled) return cancelled();
  // The text is dropped here and a generic I/O error stands in; callers holding the real system
  // error use `io`.
  if (kind == DocumentErrorKind::IoError) return io(std::make_error_code(std::errc::io_error));
  // The text becomes the single context entry, so it shows in logs but not to the user.
  if (kind == DocumentErrorKind::InternalError) return internal({std::move(text)});
  DocumentError e;
  e.kind_ = kind;
  e.text_ = std::move(text);
  return e;
}

DocumentError DocumentError::password_required() {
  DocumentError e;
  e.kind_ = DocumentErrorKind::PasswordRequired;
  e.text_ = std::string(kPasswordRequiredText);
  return e;
}

// The text stays empty; `safe_message` supplies the wording from the kind.
DocumentError DocumentError::cancelled() {
  DocumentError e;
  e.kind_ = DocumentErrorKind::Cancelled;
  return e;
}

DocumentError DocumentError::io(std::error_code error) {
  DocumentError e;
  e.kind_ = DocumentErrorKind::IoError;
  e.io_ = error;
  return e;
}

DocumentError DocumentError::internal(std::vector<std::string> context) {
  DocumentError e;
  e.kind_ = DocumentErrorKind::InternalError;
  e.context_ = std::move(context);
  return e;
}

std::string DocumentError::safe_message() const {
  switch (kind_) {
    case DocumentErrorKind::Cancelled:
      return "Extraction cancelled";
    case DocumentErrorKind::IoError:
      return "Could not read the file";
    case DocumentErrorKind::InternalError:
      return "An internal error occurred";
    // Every other kind shows its carried text unchanged, so whatever is passed to `make` for them
    // must be fit for the user.
    default:
      return text_;
  }
}

std::string DocumentError::log_text() const {
  switch (kind_) {
    case DocumentErrorKind::IoError:
      return fmt::format("IO_ERROR: {}", io_.message());
    case DocumentErrorKind::InternalError:
      // A context of "import" and "parse" logs as "INTERNAL_ERROR: import: parse", outermost
      // first.
      return fmt::format("INTERNAL_ERROR: {}", fmt::join(context_, ": "));
    default:
      return fmt::format("{}: {}", code(), safe_message());
  }
}

DocumentErrorPayload DocumentErrorPayload::from(const DocumentError& e) {
  return {std::string(e.code()), e.safe_message()};
}

nlohmann::ordered_json DocumentErrorPayload::to_json() const {
  // The ordered type keeps insertion order, so "error" is written before "message".
  nlohmann::ordered_json j;
  j["error"] = error;
  j["message"] = message;
  return j;
}

}  // namespace orvek::documents
