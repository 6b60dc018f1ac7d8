// The demask view's map: label, replacement and original per row, the
// originals hidden until revealed, a long map drawn a part at a time.

import { Button, EmptyState } from "../components";
import { translate as t } from "../i18n/i18n";
import { ROWS_AT_ONCE, type Demask } from "./useDemask";

export function DemaskMapTable({ demask }: { demask: Demask }) {
  const { state, dispatch, shownRows, reveal, showMoreRows, addRow } = demask;
  const { rows, revealed } = state;
  return (
    <section className="demask-map">
      <div className="demask-map__head">
        <h2>{t("demask.mapHeading")}</h2>
        {rows.length > 0 && !revealed ? (
          <Button size="sm" className="demask-reveal" onClick={() => void reveal()}>
            {t("demask.revealOriginals")}
          </Button>
        ) : null}
      </div>
      {rows.length === 0 ? (
        <EmptyState
          title={t("demask.noMapYet")}
          description={t("demask.exportFirst")}
          action={
            <Button size="sm" onClick={() => dispatch({ type: "addRow" })}>
              {t("demask.addRow")}
            </Button>
          }
        />
      ) : (
        <>
          <table className="demask-table">
            <thead>
              <tr>
                <th>{t("demask.colLabel")}</th>
                <th>{t("demask.colReplacement")}</th>
                <th>{t("demask.colOriginal")}</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {rows.slice(0, shownRows).map((r, i) => (
                <tr key={i}>
                  {(["label", "replacement", "original"] as const).map((key) => (
                    <td key={key}>
                      <input
                        dir="auto"
                        type={key === "original" && !revealed ? "password" : "text"}
                        autoComplete="off"
                        className={key === "original" ? "demask-original" : undefined}
                        value={r[key]}
                        aria-label={t(
                          key === "label"
                            ? "demask.colLabel"
                            : key === "replacement"
                              ? "demask.colReplacement"
                              : "demask.colOriginal",
                        )}
                        onChange={(e) => dispatch({ type: "editRow", index: i, field: key, value: e.target.value })}
                      />
                    </td>
                  ))}
                  <td>
                    <Button size="sm" onClick={() => dispatch({ type: "removeRow", index: i })}>
                      {t("demask.removeRow")}
                    </Button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
          {rows.length > shownRows ? (
            <p className="demask-more">
              {t("demask.rowsShown", { count: shownRows, total: rows.length })}{" "}
              <Button size="sm" onClick={showMoreRows}>
                {t("demask.showMoreRows", { count: Math.min(ROWS_AT_ONCE, rows.length - shownRows) })}
              </Button>
            </p>
          ) : null}
          <Button size="sm" onClick={addRow}>
            {t("demask.addRow")}
          </Button>
        </>
      )}
    </section>
  );
}
