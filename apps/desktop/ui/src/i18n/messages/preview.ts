import { defineMessages } from "../define";

// Page preview and the masked preview dialog with the external-AI hand-off.
export default defineMessages({
  "preview.close": ["Close", "إغلاق"],
  "preview.sensitiveBanner": [
    "This preview shows unmasked original text. Ensure your screen is private.",
    "تعرض هذه المعاينة النص الأصلي غير المخفي. تأكد من خصوصية شاشتك.",
  ],
  "preview.prev": ["Previous", "السابقة"],
  "preview.next": ["Next", "التالية"],
  "preview.page": ["Page {page} of {total}", "الصفحة {page} من {total}"],
  "preview.showFull": ["Show full page", "عرض الصفحة كاملة"],
  "preview.showLess": ["Show less", "عرض أقل"],
  "preview.empty": ["Empty page", "صفحة فارغة"],
  "preview.lowConfidence": ["Low OCR confidence", "ثقة التعرف الضوئي منخفضة"],
  "preview.maskedTitle": ["Masked — {filename}", "النص المخفي — {filename}"],
  "preview.maskedMeta": ["In-app masked text preview", "معاينة النص المخفي داخل التطبيق"],
  "preview.maskedLoading": ["Generating masked text…", "جارٍ إنشاء النص المخفي…"],
  "preview.copy": ["Copy", "نسخ"],
  "preview.copyDone": ["Copied to clipboard.", "تم النسخ إلى الحافظة."],
  "preview.copyFailed": ["Could not copy to clipboard.", "تعذر النسخ إلى الحافظة."],
  "preview.handoff.heading": ["Chat with masked text", "محادثة بالنص المخفي"],
  "preview.handoff.toggle": ["Send to chat AI", "إرسال إلى مساعد محادثة"],
  "preview.handoff.warn": [
    "This opens an external site (ChatGPT, Claude, or Gemini) and copies masked text to the clipboard. That leaves this device. Do not paste unmasked text. Masked text may still contain residual PII.",
    "سيُفتح موقع خارجي (ChatGPT أو Claude أو Gemini) ويُنسخ النص المخفي إلى الحافظة. هذا يخرج النص من جهازك. لا تلصق نصًا غير مخفي. قد يبقى في النص المخفي بعض البيانات الشخصية.",
  ],
  "preview.handoff.confirm": [
    "Open an external chat with the masked text? The text is copied to the clipboard and a third-party site will open. Your document is no longer confined to this device.",
    "فتح محادثة خارجية بالنص المخفي؟ سيُنسخ النص إلى الحافظة ويُفتح موقع طرف ثالث. مستنداتك لم تعد محصورة على هذا الجهاز.",
  ],
  "preview.handoff.hint": [
    "Puts the masked text in the chat box without sending. Type your question under it, then send.",
    "يضع النص المخفي في مربع المحادثة دون إرسال. اكتب سؤالك تحته ثم أرسل.",
  ],
  "preview.handoff.opening": ["Opening…", "جارٍ الفتح…"],
  "preview.handoff.chatgpt": ["ChatGPT", "ChatGPT"],
  "preview.handoff.claude": ["Claude", "Claude"],
  "preview.handoff.gemini": ["Gemini", "Gemini"],
  "preview.handoff.docHeader": [
    "— Locally PII-masked document —\n— مستند مُخفى محليًا (أُزيلت البيانات الشخصية) —",
    "— مستند مُخفى محليًا (أُزيلت البيانات الشخصية) —\n— Locally PII-masked document —",
  ],
  "preview.handoff.promptHint": [
    "Write your question or instructions here (below the text):\nاكتب سؤالك أو تعليماتك هنا (تحت النص):",
    "اكتب سؤالك أو تعليماتك هنا (تحت النص):\nWrite your question or instructions here (below the text):",
  ],
  "preview.handoff.openedChatgpt": [
    "Text is in the ChatGPT box — add your question under it, then send.",
    "النص في مربع ChatGPT — أضف سؤالك تحته ثم أرسل.",
  ],
  "preview.handoff.openedClaude": [
    "Text is in the Claude box — add your question under it, then send.",
    "النص في مربع Claude — أضف سؤالك تحته ثم أرسل.",
  ],
  "preview.handoff.openedGemini": [
    "Text is in the Gemini box — add your question under it, then send.",
    "النص في مربع Gemini — أضف سؤالك تحته ثم أرسل.",
  ],
  "preview.handoff.pasteChatgpt": [
    "Document too long for a ChatGPT link — paste from clipboard into the box, then type your question under it (⌘V / Ctrl+V).",
    "المستند أطول من رابط ChatGPT — النص في الحافظة؛ الصقه في المربع ثم اكتب سؤالك تحته (⌘V / Ctrl+V).",
  ],
  "preview.handoff.pasteClaude": [
    "Document too long for a Claude link — paste from clipboard into the box, then type your question under it (⌘V / Ctrl+V).",
    "المستند أطول من رابط Claude — النص في الحافظة؛ الصقه في المربع ثم اكتب سؤالك تحته (⌘V / Ctrl+V).",
  ],
  "preview.handoff.pasteGemini": [
    "Document too long for a Gemini link (or unsupported) — paste from clipboard, then type your question under it (⌘V / Ctrl+V).",
    "المستند أطول من رابط Gemini (أو غير مدعوم) — النص في الحافظة؛ الصقه ثم اكتب سؤالك تحته (⌘V / Ctrl+V).",
  ],
  "preview.handoff.openFailed": [
    "Copied, but the browser could not be opened. Open the site and paste manually.",
    "تم النسخ، لكن تعذر فتح المتصفح. افتح الموقع والصق النص يدويًا.",
  ],
});
