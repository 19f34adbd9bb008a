// The image with a draggable selection. Pointer events serve mouse, touch and
// pen alike; a press starts the selection, moving extends it (held inside the
// image), and releasing or leaving the image ends it. A selection under the
// minimum size is dropped, so a plain click clears the selection.
import { type PointerEvent, type RefObject, useRef, useState } from 'react';
import { clampPoint, isRegion, type Point, type Rect, rectBetween, type Size, sizeLabel } from './region';

export interface Selection {
  rect: Rect;
  /** The image's displayed size when the selection was made. */
  displayed: Size;
}

interface Props {
  src: string;
  alt: string;
  imageRef: RefObject<HTMLImageElement | null>;
  selection: Selection | null;
  onSelect: (selection: Selection | null) => void;
  onLoad: (natural: Size) => void;
  onError: () => void;
}

export function RegionSelector({ src, alt, imageRef, selection, onSelect, onLoad, onError }: Props) {
  const start = useRef<Point | null>(null);
  const [dragged, setDragged] = useState<Rect | null>(null);

  const shownSize = (): Size => {
    const box = imageRef.current?.getBoundingClientRect();
    return { width: box?.width ?? 0, height: box?.height ?? 0 };
  };
  const pointOf = (e: PointerEvent): Point => {
    const box = imageRef.current?.getBoundingClientRect();
    if (!box) return { x: 0, y: 0 };
    return clampPoint({ x: e.clientX - box.left, y: e.clientY - box.top }, box);
  };

  const onPointerDown = (e: PointerEvent) => {
    // No preventDefault: the dialog needs the mouse events that follow, to tell
    // a drag released over the backdrop from a click on it.
    if (!e.isPrimary || e.button !== 0) return;
    const p = pointOf(e);
    start.current = p;
    setDragged({ ...p, width: 0, height: 0 });
  };
  const onPointerMove = (e: PointerEvent) => {
    if (start.current) setDragged(rectBetween(start.current, pointOf(e)));
  };
  const finish = (e: PointerEvent) => {
    if (!start.current) return;
    const rect = rectBetween(start.current, pointOf(e));
    start.current = null;
    setDragged(null);
    onSelect(isRegion(rect) ? { rect, displayed: shownSize() } : null);
  };

  const shown = dragged ?? selection?.rect ?? null;
  return (
    <div
      className="analysis-frame"
      data-testid="analysis-frame"
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={finish}
      onPointerLeave={finish}
      onPointerCancel={finish}
    >
      <img
        ref={imageRef}
        src={src}
        alt={alt}
        className="analysis-image"
        draggable={false}
        onLoad={(e) => onLoad({ width: e.currentTarget.naturalWidth, height: e.currentTarget.naturalHeight })}
        onError={onError}
      />
      {shown && (
        <div
          className="analysis-selection"
          data-testid="analysis-selection"
          style={{ left: shown.x, top: shown.y, width: shown.width, height: shown.height }}
        >
          {isRegion(shown) && <span className="analysis-size">{sizeLabel(shown)}</span>}
        </div>
      )}
    </div>
  );
}
