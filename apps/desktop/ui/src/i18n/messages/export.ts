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
  "export.skippedHeading": ["Not masked by the last run", "لم يُخفِها التشغيل الأخير"],
  "export.skippedLead": [
    "{count} accepted entities could not be placed in the document and stay as they are in the file:",
    "تعذّر وضع {count} من الكيانات المقبولة في المستند فتبقى كما هي في الملف:",
  ],
  "export.skippedEntity": ["«{text}» ({label}): {reason}", "«{text}» ({label}): {reason}"],
  "export.skippedTitle": ["Some entities will not be masked", "بعض الكيانات لن تُخفى"],
  "export.skippedConfirm": [
    "{count} accepted entities could not be placed in the document and will stay as they are in the file: {texts}. Write the file anyway?",
    "تعذّر وضع {count} من الكيانات المقبولة في المستند وستبقى كما هي في الملف: {texts}. هل تكتب الملف رغم ذلك؟",
  ],
  "export.writeAnyway": ["Write anyway", "اكتب الملف"],
  "export.skipReason.not_found": ["its text is on no page", "نصه غير موجود في أي صفحة"],
  "export.skipReason.overlapped": [
    "it overlaps another entity, which is masked in its place",
    "يتداخل مع كيان آخر يُخفى في مكانه",
  ],
  "export.skipReason.other": ["it could not be placed", "تعذّر وضعه"],
  "export.rebuildCause.visible_text_unmapped": [
    "Rebuilt from the text because some text the document shows could not be found in the Word file itself, so it could not be masked where it stands.",
    "أُعيد البناء من النص لأن نصًا يظهر في المستند تعذّر العثور عليه في ملف Word نفسه، فلم يمكن إخفاؤه في موضعه.",
  ],
  "export.rebuildCause.unreadable_part": [
    "Rebuilt from the text because a part of the Word file could not be read.",
    "أُعيد البناء من النص لأن جزءًا من ملف Word تعذّرت قراءته.",
  ],
  "export.rebuildCause.too_large": [
    "Rebuilt from the text because the Word file is too large to be masked in place.",
    "أُعيد البناء من النص لأن ملف Word أكبر من أن يُخفى داخله.",
  ],
  "export.rebuildCause.other": [
    "Rebuilt from the text because the Word file could not be masked in place.",
    "أُعيد البناء من النص لأن ملف Word تعذّر إخفاؤه داخله.",
  ],
  "export.rebuildPart": ["Part of the file concerned: {part}.", "جزء الملف المعني: \u2066{part}\u2069."],
  "export.droppedParts": [
    "The masked Word file leaves out what could not be masked in it: {texts}.",
    "يُسقط ملف Word المُخفى ما تعذّر إخفاؤه فيه: {texts}.",
  ],
  "export.droppedReason.embedded_object": ["an embedded object", "كائن مضمّن"],
  "export.droppedReason.thumbnail": ["the first-page preview", "معاينة الصفحة الأولى"],
  "export.droppedReason.unreadable_chunk": ["imported content in a form that cannot be read", "محتوى مُدرج بصيغة تتعذّر قراءتها"],
  "export.droppedReason.mail_merge_data": ["mail-merge data", "بيانات دمج المراسلات"],
  "export.droppedReason.picture_text": ["a picture holding text, replaced by a blank one", "صورة تحمل نصًا، استُبدلت بصورة فارغة"],
  "export.droppedReason.other": ["it could not be masked", "تعذّر إخفاؤه"],
});
