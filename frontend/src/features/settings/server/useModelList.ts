// A page's model list: first what its query loads, then whatever a check or a
// reload after a download found.
import { type QueryKey, useQuery } from '@tanstack/react-query';
import { useEffect, useMemo, useState } from 'react';

const NONE: string[] = [];

export function useModelList(queryKey: QueryKey, load: (signal: AbortSignal) => Promise<string[]>) {
  const initial = useQuery({ queryKey, queryFn: ({ signal }) => load(signal) });
  const [found, setFound] = useState<string[] | null>(null);
  useEffect(() => {
    if (initial.error) console.error('could not list the models:', initial.error);
  }, [initial.error]);
  const models = useMemo(() => found ?? initial.data ?? NONE, [found, initial.data]);
  return { models, setModels: setFound };
}
