import { defineMessages } from "../define";

// Demask view.
export default defineMessages({
  "demask.title": ["Restore originals (Demask)", "استعادة الأصل (إلغاء الإخفاء)"],
  "demask.step1": [
    "Choose the job whose demask map you want to use.",
    "اختر المهمة التي تريد استخدام خريطة الاستعادة الخاصة بها.",
  ],
  "demask.step2": ["Check or edit the map rows (replacement → original).", "راجع صفوف الخريطة أو عدّلها (البديل ← الأصل)."],
  "demask.step3": ["Restore a masked Word document, or paste masked text.", "استعد مستند Word مخفيًا، أو الصق نصًا مخفيًا."],
  "demask.step4": ["Copy or save the result only to a secure place.", "انسخ النتيجة أو احفظها في مكان آمن فقط."],
  "demask.subtitle": [
    "Reverse masking with the demask map captured at export.",
    "اعكس الإخفاء باستخدام خريطة الاستعادة المحفوظة عند التصدير.",
  ],
  "demask.warn": [
    "Demasking restores original names, numbers, and text. The result is sensitive — copy or save it only to a secure location.",
    "الاستعادة تُرجع الأسماء والأرقام والنصوص الأصلية. النتيجة حساسة — انسخها أو احفظها في مكان آمن فقط.",
  ],
  "demask.applyConfirm": [
    "Restore original values from the map? Unmasked text will appear on screen.",
    "استعادة القيم الأصلية من الخريطة؟ سيظهر النص غير المخفي على الشاشة.",
  ],
  "demask.docConfirm": [
    "Restore the original Word document from the masked file and demask map? The restored file will contain original PII.",
    "استعادة مستند Word الأصلي من الملف المخفي وخريطة الإلغاء؟ الملف المستعاد سيحوي بيانات شخصية أصلية.",
  ],
  "demask.copyConfirm": [
    "Copy restored (original) text to the clipboard? Do not paste it into unsecured mail or chat.",
    "نسخ النص المستعاد (قيم أصلية) إلى الحافظة؟ لا تلصقه في بريد أو محادثة غير آمنة.",
  ],
  "demask.downloadConfirm": [
    "Save a file containing restored original values? Choose a secure location and do not share it.",
    "حفظ ملف يحتوي القيم الأصلية المستعادة؟ اختر موقعًا آمنًا ولا تشاركه.",
  ],
  "demask.projectConfirm": [
    "The project file contains original document text, detected entities, and the demask map (real values, encrypted at rest). Store it securely and do not share it. Continue?",
    "ملف المشروع يحتوي نص المستند الأصلي والكيانات المكتشفة وخريطة إلغاء الإخفاء (قيم حقيقية، مشفّرة على القرص). احفظه في مكان آمن ولا تشاركه. المتابعة؟",
  ],
  "demask.mappingSource": ["Mapping source", "مصدر الخريطة"],
  "demask.mapHeading": ["Demask map (replacement → original)", "خريطة الاستعادة (البديل ← الأصل)"],
  "demask.modeLabel": ["Restore mode", "طريقة الاستعادة"],
  "demask.modeDocument": ["Restore original document", "استعادة المستند الأصلي"],
  "demask.modeText": ["Recovered text", "النص المستعاد"],
  "demask.docHeading": ["Restore original Word document", "استعادة مستند Word الأصلي"],
  "demask.docLead": [
    "Reverse inplace masking on a masked .docx using unique map tokens (placeholder strategy recommended).",
    "اعكس الإخفاء داخل ملف ‎.docx‎ مخفي باستخدام رموز الخريطة الفريدة (يُنصح باستراتيجية العناصر النائبة).",
  ],
  "demask.docRebuildHint": [
    "The last Word export of this job was rebuilt from text, so its structure cannot be restored. Export in place from the original .docx first.",
    "آخر تصدير Word لهذه المهمة أُعيد بناؤه من النص، فلا يمكن استعادة بنيته. صدّر أولًا داخل ملف ‎.docx‎ الأصلي.",
  ],
  "demask.docConflictHint": [
    "Map has ambiguous replacements (same token → different originals). Document restore is disabled until conflicts are fixed.",
    "في الخريطة بدائل ملتبسة (الرمز نفسه ← أصول مختلفة). استعادة المستند معطّلة حتى تُصلَح التعارضات.",
  ],
  "demask.docPath": ["Masked file: {path}", "الملف المخفي: {path}"],
  "demask.docPathNone": ["No masked .docx selected yet.", "لم يُختر ملف ‎.docx‎ مخفي بعد."],
  "demask.docPick": ["Choose masked .docx", "اختر ملف ‎.docx‎ المخفي"],
  "demask.docRestore": ["Restore & save .docx", "استعادة وحفظ ‎.docx‎"],
  "demask.docSaved": ["Restored Word document saved.", "تم حفظ مستند Word المستعاد."],
  "demask.docPathRequired": ["Choose the masked Word document to restore.", "اختر مستند Word المخفي المراد استعادته."],
  "demask.docDisabled": [
    "Document restore is unavailable (missing map, rebuild-only export, or mapping conflicts).",
    "استعادة المستند غير متاحة (خريطة ناقصة، أو تصدير مُعاد بناؤه، أو تعارض في الخريطة).",
  ],
  "demask.pasteLabel": ["Paste another masked text:", "الصق نصًا مخفيًا آخر:"],
  "demask.pastePlaceholder": [
    "Paste masked text here…\nPlaceholders such as [PERSON-1] are replaced by their originals.",
    "الصق النص المخفي هنا…\nتُستبدل العناصر النائبة مثل [PERSON-1] بقيمها الأصلية.",
  ],
  "demask.apply": ["Restore originals from map", "استعادة الأصل من الخريطة"],
  "demask.applying": ["Restoring…", "جارٍ الاستعادة…"],
  "demask.resultHeading": ["Restored text", "النص المستعاد"],
  "demask.copy": ["Copy", "نسخ"],
  "demask.download": ["Download", "تنزيل"],
  "demask.copied": ["Copied to clipboard.", "تم النسخ إلى الحافظة."],
  "demask.copyFailed": ["Could not copy to clipboard.", "تعذر النسخ إلى الحافظة."],
  "demask.downloaded": ["File saved.", "تم حفظ الملف."],
  "demask.projectSaved": ["Project saved with mapping.", "تم حفظ المشروع مع الخريطة."],
  "demask.colLabel": ["Label", "التصنيف"],
  "demask.colReplacement": ["Replacement", "البديل"],
  "demask.colOriginal": ["Original", "الأصل"],
  "demask.addRow": ["Add row", "إضافة صف"],
  "demask.rowsShown": ["Showing {count} of {total} rows.", "يُعرض {count} من {total} صفًا."],
  "demask.showMoreRows": ["Show {count} more", "عرض {count} أخرى"],
  "demask.removeRow": ["Remove", "إزالة"],
  "demask.noJobs": ["Open a project or process a document first.", "افتح مشروعًا أو عالج مستندًا أولًا."],
  "demask.noMapYet": ["no map yet", "لا توجد خريطة بعد"],
  "demask.exportFirst": [
    "Export with masking first to capture a map, or add rows manually.",
    "صدّر مع الإخفاء أولًا لالتقاط خريطة، أو أضف الصفوف يدويًا.",
  ],
  "demask.noMapping": ["No demasking map available.", "لا تتوفر خريطة استعادة."],
  "demask.pasteRequired": ["Paste masked text first.", "الصق النص المخفي أولًا."],
  "demask.applied": ["Applied {applied} · skipped {skipped}", "طُبّق {applied} · تُخطّي {skipped}"],
  "demask.appliedMissing": [
    "Applied {applied} · skipped {skipped} · not found {missing} ({labels})",
    "طُبّق {applied} · تُخطّي {skipped} · لم يُعثر على {missing} ({labels})",
  ],
  "demask.appliedMissingCount": [
    "Applied {applied} · skipped {skipped} · not found {missing}",
    "طُبّق {applied} · تُخطّي {skipped} · لم يُعثر على {missing}",
  ],
  "demask.strategy": ["Strategy: {strategy}", "الاستراتيجية: {strategy}"],
  "demask.revealOriginals": ["Show original values", "إظهار القيم الأصلية"],
  "demask.revealConfirm": [
    "Show the original values of the map on screen? Make sure no one else can see your screen.",
    "إظهار القيم الأصلية للخريطة على الشاشة؟ تأكد من أن لا أحد غيرك يرى شاشتك.",
  ],
});
