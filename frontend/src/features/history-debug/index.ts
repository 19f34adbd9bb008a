export { HistoryDebugPage } from './HistoryDebugPage';
