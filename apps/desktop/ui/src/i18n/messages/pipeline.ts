import { defineMessages } from "../define";

// Pipeline stages and summaries of the job card.
export default defineMessages({
  "pipeline.heading": ["Detection progress", "تقدّم الكشف"],
  "pipeline.ocr": ["Extract", "استخراج"],
  "pipeline.chunking": ["Chunk", "تقسيم"],
  "pipeline.pii": ["Detect", "كشف"],
  "pipeline.masking": ["Mask", "إخفاء"],
  "pipeline.output": ["Ready", "جاهز"],
  "pipeline.running": ["Running", "قيد التشغيل"],
  "pipeline.done": ["Done", "تم"],
  "pipeline.failed": ["Failed", "فشل"],
  "pipeline.waiting": ["Waiting to start…", "في انتظار البدء…"],
  "pipeline.ocrDone": ["✔ OCR Completed", "✔ اكتمل الاستخراج"],
  "pipeline.chunks": ["✔ {count} Chunks Created", "✔ أُنشئ {count} مقطعًا"],
  "pipeline.entities": ["✔ {count} PII Entities Found", "✔ عُثر على {count} كيانًا حساسًا"],
  "pipeline.masked": ["✔ Text Masked", "✔ أُخفي النص"],
  "pipeline.ready": ["Ready for Review / Export", "جاهز للمراجعة / التصدير"],
  "pipeline.regexCapped": [
    "Rule detection stopped at 50,000 findings: the rest of the document may hold more.",
    "توقّف الكشف بالقواعد عند 50,000 نتيجة: قد يحوي باقي المستند المزيد.",
  ],
  "pipeline.partialPii": [
    "⚠ Detection incomplete — review coverage carefully (not fully analyzed).",
    "⚠ الكشف غير مكتمل — راجع التغطية بعناية (لم يُحلَّل بالكامل).",
  ],
  "pipeline.detectorWarnGliner": ["⚠ GLiNER could not complete", "⚠ تعذر إكمال GLiNER"],
  "pipeline.detectorWarnSlm": ["⚠ SLM could not complete", "⚠ تعذر إكمال SLM"],
  "pipeline.incomplete": ["Detection incomplete", "الكشف غير مكتمل"],
  "pipeline.compactReady": ["{count} entities found — ready for review", "عُثر على {count} كيانًا — جاهز للمراجعة"],
  "pipeline.compactIncomplete": [
    "{count} entities found — detection incomplete; review carefully",
    "عُثر على {count} كيانًا — الكشف غير مكتمل؛ راجع بعناية",
  ],
});
