// The two ways of looking at a pair of images: a wipe, where a slider uncovers
// the first image over the second, and side by side, where both panes share one
// zoom and pan (the wheel zooms about the pointer, dragging pans, a double
// click goes back to the whole image).
import { useRef, type PointerEvent, type WheelEvent } from 'react';
import { useT } from '../../i18n';
import { zoomAt } from './compareRules';

export interface Shown {
  url: string;
  label: string;
}

export interface View {
  scale: number;
  x: number;
  y: number;
}

export const WHOLE: View = { scale: 1, x: 0, y: 0 };

/** The wipe: the first image shows left of the slider, the second right of it. */
export function WipeView({ first, second, position, onPosition }: { first: Shown; second: Shown; position: number; onPosition: (p: number) => void }) {
  const t = useT();
  const box = useRef<HTMLDivElement>(null);
  const follow = (e: PointerEvent) => {
    const rect = box.current?.getBoundingClientRect();
    if (!rect || rect.width === 0) return;
    onPosition(Math.round(Math.min(100, Math.max(0, ((e.clientX - rect.left) / rect.width) * 100))));
  };
  return (
    <div
      ref={box}
      className="compare-wipe"
      onPointerDown={(e) => {
        e.currentTarget.setPointerCapture(e.pointerId);
        follow(e);
      }}
      onPointerMove={(e) => {
        if (e.currentTarget.hasPointerCapture(e.pointerId)) follow(e);
      }}
    >
      <img className="compare-wipe-under" src={second.url} alt={second.label} draggable={false} />
      <img className="compare-wipe-over" src={first.url} alt={first.label} draggable={false} style={{ clipPath: `inset(0 ${100 - position}% 0 0)` }} />
      <div
        className="compare-wipe-handle"
        role="slider"
        tabIndex={0}
        aria-label={t('compareSlider')}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={position}
        aria-valuetext={t('compareSliderValue', { percent: position })}
        aria-orientation="horizontal"
        style={{ left: `${position}%` }}
        data-testid="compare-slider"
      >
        <span className="compare-wipe-grip" aria-hidden="true">
          <i className="bi bi-chevron-left" />
          <i className="bi bi-chevron-right" />
        </span>
      </div>
      <span className="compare-tag compare-tag-left" aria-hidden="true">
        A
      </span>
      <span className="compare-tag compare-tag-right" aria-hidden="true">
        B
      </span>
    </div>
  );
}

function Pane({ shown, tag, view, onView }: { shown: Shown; tag: string; view: View; onView: (v: View) => void }) {
  const drag = useRef<{ x: number; y: number; view: View } | null>(null);
  const wheel = (e: WheelEvent<HTMLDivElement>) => {
    const rect = e.currentTarget.getBoundingClientRect();
    onView(zoomAt(view, e.deltaY < 0 ? 1.25 : 0.8, e.clientX - rect.left - rect.width / 2, e.clientY - rect.top - rect.height / 2));
  };
  return (
    <div
      className={`compare-pane${view.scale > 1 ? ' is-zoomed' : ''}`}
      onWheel={wheel}
      onDoubleClick={() => onView(WHOLE)}
      onPointerDown={(e) => {
        e.currentTarget.setPointerCapture(e.pointerId);
        drag.current = { x: e.clientX, y: e.clientY, view };
      }}
      onPointerMove={(e) => {
        const from = drag.current;
        if (from && view.scale > 1) onView({ ...from.view, x: from.view.x + e.clientX - from.x, y: from.view.y + e.clientY - from.y });
      }}
      onPointerUp={() => {
        drag.current = null;
      }}
    >
      <img
        src={shown.url}
        alt={shown.label}
        draggable={false}
        style={{ transform: `translate(${view.x}px, ${view.y}px) scale(${view.scale})` }}
      />
      <span className="compare-tag compare-tag-left" aria-hidden="true">
        {tag}
      </span>
    </div>
  );
}

/** Both images beside each other, zoomed and panned together. */
export function SideBySide({ first, second, view, onView }: { first: Shown; second: Shown; view: View; onView: (v: View) => void }) {
  return (
    <div className="compare-side">
      <Pane shown={first} tag="A" view={view} onView={onView} />
      <Pane shown={second} tag="B" view={view} onView={onView} />
    </div>
  );
}
