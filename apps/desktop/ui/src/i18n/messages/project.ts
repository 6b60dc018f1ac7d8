import { defineMessages } from "../define";

// Project file errors and the project line of the step rail.
export default defineMessages({
  "project.errors.INVALID_JSON": ["Invalid project file (not JSON).", "ملف المشروع غير صالح (ليس JSON)."],
  "project.errors.INVALID_SHAPE": ["Invalid project file.", "ملف المشروع غير صالح."],
  "project.errors.WRONG_APP": ["This file is not a ORVEK project.", "هذا الملف ليس مشروع أورفك."],
  "project.errors.MISSING_JOBS": ["Project file missing jobs.", "ملف المشروع لا يحتوي على مهام."],
  "project.errors.UNSUPPORTED_OLD": [
    "This project format is too old for this version of ORVEK.",
    "صيغة المشروع قديمة جداً لهذا الإصدار.",
  ],
  "project.errors.UNSUPPORTED_NEW": [
    "This project was saved with a newer ORVEK. Update the app to open it.",
    "حُفظ هذا المشروع بإصدار أحدث من أورفك. حدّث التطبيق لفتحه.",
  ],
  "project.errors.EMPTY_JOBS": ["Project file has no usable jobs.", "ملف المشروع لا يحتوي على مهام صالحة."],
  "project.errors.NO_JOBS": ["No jobs to save.", "لا توجد مهام للحفظ."],
  "project.errors.generic": ["Could not open the project file.", "تعذر فتح ملف المشروع."],
  "project.lastSaved": ["Last saved: {time}", "آخر حفظ: {time}"],
  "project.untitled": ["Untitled project", "مشروع بلا عنوان"],
  "project.unsaved": ["Unsaved changes", "تغييرات غير محفوظة"],
  "project.saved": ["Saved", "محفوظ"],
  "project.discardConfirm": [
    "Opening a project replaces the current jobs; their unsaved changes will be lost.",
    "فتح مشروع يستبدل المهام الحالية، وستضيع تغييراتها غير المحفوظة.",
  ],
  "project.migratedV1": [
    "Opened an older project; upgraded in memory to the current format.",
    "فُتح مشروع بصيغة أقدم وتمت ترقيته في الذاكرة إلى الصيغة الحالية.",
  ],
  "project.dedupedEntities": ["Duplicate entities were removed from a job.", "أُزيلت كيانات مكررة من إحدى المهام."],
  "project.savedUnfinished": [
    "Saved before it finished. Retry runs it again.",
    "حُفظ قبل أن يكتمل. أعد المحاولة لتشغيله من جديد.",
  ],
  "project.sourceUnavailable": [
    "Source file unavailable and no extracted content in project.",
    "الملف المصدر غير متاح ولا يحتوي المشروع على محتوى مستخرج.",
  ],
  "project.demaskLocked": [
    "The demask map of a job could not be unlocked on this device. It is kept protected in the project; restoring originals is not possible here.",
    "تعذر فتح خريطة إلغاء الإخفاء لإحدى المهام على هذا الجهاز. تبقى محمية في المشروع، ولا يمكن استعادة القيم الأصلية هنا.",
  ],
});
