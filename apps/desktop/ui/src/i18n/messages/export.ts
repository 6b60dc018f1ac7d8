import { defineMessages } from "../define";

// Masked export view.
export default defineMessages({
  "export.rebuildDemaskHint": [
    "Rebuilt Word export cannot be structurally demasked later. Prefer inplace export from an authorized original .docx when you need round-trip restore.",
    "لا يمكن استعادة بنية ملف Word المُعاد بناؤه لاحقًا. فضّل التصدير داخل ملف ‎.docx‎ الأصلي المعتمد عندما تحتاج إلى استعادة كاملة.",
  ],
  "export.title": ["Export safe document", "تصدير مستند آمن"],
  "export.summary": ["Review summary", "ملخص المراجعة"],
  "export.formats": ["Export format", "صيغة التصدير"],
  "export.formatLabel": ["Format", "الصيغة"],
  "export.exportAction": ["Export", "تصدير"],
  "export.previewMasked": ["Preview masked text", "معاينة النص المخفي"],
  "export.disabledNoAccepted": ["No accepted entities to export", "لا توجد كيانات مقبولة للتصدير"],
  "export.disabledExporting": ["Export in progress", "التصدير جارٍ"],
  "export.requireAccepted": [
    "Export is available after at least one entity is accepted in Review.",
    "يتاح التصدير بعد قبول كيان واحد على الأقل في المراجعة.",
  ],
  "export.formatHelp": [
    "All formats (TXT, JSON, PDF, DOCX) are available once entities are accepted. PDF and DOCX use the original file when available; otherwise they rebuild from text.",
    "كل الصيغ (TXT وJSON وPDF وDOCX) متاحة بعد قبول الكيانات. تستخدم PDF وDOCX الملف الأصلي عند توفره، وإلا فتُبنى من النص.",
  ],
  "export.includesHeading": ["What will be exported", "ما الذي سيُصدَّر"],
  "export.includeAccepted": ["{count} accepted entities will be masked in the export", "سيُخفى {count} كيانًا مقبولًا في التصدير"],
  "export.notInDocument": [
    "{count} accepted text(s) occur nowhere in the document and cannot be masked: {texts}",
    "{count} من النصوص المقبولة لا يرد في المستند فلا يمكن إخفاؤه: {texts}",
  ],
  "export.excludePending": [
    "{count} pending entities will be excluded (left unmasked)",
    "سيُستبعد {count} كيانًا معلّقًا (يبقى دون إخفاء)",
  ],
  "export.excludeRejected": [
    "{count} rejected entities will be excluded (left unmasked)",
    "سيُستبعد {count} كيانًا مرفوضًا (يبقى دون إخفاء)",
  ],
  "export.modeText": [
    "TXT/JSON export writes masked plain text (or JSON metadata).",
    "يكتب تصدير TXT/JSON نصًا مخفيًا (أو بيانات JSON).",
  ],
  "export.modeInplace": ["PDF/DOCX will mask in place using the original source file.", "سيُخفى PDF/DOCX داخل الملف الأصلي نفسه."],
  "export.modeRebuild": [
    "PDF/DOCX will rebuild from extracted text (original source file not available).",
    "سيُعاد بناء PDF/DOCX من النص المستخرج (الملف الأصلي غير متاح).",
  ],
  "export.pendingHint": ["Accept pending entities in Review to include them.", "اقبل الكيانات المعلّقة في المراجعة لتضمينها."],
  "export.pendingWarning": [
    "Pending detections remain. Only accepted entities will be masked; pending and rejected stays will not be included unless you accept them first.",
    "ما زالت هناك اكتشافات معلّقة. ستُخفى الكيانات المقبولة فقط؛ ولن تُضمَّن المعلّقة والمرفوضة ما لم تقبلها أولًا.",
  ],
  "export.confirmTitle": ["Confirm export", "تأكيد التصدير"],
  "export.blockedSecret": [
    "Export blocked: secrets remain unmasked. Mask them in Review, then try again.",
    "تم إيقاف التصدير: ما زالت أسرار غير مخفية. أخفِها في المراجعة ثم أعد المحاولة.",
  ],
  "export.blockedSecretCategories": [
    "Export blocked: secrets remain unmasked ({categories}).",
    "تم إيقاف التصدير: ما زالت أسرار غير مخفية ({categories}).",
  ],
  "export.blockedHighRisk": [
    "Export blocked: high-risk data remains unmasked ({categories}). Mask them in Review, then try again.",
    "تم إيقاف التصدير: ما زالت بيانات عالية الخطورة غير مخفية ({categories}). أخفِها في المراجعة ثم أعد المحاولة.",
  ],
  "export.handoffToggle": ["Send masked text to chat AI", "إرسال النص المخفي إلى مساعد محادثة"],
});
