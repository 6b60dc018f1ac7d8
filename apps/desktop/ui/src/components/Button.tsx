import type { ButtonHTMLAttributes, ReactNode } from "react";
import { Spinner } from "./Spinner";

export type ButtonProps = Omit<ButtonHTMLAttributes<HTMLButtonElement>, "type"> & {
  variant?: "primary" | "secondary" | "danger" | "icon" | "plain";
  size?: "md" | "sm";
  loading?: boolean;
  children?: ReactNode;
};

export function Button({
  variant = "secondary",
  size = "md",
  loading = false,
  disabled,
  className,
  children,
  ...rest
}: ButtonProps) {
  const classes = ["ui-btn", `ui-btn--${variant}`, size === "sm" ? "ui-btn--sm" : "", className ?? ""].filter(Boolean).join(" ");
  return (
    <button type="button" className={classes} disabled={Boolean(disabled) || loading} {...rest}>
      {loading ? <Spinner /> : null}
      {children}
    </button>
  );
}
