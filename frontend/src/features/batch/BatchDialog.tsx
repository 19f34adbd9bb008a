// The batch dialog: values for the variables of a prompt, the number of prompts
// they make, and the run that queues them all. Values live in the page-wide
// store, so they come back for the same variable name.
import { useQueryClient } from '@tanstack/react-query';
import { Alert, Button } from 'react-bootstrap';
import { Dialog } from '../../components/Dialog';
import { useShallow } from 'zustand/react/shallow';
import type { BatchVars, DetectedVariable, GenerationParams, PromptHistoryEntry } from '../../api/types';
import { useT } from '../../i18n';
import { storeBatchValues, useBatchValues } from '../../shell/batchValues';
import { batchTotal, canRun, EDITED_VARIABLES, workingMap } from './batchRules';
import { sendBatch } from './sendBatch';
import { VariableEditor } from './VariableEditor';
import './batch.css';

/** The Studio's batch slot, repeated here so that this feature never imports the Studio. */
export interface BatchDialogProps {
  variables: readonly DetectedVariable[];
  request: GenerationParams;
  restoredEntry: PromptHistoryEntry | null;
  onClose: () => void;
}

export function BatchDialog({ variables, request, restoredEntry, onClose }: BatchDialogProps) {
  const t = useT();
  const queryClient = useQueryClient();
  const map = useBatchValues(useShallow((s) => workingMap(variables, s.values)));
  const total = batchTotal(variables, map);
  const edited = variables.slice(0, EDITED_VARIABLES);

  const run = () => {
    // Read the store again: a value typed and not yet added joins it when the
    // field loses focus, just before this click.
    const values: BatchVars = workingMap(variables, useBatchValues.getState().values);
    if (!canRun(values)) return;
    onClose();
    void sendBatch({ request, values, restoredEntry, queryClient });
  };

  return (
    <Dialog show onHide={onClose} size="lg" centered scrollable data-bs-theme="dark" className="batch-dialog" aria-labelledby="batch-title">
      <Dialog.Header closeButton closeLabel={t('close')}>
        <Dialog.Title id="batch-title">{t('batchGenerationConfig')}</Dialog.Title>
      </Dialog.Header>
      <Dialog.Body>
        <p className="text-body-secondary">{t('batchModalLead')}</p>
        {variables.length > EDITED_VARIABLES && (
          <Alert variant="warning" className="py-2">
            {t('tooManyVariablesWarning')}
          </Alert>
        )}
        {edited.map((v, i) => (
          <VariableEditor
            key={v.name}
            variable={v}
            autoFocus={i === 0}
            values={map[v.name] ?? []}
            onChange={(update) => storeBatchValues({ [v.name]: update(useBatchValues.getState().values[v.name] ?? []) })}
          />
        ))}
      </Dialog.Body>
      <Dialog.Footer className="justify-content-between">
        <span className="batch-total" data-testid="batch-total">
          {total > 0 && `${t('totalPrompts')}: ${total}`}
        </span>
        <div className="d-flex gap-2">
          <Button variant="secondary" onClick={onClose}>
            {t('cancel')}
          </Button>
          <Button variant="primary" onClick={run} disabled={!canRun(map)}>
            <i className="bi bi-play-fill me-1" aria-hidden />
            {total > 1 ? `${t('runBatch')} (${total})` : t('runBatch')}
          </Button>
        </div>
      </Dialog.Footer>
    </Dialog>
  );
}
