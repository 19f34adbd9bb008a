// The context menu of a row: opens at the pointer and stays inside the window.
// A click elsewhere or Escape closes it; arrow keys move between its entries.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useT } from '../../i18n';
import { menuPosition } from './historyRules';

interface EntryMenuProps {
  x: number;
  y: number;
  onClose: () => void;
  onShow: () => void;
  onDownload: () => void;
  onMove: () => void;
  /** Picks the entry for a comparison, or compares it with the one picked before. */
  onCompare: () => void;
  /** Whether another entry waits to be compared with this one. */
  comparePicked: boolean;
}

export function EntryMenu({ x, y, onClose, onShow, onDownload, onMove, onCompare, comparePicked }: EntryMenuProps) {
  const t = useT();
  const box = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const close = useRef(onClose);
  close.current = onClose;

  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    const returnTo = document.activeElement as HTMLElement | null;
    setPlace(
      menuPosition(x, y, { width: element.offsetWidth, height: element.offsetHeight }, { width: window.innerWidth, height: window.innerHeight }),
    );
    const away = (e: globalThis.MouseEvent) => {
      if (!element.contains(e.target as Node)) close.current();
    };
    const escape = (e: globalThis.KeyboardEvent) => {
      if (e.key === 'Escape') close.current();
    };
    document.addEventListener('mousedown', away);
    document.addEventListener('keydown', escape);
    return () => {
      document.removeEventListener('mousedown', away);
      document.removeEventListener('keydown', escape);
      if (returnTo && document.contains(returnTo)) returnTo.focus();
    };
  }, [x, y]);

  // Hidden until placed, and a hidden button takes no focus: focus once it is shown.
  const placed = place !== null;
  useEffect(() => {
    if (placed) box.current?.querySelector<HTMLButtonElement>('button')?.focus();
  }, [placed]);

  const pick = (action: () => void) => () => {
    onClose();
    action();
  };

  const onKeyDown = (e: KeyboardEvent) => {
    const items = [...(box.current?.querySelectorAll<HTMLButtonElement>('button') ?? [])];
    const at = items.indexOf(document.activeElement as HTMLButtonElement);
    if (e.key === 'Tab') {
      e.preventDefault();
      onClose();
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const step = e.key === 'ArrowDown' ? 1 : -1;
      items[(at + step + items.length) % items.length]?.focus();
    }
  };

  return (
    <div
      ref={box}
      role="menu"
      className="history-context dropdown-menu show"
      style={place ? { left: place.left, top: place.top } : { left: x, top: y, visibility: 'hidden' }}
      onKeyDown={onKeyDown}
    >
      <button type="button" role="menuitem" className="dropdown-item" onClick={pick(onShow)}>
        <i className="bi bi-eye me-2" aria-hidden="true" />
        {t('show')}
      </button>
      <button type="button" role="menuitem" className="dropdown-item" onClick={pick(onDownload)}>
        <i className="bi bi-file-earmark-zip me-2" aria-hidden="true" />
        {t('downloadZip')}
      </button>
      <button type="button" role="menuitem" className="dropdown-item" onClick={pick(onMove)}>
        <i className="bi bi-folder-symlink me-2" aria-hidden="true" />
        {t('moveToFolder')}
      </button>
      <button type="button" role="menuitem" className="dropdown-item" onClick={pick(onCompare)}>
        <i className="bi bi-layout-split me-2" aria-hidden="true" />
        {comparePicked ? t('compareWithPicked') : t('comparePick')}
      </button>
    </div>
  );
}
