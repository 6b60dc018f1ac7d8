import type { ReactNode } from "react";
import { translate } from "../i18n/i18n";
import { Button } from "./Button";

export function PageHeader({
  title,
  subtitle,
  breadcrumb,
  onBack,
  backLabel,
  actions,
  className,
}: {
  title: ReactNode;
  subtitle?: ReactNode;
  breadcrumb?: ReactNode;
  onBack?: () => void;
  backLabel?: string;
  actions?: ReactNode;
  className?: string;
}) {
  return (
    <header className={["ui-page-header", className ?? ""].filter(Boolean).join(" ")}>
      {breadcrumb ? <div className="ui-page-header__breadcrumb">{breadcrumb}</div> : null}
      <div className="ui-page-header__row">
        <div className="ui-page-header__text">
          <h1 className="ui-page-header__title">{title}</h1>
          {subtitle ? <p className="ui-page-header__subtitle">{subtitle}</p> : null}
        </div>
        <div className="ui-page-header__actions">
          {actions}
          {onBack ? (
            <Button size="sm" onClick={onBack}>
              {backLabel ?? translate("common.back")}
            </Button>
          ) : null}
        </div>
      </div>
    </header>
  );
}

export function EmptyState({
  title,
  description,
  action,
  className,
}: {
  title: ReactNode;
  description?: ReactNode;
  action?: ReactNode;
  className?: string;
}) {
  return (
    <div className={["ui-empty", className ?? ""].filter(Boolean).join(" ")}>
      <p className="ui-empty__title">{title}</p>
      {description ? <p className="ui-empty__description">{description}</p> : null}
      {action ? <div className="ui-empty__action">{action}</div> : null}
    </div>
  );
}
