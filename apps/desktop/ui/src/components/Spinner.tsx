export function Spinner({ large, className, label }: { large?: boolean; className?: string; label?: string }) {
  const classes = ["ui-spinner", large ? "ui-spinner--lg" : "", className ?? ""].filter(Boolean).join(" ");
  return <span className={classes} role="status" aria-label={label} />;
}
