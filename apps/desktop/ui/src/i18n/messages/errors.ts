import { defineMessages } from "../define";

// Failure texts of the desktop side and of the review model, shown in the page's language.
export default defineMessages({
  "demask.noMaskedText": [
    "No masked text was provided: this engine restores text only. Use Recovered text.",
    "لم يُقدَّم نص مخفي: هذا المحرك يستعيد النص فقط. استخدم النص المستعاد.",
  ],
  "common.forbiddenPath": ["This path is outside the allowed folders.", "هذا المسار خارج المجلدات المسموح بها."],
  "review.errorEntitiesNotFound": ["Could not find selected entities", "تعذّر العثور على الكيانات المحددة."],
  "review.errorMergeEmpty": ["Merged text would be empty", "سيكون النص المدموج فارغًا."],
  "review.errorEntityNotFound": ["Entity not found", "لم يُعثر على الكيان."],
  "review.errorSplitTooShort": ["Entity text is too short to split", "نص الكيان أقصر من أن يُقسَم."],
  "review.errorSplitEmptyPart": [
    "Split would create an empty part — adjust the offset",
    "سينتج عن التقسيم جزء فارغ — عدّل موضع التقسيم.",
  ],
  "review.errorSplitOffset": ["Split offset must be between 1 and {max}", "يجب أن يكون موضع التقسيم بين 1 و{max}."],
  "gliner.modelNotFound": [
    "model not found: {model} (expected model.onnx under local GLiNER path)",
    "لم يُعثر على النموذج: \u2066{model}\u2069 (يُنتظر ملف model.onnx في مسار GLiNER المحلي)",
  ],
  "slm.modelNotFound": [
    "model not found: {model} (expected *.gguf under local SLM path)",
    "لم يُعثر على النموذج: \u2066{model}\u2069 (يُنتظر ملف ‎*.gguf في مسار نموذج اللغة المحلي)",
  ],
});
