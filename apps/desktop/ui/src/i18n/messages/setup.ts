import { defineMessages } from "../define";

// Privacy consent, first-run setup and the engine setup messages.
export default defineMessages({
  "consent.brand": ["ORVEK", "أورفك"],
  "consent.title": ["Privacy choice", "خيار الخصوصية"],
  "consent.lead": [
    "Documents stay on your device. Choose whether optional diagnostics may be enabled later.",
    "تبقى المستندات على جهازك. اختر ما إذا كان يمكن تفعيل التشخيصات الاختيارية لاحقًا.",
  ],
  "consent.heading": ["Optional product telemetry", "القياس الاختياري للمنتج"],
  "consent.today": ["Today:", "اليوم:"],
  "consent.todayBody": [
    "ORVEK does not collect or send telemetry, analytics, or document content.",
    "لا يجمع أورفك ولا يرسل أي قياسات أو تحليلات أو محتوى مستندات.",
  ],
  "consent.choice": ["Your choice:", "اختيارك:"],
  "consent.choiceBody": [
    "Tell us whether optional anonymous diagnostics may be enabled in a future release.",
    "أخبرنا ما إذا كان يمكن تفعيل تشخيصات مجهولة اختيارية في إصدار قادم.",
  ],
  "consent.never": [
    "Document text, PII, and entity strings are never intended for telemetry.",
    "نص المستندات والبيانات الشخصية ونصوص الكيانات ليست مخصصة للقياس أبدًا.",
  ],
  "consent.note": ["You can change this anytime under Settings → Privacy.", "يمكنك تغيير ذلك في أي وقت من الإعدادات ← الخصوصية."],
  "consent.networkNote": [
    "This choice is only about diagnostic telemetry. First-run setup still needs a one-time internet download of the AI runtime and models — your documents are not uploaded.",
    "هذا الخيار يخص القياس التشخيصي فقط. ما زال الإعداد الأول يحتاج إلى تنزيل لمرة واحدة من الإنترنت لمحرك الذكاء الاصطناعي ونماذجه — لا تُرفع مستنداتك.",
  ],
  "consent.allow": ["Allow future telemetry", "السماح بالقياس مستقبلًا"],
  "consent.deny": ["Don't allow", "عدم السماح"],
  "aiEngine.importNeedsEngine": [
    "Importing this file needs the AI engine. Finish setup first.",
    "يحتاج استيراد هذا الملف إلى محرك الذكاء الاصطناعي. أكمل الإعداد أولًا.",
  ],
  "aiEngine.downloadingModels": ["Downloading required models…", "جارٍ تنزيل النماذج المطلوبة…"],
  "aiEngine.bootstrapChecking": ["Checking the AI engine…", "جارٍ فحص محرك الذكاء الاصطناعي…"],
  "aiEngine.bootstrapInstalling": ["Installing the AI engine…", "جارٍ تثبيت محرك الذكاء الاصطناعي…"],
  "aiEngine.bootstrapHint": [
    "Needs about 4–8 GB free for the default models (plus ~2 GB if you later enable SLM). Weights go under ~/.local/share/com.ORVEK.app/data/models.",
    "يحتاج نحو 4–8 غيغابايت من المساحة الحرة للنماذج الافتراضية (ونحو 2 غيغابايت إضافية إن فعّلت SLM لاحقًا). تُحفظ الأوزان في \u2066~/.local/share/com.ORVEK.app/data/models\u2069.",
  ],
  "aiEngine.bootstrapFailed": ["Setup failed.", "فشل الإعداد."],
  "setup.modelsFailed": ["One or more required models failed to download", "تعذّر تنزيل نموذج مطلوب واحد أو أكثر"],
  "aiEngine.bootstrapRetry": ["Retry setup", "إعادة محاولة الإعداد"],
  "aiEngine.bootstrapContinue": ["Continue without AI", "المتابعة بدون الذكاء الاصطناعي"],
  "setup.title": ["Preparing ORVEK", "جارٍ تجهيز أورفك"],
  "setup.lead": [
    "One-time download of offline OCR and entity-detection models (needs about 4–8 GB free). Needs internet. This download is separate from the telemetry choice above.",
    "تنزيل لمرة واحدة لنماذج التعرف الضوئي وكشف الكيانات التي تعمل دون اتصال (يحتاج نحو 4–8 غيغابايت من المساحة الحرة). يتطلب الإنترنت. هذا التنزيل منفصل عن خيار القياس أعلاه.",
  ],
  "setup.checking": ["Checking setup…", "جارٍ فحص الإعداد…"],
  "setup.stepOf": ["Step {current} of {total}", "الخطوة {current} من {total}"],
  "setup.stagesLabel": ["Setup progress", "تقدّم الإعداد"],
  "setup.stage.runtime": ["ORVEK Zorvin", "أورفك Zorvin"],
  "setup.stage.ocr": ["ORVEK OCR", "أورفك للتعرف الضوئي"],
  "setup.stage.gliner": ["ORVEK Entity Detection", "أورفك لكشف الكيانات"],
  "setup.status.pending": ["Waiting", "في الانتظار"],
  "setup.status.active": ["In progress…", "قيد التنفيذ…"],
  "setup.status.done": ["Done", "تم"],
  "setup.status.failed": ["Failed", "فشل"],
  "setup.status.percent": ["{percent}%", "{percent}%"],
  "setup.completeTitle": ["All set — ORVEK is ready", "كل شيء جاهز — أورفك جاهز"],
  "setup.completeLead": [
    "Models are stored locally on this device. The Zorvin runs offline.",
    "النماذج محفوظة محليًا على هذا الجهاز. يعمل Zorvin دون اتصال.",
  ],
  "setup.open": ["Open ORVEK", "فتح أورفك"],
  "setup.failedTitle": ["Setup failed", "فشل الإعداد"],
  "setup.continueWithoutAiConfirm": [
    "Continue without AI? OCR and AI entity detection will be unavailable until setup completes later. Regex detection still works on text documents.",
    "المتابعة بدون الذكاء الاصطناعي؟ لن يتوفر التعرف الضوئي ولا كشف الكيانات بالذكاء الاصطناعي حتى يكتمل الإعداد لاحقًا. يبقى الكشف بالأنماط (Regex) متاحًا للمستندات النصية.",
  ],
});
