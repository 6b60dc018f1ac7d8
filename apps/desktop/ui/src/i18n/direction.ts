// The direction of a text as `dir="auto"` gives it, worked out once in the
// page: the web view finds it again and again in a long text without a letter
// (a page of numbers), which makes laying it out take seconds.

/** Letters of the scripts written right to left. */
const RIGHT_TO_LEFT =
  /[\p{Script=Hebrew}\p{Script=Arabic}\p{Script=Syriac}\p{Script=Thaana}\p{Script=Nko}\p{Script=Samaritan}\p{Script=Mandaic}\p{Script=Adlam}\p{Script=Hanifi_Rohingya}]/u;
const LETTER = /\p{L}/u;

/** "rtl" when the first letter of `text` is of a right-to-left script, else "ltr" (also without any letter). */
export function textDirection(text: string): "rtl" | "ltr" {
  const first = LETTER.exec(text);
  return first && RIGHT_TO_LEFT.test(first[0]) ? "rtl" : "ltr";
}
