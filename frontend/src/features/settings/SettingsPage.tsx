import { useParams } from 'react-router';
import { NotFound } from '../../shell/NotFound';
import { DataPage } from './data/DataPage';
import { AnchorsPage } from './catalog/AnchorsPage';
import { SizesPage } from './catalog/SizesPage';
import { Dashboard } from './Dashboard';
import { SettingsFrame } from './frame/SettingsFrame';
import { GeneralPage } from './GeneralPage';
import { ImageApiPage } from './server/ImageApiPage';
import { ModelsPage } from './server/ModelsPage';
import { ServerModelsHub } from './server/ServerModelsHub';
import { ANALYSIS_PAGE, OPTIMIZATION_PAGE, TaskServerPage } from './server/TaskServerPage';
import { TranslationPage } from './server/TranslationPage';
import { UpscalePage } from './server/UpscalePage';
import './settings.css';

const PAGES: Record<string, () => React.JSX.Element> = {
  general: GeneralPage,
  anchors: AnchorsPage,
  sizes: SizesPage,
  data: DataPage,
  'server-models': ServerModelsHub,
  ollama: ModelsPage,
  'image-api': ImageApiPage,
  upscale: UpscalePage,
  analysis: () => <TaskServerPage setup={ANALYSIS_PAGE} />,
  optimization: () => <TaskServerPage setup={OPTIMIZATION_PAGE} />,
  translation: TranslationPage,
};

/** The settings dashboard ("/settings") and each settings page ("/settings/<page>"), inside the settings frame. */
export function SettingsPage() {
  const { page } = useParams();
  if (page === undefined) {
    return (
      <SettingsFrame page={undefined}>
        <Dashboard />
      </SettingsFrame>
    );
  }
  const Page = PAGES[page];
  if (!Page) return <NotFound />;
  return (
    <SettingsFrame page={page}>
      {/* A fresh page per route: working copies are forgotten when a page is left. */}
      <Page key={page} />
    </SettingsFrame>
  );
}
