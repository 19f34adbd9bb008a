import { Form } from 'react-bootstrap';
import { currentLocale, setLocale, useT } from '../i18n';
import { isLocale, type Locale } from '../lib/locale';

// Each language is named in itself, so it can be found whatever the page shows.
const NAMES: Record<Locale, string> = { en: 'English', de: 'Deutsch', es: 'Español' };

/** Switches the page language at once and remembers it. */
export function LanguageSelect() {
  const t = useT();
  return (
    <Form.Group controlId="language-select">
      <Form.Label>{t('selectLanguage')}</Form.Label>
      <Form.Select
        value={currentLocale()}
        onChange={(e) => {
          if (isLocale(e.target.value)) setLocale(e.target.value);
        }}
      >
        {Object.entries(NAMES).map(([code, name]) => (
          <option key={code} value={code}>
            {name}
          </option>
        ))}
      </Form.Select>
      <Form.Text>{t('languageRestartHint')}</Form.Text>
    </Form.Group>
  );
}
