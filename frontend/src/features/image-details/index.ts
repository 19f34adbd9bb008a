export { ImageDetailsPage } from './ImageDetailsPage';
