export { AnalysisDialog } from './AnalysisDialog';
