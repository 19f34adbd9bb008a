// The Studio's reads through commands. Failed background loads are logged and
// keep what was shown before (the query keeps its last data).
import { useQuery } from '@tanstack/react-query';
import { useEffect, useMemo } from 'react';
import {
  GetBrandAnchors,
  GetConfig,
  GetImageSizes,
  GetImagesForHistoryID,
  GetModelCapabilities,
  GetUpscaleCapabilities,
  ListFolders,
  ListModels,
} from '../../api/commands.gen';
import { queryKeys } from '../../api/queryKeys';
import type { UpscaleCapabilities } from '../../api/types';
import type { StudioContext } from './actions';
import { offeredModels, offeredSizes } from './rules';

function logged<T>(what: string, load: () => Promise<T>): () => Promise<T> {
  return () =>
    load().catch((reason: unknown) => {
      console.error(`could not load ${what}:`, reason);
      throw reason;
    });
}

export function useBrandAnchors() {
  return useQuery({
    queryKey: queryKeys.brandAnchors,
    queryFn: logged('the brand anchors', () => GetBrandAnchors()),
    select: orEmpty,
  });
}

export function useSizes() {
  return useQuery({
    queryKey: queryKeys.imageSizes,
    queryFn: logged('the image sizes', () => GetImageSizes()),
    select: offeredSizes,
  });
}

export function useConfig() {
  return useQuery({ queryKey: queryKeys.config, queryFn: logged('the configuration', () => GetConfig()) });
}

/** Model names offered (empty while loading) and the configured default model. */
export function useModels(): { models: string[]; defaultModel: string; loaded: boolean } {
  const config = useConfig().data;
  const query = useQuery({
    queryKey: queryKeys.studioModels,
    queryFn: logged('the models', async () => {
      const capabilities = await GetModelCapabilities().catch((reason: unknown) => {
        console.error('could not load the model capabilities:', reason);
        return [];
      });
      const listed = capabilities && capabilities.length > 0 ? [] : await ListModels();
      return { capabilities: capabilities ?? [], listed: listed ?? [] };
    }),
  });
  const enabled = config?.enabled_models;
  const models = useMemo(
    () => (query.data ? offeredModels(query.data.capabilities, query.data.listed, enabled ?? []) : []),
    [query.data, enabled],
  );
  return { models, defaultModel: config?.selected_model ?? '', loaded: query.isSuccess };
}

const NONE: never[] = [];

/** The backend sends null for an empty list. */
function orEmpty<T>(list: T[] | null): T[] {
  return list ?? NONE;
}

const NO_UPSCALE: UpscaleCapabilities = { available: false, upscale_models: [], supported_scales: [4] };

export function useUpscaleOffer(): UpscaleCapabilities {
  const query = useQuery({
    queryKey: queryKeys.upscaleCapabilities,
    queryFn: logged('the upscale offer', () => GetUpscaleCapabilities()),
  });
  return query.data ?? NO_UPSCALE;
}

export function useFolders() {
  const query = useQuery({ queryKey: queryKeys.folders, queryFn: () => ListFolders(), select: orEmpty });
  useEffect(() => {
    if (query.error) console.error('could not load the folders:', query.error);
  }, [query.error]);
  return query;
}

/** The images of one history entry, in the order the backend keeps them. */
export function useEntryImages(historyId: number | null) {
  return useQuery({
    queryKey: queryKeys.entryImages(historyId ?? 0),
    queryFn: logged("the entry's images", () => GetImagesForHistoryID(historyId ?? 0)),
    enabled: historyId !== null && historyId > 0,
    select: orEmpty,
  });
}

/** The loaded lists the panel's rules need, empty while they load. */
export function useStudioContext(): StudioContext {
  const anchors = useBrandAnchors().data;
  const sizes = useSizes().data;
  const { models, defaultModel } = useModels();
  return useMemo(() => ({ anchors: anchors ?? NONE, sizes: sizes ?? NONE, models, defaultModel }), [anchors, sizes, models, defaultModel]);
}
