import { ComingSoon } from '../../components/ComingSoon';
import { useT } from '../../i18n';

export function ImageDetailsPage({ imageId }: { imageId: number }) {
  const t = useT();
  return (
    <ComingSoon title={t('detailsTitle')} icon="bi-image">
      <p className="text-body-secondary small">
        {t('imageId')}: {imageId}
      </p>
    </ComingSoon>
  );
}
