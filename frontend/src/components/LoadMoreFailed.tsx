// The end of a list read a page at a time, after a later page failed: says so and
// offers to read it again. The rows shown so far stay.
import { Button } from 'react-bootstrap';
import { useT } from '../i18n';

export function LoadMoreFailed({ className, onRetry }: { className: string; onRetry: () => void }) {
  const t = useT();
  return (
    <div className={`${className} alert alert-warning small`} role="alert">
      <span>{t('loadMoreFailed')}</span>
      <Button size="sm" variant="outline-secondary" onClick={onRetry}>
        {t('retry')}
      </Button>
    </div>
  );
}
