// A square thumbnail that shows its BlurHash at once and asks for the real
// thumbnail only when it comes within 100 px of the visible area; the loaded
// image fades in over the placeholder.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { blurhashDataUrl } from '../lib/blurhashCache';
import { thumbnailUrl } from '../lib/urls';

interface LazyThumbnailProps {
  /** Relative image path (or any form thumbnailUrl accepts); empty for none. */
  file: string;
  blurhash?: string | null;
  /** Requested thumbnail size in pixels (square). */
  size?: number;
  className?: string;
  /** Shown when there is neither a file nor a BlurHash. */
  fallback?: ReactNode;
  alt?: string;
}

export function LazyThumbnail({ file, blurhash, size = 128, className = '', fallback = null, alt = '' }: LazyThumbnailProps) {
  const box = useRef<HTMLDivElement>(null);
  const [near, setNear] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const placeholder = blurhashDataUrl(blurhash);

  useEffect(() => {
    setLoaded(false);
    const element = box.current;
    if (!element || !file) return;
    if (typeof IntersectionObserver === 'undefined') {
      setNear(true);
      return;
    }
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) {
          setNear(true);
          observer.disconnect();
        }
      },
      { rootMargin: '100px', threshold: 0.1 },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [file]);

  return (
    <div ref={box} className={`lazy-thumb ${className}`}>
      {placeholder && <img src={placeholder} alt="" aria-hidden="true" className="lazy-thumb-layer" />}
      {near && file && (
        <img
          src={thumbnailUrl(file, size, size)}
          alt={alt}
          loading="lazy"
          decoding="async"
          className={`lazy-thumb-layer lazy-thumb-image${loaded ? ' is-loaded' : ''}`}
          onLoad={() => setLoaded(true)}
        />
      )}
      {!placeholder && !file && fallback}
    </div>
  );
}
