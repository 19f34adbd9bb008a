import { useEffect, useState } from 'react';
import { subscribe } from '../../api/bridge';
import { BACKEND_EVENTS } from '../../api/events';
import { useT } from '../../i18n';

/** The name and time of the last event the backend sent: proof that the stream is live. */
export function LiveEvents() {
  const t = useT();
  const [last, setLast] = useState<{ name: string; at: Date } | null>(null);

  useEffect(() => {
    const stops = BACKEND_EVENTS.map((name) => subscribe(name, () => setLast({ name, at: new Date() })));
    return () => stops.forEach((stop) => stop());
  }, []);

  return (
    <p className="small text-body-secondary mb-0" aria-live="polite" data-testid="live-events">
      <i className="bi bi-broadcast me-2" aria-hidden="true" />
      {last ? `${t('lastEvent', { name: last.name })} · ${last.at.toLocaleTimeString()}` : t('noEventsYet')}
    </p>
  );
}
