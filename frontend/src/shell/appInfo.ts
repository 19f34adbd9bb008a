// Facts about the running program that the frame shows: the version and the
// main server's address (which the connection error text names).
import { create } from 'zustand';
import { GetConfig, GetVersion } from '../api/commands.gen';

interface AppInfo {
  version: string;
  ollamaUrl: string;
}

export const useAppInfo = create<AppInfo>(() => ({ version: '', ollamaUrl: '' }));

export async function loadAppInfo(): Promise<void> {
  const [version, config] = await Promise.allSettled([GetVersion(), GetConfig()]);
  if (version.status === 'fulfilled') useAppInfo.setState({ version: version.value ?? '' });
  else console.error('could not load the version:', version.reason);
  if (config.status === 'fulfilled') useAppInfo.setState({ ollamaUrl: config.value?.ollama_url ?? '' });
  else console.error('could not load the configuration:', config.reason);
}
