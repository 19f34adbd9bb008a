// "Copy settings": the image's settings as the text other tools read (the web
// UI's "parameters" form), onto the clipboard.
import { useState } from 'react';
import { Button, Spinner } from 'react-bootstrap';
import { GetImageSettingsText } from '../../api/commands.gen';
import { useT } from '../../i18n';
import { errorMessage } from '../../shell/errors';
import { notify } from '../../shell/notices';

export function CopySettingsButton({ imageId }: { imageId: number }) {
  const t = useT();
  const [busy, setBusy] = useState(false);
  const copy = async () => {
    setBusy(true);
    try {
      await navigator.clipboard.writeText(await GetImageSettingsText(imageId));
      notify(t('settingsCopied'), 'success');
    } catch (reason) {
      notify(`${t('settingsCopyFailed')} ${errorMessage(reason)}`, 'error');
    } finally {
      setBusy(false);
    }
  };
  return (
    <Button variant="outline-secondary" disabled={busy} onClick={() => void copy()}>
      {busy ? <Spinner size="sm" animation="border" className="me-2" aria-hidden="true" /> : <i className="bi bi-clipboard me-2" aria-hidden="true" />}
      {t('copySettings')}
    </Button>
  );
}
