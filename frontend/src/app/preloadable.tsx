// A component kept in a chunk of its own, fetched on first use or ahead of it with
// preload(). Once fetched it draws in the very render that asks for it: a React.lazy
// component suspends for a moment even when its chunk is there, and keys typed in
// that moment would go to the field behind the dialog instead of into it.
import { createElement, lazy, Suspense, type ComponentType } from 'react';

export function preloadable<P extends object>(load: () => Promise<ComponentType<P>>) {
  let loaded: ComponentType<P> | null = null;
  const preload = () =>
    load().then((component) => {
      loaded = component;
      return component;
    });
  const Lazy = lazy(() => preload().then((component) => ({ default: component })));
  function Preloadable(props: P) {
    if (loaded) return createElement(loaded, props);
    return <Suspense fallback={null}>{createElement(Lazy as ComponentType<P>, props)}</Suspense>;
  }
  return Object.assign(Preloadable, { preload });
}
