export { Button } from "./Button";
export { Spinner } from "./Spinner";
export { Dialog } from "./Dialog";
export { useFocusTrap } from "./useFocusTrap";
export { useFocusKeeper } from "./useFocusKeeper";
export { ConfirmProvider, useConfirm } from "./Confirm";
export { ToastProvider, useToast } from "./Toast";
export { PageHeader, EmptyState } from "./PageHeader";
export { useAlive } from "./useAlive";
