// A column width that follows a drag handle: pointer events, so mouse, pen and
// touch work; released anywhere; the arrow keys move a focused handle too.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';

export const PROMPT_MIN = 250;
export const PROMPT_MAX = 800;
export const HISTORY_MIN = 250;
export const MIDDLE_MIN = 400;

export const clampPromptWidth = (x: number) => Math.min(PROMPT_MAX, Math.max(PROMPT_MIN, x));

/** The history column: from the pointer to the right edge, 250 up to the smaller of 1200 and the window less 400. */
export function clampHistoryWidth(width: number, windowWidth: number): number {
  return Math.max(HISTORY_MIN, Math.min(width, Math.min(1200, windowWidth - 400)));
}

export function useDragWidth(initial: number, fromPointer: (clientX: number) => number) {
  const [width, setWidth] = useState(initial);
  const [dragging, setDragging] = useState(false);
  const toWidth = useRef(fromPointer);
  toWidth.current = fromPointer;

  useEffect(() => {
    if (!dragging) return;
    const move = (e: globalThis.PointerEvent) => setWidth(toWidth.current(e.clientX));
    const end = () => setDragging(false);
    document.body.classList.add('is-resizing');
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', end);
    window.addEventListener('pointercancel', end);
    return () => {
      document.body.classList.remove('is-resizing');
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', end);
      window.removeEventListener('pointercancel', end);
    };
  }, [dragging]);

  const onPointerDown = useCallback((e: PointerEvent) => {
    e.preventDefault();
    setDragging(true);
  }, []);

  /** Arrow keys move by 16 px in the direction the handle would be dragged. */
  const onKeyDown = useCallback((e: KeyboardEvent, direction: 1 | -1, clamp: (w: number) => number) => {
    if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
    e.preventDefault();
    setWidth((w) => clamp(w + (e.key === 'ArrowRight' ? 16 : -16) * direction));
  }, []);

  return { width, dragging, onPointerDown, onKeyDown };
}

interface ResizeHandleProps {
  label: string;
  drag: ReturnType<typeof useDragWidth>;
  /** 1 when dragging right widens the column, -1 when it narrows it. */
  direction: 1 | -1;
  clamp: (width: number) => number;
  testId: string;
}

/** The vertical bar between two columns: a focusable separator that reports its column's width. */
export function ResizeHandle({ label, drag, direction, clamp, testId }: ResizeHandleProps) {
  return (
    <div
      className="studio-handle"
      role="separator"
      aria-orientation="vertical"
      aria-label={label}
      aria-valuenow={drag.width}
      tabIndex={0}
      onPointerDown={drag.onPointerDown}
      onKeyDown={(e) => drag.onKeyDown(e, direction, clamp)}
      data-testid={testId}
    />
  );
}
