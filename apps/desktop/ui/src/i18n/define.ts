// Each view area keeps its texts in its own file under messages/: a map from
// key to [English, Arabic], so both languages hold the same keys in the same
// order by construction.
export type MessageTable = Readonly<Record<string, readonly [en: string, ar: string]>>;

export function defineMessages<T extends MessageTable>(table: T): T {
  return table;
}
