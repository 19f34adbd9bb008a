import { Dropdown } from 'react-bootstrap';
import { useT } from '../i18n';
import { THEMES, type Theme, useTheme } from './theme';

const ICONS: Record<Theme, string> = {
  light: 'bi-sun-fill',
  dark: 'bi-moon-stars-fill',
  auto: 'bi-circle-half',
};

export function ThemeMenu() {
  const t = useT();
  const { theme, setTheme } = useTheme();
  return (
    <Dropdown align="end">
      <Dropdown.Toggle variant="outline-secondary" size="sm" className="header-control" aria-label={`${t('themeMenuLabel')}: ${t(theme)}`}>
        <i className={`bi ${ICONS[theme]} me-1`} aria-hidden="true" />
        {t(theme)}
      </Dropdown.Toggle>
      <Dropdown.Menu>
        {THEMES.map((option) => (
          <Dropdown.Item key={option} as="button" active={option === theme} onClick={() => setTheme(option)}>
            <i className={`bi ${ICONS[option]} me-2`} aria-hidden="true" />
            {t(option)}
          </Dropdown.Item>
        ))}
      </Dropdown.Menu>
    </Dropdown>
  );
}
