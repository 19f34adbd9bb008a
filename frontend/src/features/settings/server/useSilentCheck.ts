import { useEffect, useRef } from 'react';

/** Runs the page's check once, without notices, when the stored address is set. */
export function useSilentCheck(url: string, check: (silent: boolean) => void): void {
  const done = useRef(false);
  useEffect(() => {
    if (done.current) return;
    done.current = true;
    if (url.trim() !== '') check(true);
    // Only the address the page opened with counts.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}
