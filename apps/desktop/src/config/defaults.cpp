// Default providers, the span-model id normaliser and worker routing.
// Tested by tests/config/schema_test.cpp.
#include <array>

#include <orvek/protocol/actions.h>
#include <orvek/text/text.h>
#include "config/app_config.h"
#include "text_util.h"

namespace orvek::config {

std::string default_language() { return "ar"; }

std::vector<std::string> default_allowed_extensions() {
  return {"pdf", "docx", "txt", "png", "jpg", "jpeg", "tiff", "tif", "bmp"};
}

std::string default_regex_rules_dir() { return "./config/regex"; }
std::string default_appearance_theme() { return "system"; }
std::string default_telemetry_consent() { return "unset"; }
std::string default_ocr_engine() { return "rapidocr"; }
std::vector<std::string> default_ocr_languages() { return {"ar", "en"}; }
std::string default_slm_mode() { return "completion"; }
std::string default_slm_model() { return "Qwen/Qwen2.5-3B-Instruct"; }
std::string default_gliner_device() { return "auto"; }

// Kept byte for byte (no normalisation: marks such as kasratan and shadda
// are part of the labels).
std::vector<std::string> default_ar_labels() {
  return {
      "شخص",            // 1 person
      "مدعي",           // 2 plaintiff
      "مدعى عليه",      // 3 defendant
      "قاضٍ",            // 4 judge
      "محامٍ",           // 5 lawyer
      "طبيب",           // 6 physician
      "رقم هاتف",       // 7 phone number
      "بريد إلكتروني",  // 8 e-mail address
      "هوية وطنية",     // 9 national identity
      "رقم إقامة",      // 10 residence permit number
      "رقم جواز سفر",   // 11 passport number
      "رقم قضية",       // 12 case number
      "رقم حكم",        // 13 judgment number
      "رقم قرار",       // 14 decision number
      "رقم وكالة",      // 15 power-of-attorney number
      "رقم صك",         // 16 deed number
      "رقم معاملة",     // 17 transaction number
      "رقم ملف",        // 18 file number
      "رقم وظيفي",      // 19 employee number
      "رقم طبي",        // 20 medical record number
      "بطاقة دفع",      // 21 payment card
      "تأمين صحي",      // 22 health insurance
      "كلمة مرور",      // 23 password
      "رمز تحقق",       // 24 verification code
      "مفتاح API",      // 25 API key
      "سر",             // 26 secret
      "منظمة",          // 27 organisation
      "شركة",           // 28 company
      "مؤسسة",          // 29 institution
      "جهة حكومية",     // 30 government body
      "محكمة",          // 31 court
      "وزارة",          // 32 ministry
      "هيئة",           // 33 authority
      "لجنة",           // 34 committee
      "قسم",            // 35 department
      "حساب بنكي",      // 36 bank account
      "آيبان",          // 37 IBAN
      "لوحة مركبة",     // 38 vehicle plate
      "عنوان",          // 39 address
      "عنوان وطني",     // 40 national address
      "عنوان IP",       // 41 IP address
      "معرّف جهاز",      // 42 device identifier
      "مدينة",          // 43 city
      "منطقة",          // 44 region
      "دولة",           // 45 country
      "سجل تجاري",      // 46 commercial registration
      "رقم ضريبي",      // 47 tax number
      "رقم ترخيص",      // 48 licence number
  };
}

namespace {
// Public multilingual span-model ids that older configurations name; they
// are replaced with our own model.
constexpr std::array<std::string_view, 3> kLegacyGlinerModels = {
    "urchade/gliner_multi-v2.1",
    "urchade/gliner_multi-v2.1-onnx",
    "onnx-community/gliner_multi-v2.1-onnx",
};
}  // namespace

std::string coerce_gliner_model(std::string_view text) {
  const std::string_view trimmed = orvek::text::trim(text);
  if (trimmed.empty()) return std::string(kDefaultGlinerModel);
  for (auto legacy : kLegacyGlinerModels) {
    if (trimmed == legacy) return std::string(kDefaultGlinerModel);
  }
  return std::string(trimmed);
}

std::string_view to_string(SidecarBackend backend) { return backend == SidecarBackend::Native ? "native" : "python"; }

bool ZorvinConfig::profile_b() const noexcept {
  const SidecarBackend all[] = {chunking, fusion, masking, gliner, models, ocr, slm};
  for (SidecarBackend b : all)
    if (b != SidecarBackend::Native) return false;
  return enabled;
}

SidecarBackend ZorvinConfig::backend_for_action(std::string_view action) const noexcept {
  if (!enabled) return SidecarBackend::Python;
  // The names both programs share; only those listed for routing count, and
  // every other name goes to the Python engine.
  const auto* info = orvek::protocol::find_action(action);
  if (info == nullptr || !info->routed) return SidecarBackend::Python;
  using orvek::protocol::Capability;
  switch (info->capability) {
    case Capability::Core:
      return SidecarBackend::Native;
    case Capability::Chunking:
      return chunking;
    case Capability::Fusion:
      return fusion;
    case Capability::Masking:
      return masking;
    case Capability::Gliner:
      return gliner;
    case Capability::Models:
      return models;
    case Capability::Ocr:
      return ocr;
    case Capability::Slm:
      return slm;
    case Capability::Deferred:
      break;
  }
  return SidecarBackend::Python;
}

}  // namespace orvek::config
