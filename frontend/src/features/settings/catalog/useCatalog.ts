// The list of a catalog page (brand anchors, image sizes) and its form.
import { type QueryKey, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { t } from '../../../i18n';
import { errorMessage } from '../../../shell/errors';
import { notify } from '../../../shell/notices';

export function useCatalog<T>(queryKey: QueryKey, load: (signal: AbortSignal) => Promise<T[]>) {
  const queryClient = useQueryClient();
  const { data } = useQuery({ queryKey, queryFn: ({ signal }) => load(signal) });
  /** The open form: adding (editing null) or editing an item; null while closed. */
  const [form, setForm] = useState<{ editing: T | null } | null>(null);
  const reload = () => queryClient.invalidateQueries({ queryKey });

  /** Runs the form's add or update; on success reports it, closes the form and reloads. */
  const save = async (run: (editing: T | null) => Promise<unknown>): Promise<boolean> => {
    const editing = form?.editing ?? null;
    try {
      await run(editing);
    } catch (reason) {
      notify(errorMessage(reason), 'error');
      return false;
    }
    notify(t(editing ? 'updated' : 'added'), 'success');
    setForm(null);
    await reload();
    return true;
  };

  return { items: data ?? [], form, setForm, reload, save };
}
