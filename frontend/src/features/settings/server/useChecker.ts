// The state of a page's connection check: whether one runs and whether one
// succeeded since the page opened. A check that hangs or fails gives the
// button back; a page left meanwhile drops the late answer.
import { useCallback, useEffect, useRef, useState } from 'react';

export function useChecker() {
  const [checking, setChecking] = useState(false);
  const [verified, setVerified] = useState(false);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  /** Runs a check; `probe` resolves true when the server answered as wanted. */
  const run = useCallback(async (probe: (isLive: () => boolean) => Promise<boolean>) => {
    setChecking(true);
    try {
      const ok = await probe(() => live.current);
      if (live.current) setVerified(ok);
    } finally {
      if (live.current) setChecking(false);
    }
  }, []);

  return { checking, verified, run };
}
