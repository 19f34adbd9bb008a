// The page's data cache. The backend is local and fast, and events say when
// data changed, so data stays fresh until an event or a change invalidates it.
import { QueryClient } from '@tanstack/react-query';

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        staleTime: Infinity,
        retry: false,
        refetchOnWindowFocus: false,
        // A failed background load keeps the data shown before (logged by the view).
        throwOnError: false,
      },
      mutations: { retry: false },
    },
  });
}
