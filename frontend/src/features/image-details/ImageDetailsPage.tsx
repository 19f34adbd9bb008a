// Route "/image/<id>": one image with every field of its entry, download and
// delete, and the prompt it was generated from.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { Badge, Button, OverlayTrigger, Spinner, Table, Tooltip } from 'react-bootstrap';
import { useNavigate } from 'react-router';
import { DeleteSingleImage, GetBrandAnchors, GetImageDetails } from '../../api/commands.gen';
import { queryKeys } from '../../api/queryKeys';
import type { BrandAnchor, ImageDetails } from '../../api/types';
import { currentLocale, useT } from '../../i18n';
import { imageUrl } from '../../lib/urls';
import { confirmDialog } from '../../shell/dialogs';
import { errorMessage } from '../../shell/errors';
import { notify } from '../../shell/notices';
import { CopySettingsButton } from './CopySettingsButton';
import { anchorNames, baseName, formatOf, generationSeconds, shownPrompt, showsTemplate } from './detailsRules';
import './imageDetails.css';

export function ImageDetailsPage({ imageId }: { imageId: number }) {
  const t = useT();
  const navigate = useNavigate();
  const details = useQuery({ queryKey: queryKeys.imageDetails(imageId), queryFn: ({ signal }) => GetImageDetails(imageId, { signal }) });
  const anchors = useQuery({ queryKey: queryKeys.brandAnchors, queryFn: ({ signal }) => GetBrandAnchors({ signal }) });

  useEffect(() => {
    if (details.isError) notify(`${t('errorLoadingImageDetails')}: ${errorMessage(details.error)}`, 'error');
  }, [details.isError, details.error, t]);
  useEffect(() => {
    if (anchors.isError) console.error('could not load the brand anchors:', anchors.error);
  }, [anchors.isError, anchors.error]);

  const remove = async (image: ImageDetails) => {
    if (!(await confirmDialog(t('deleteImage'), t('confirmDelete'), t('cancel'), t('delete'), true))) return;
    try {
      await DeleteSingleImage(image.id);
    } catch (e) {
      notify(`${t('imageDeleteError')} ${errorMessage(e)}`, 'error');
      return;
    }
    notify(t('imageDeleteSuccess'), 'success');
    navigate('/');
  };

  return (
    <div className="details-page">
      <div className="details-topbar">
        <Button variant="outline-secondary" size="sm" onClick={() => navigate('/')}>
          <i className="bi bi-arrow-left me-2" aria-hidden="true" />
          {t('backToStudio')}
        </Button>
      </div>
      {/* Every state of the page has its heading; with the image it heads the side column. */}
      {!details.data && <h1 className="visually-hidden">{t('detailsTitle')}</h1>}
      {details.isPending ? (
        <div className="details-message">
          <Spinner animation="border" size="sm" className="me-2" aria-hidden="true" />
          {t('loading')}
        </div>
      ) : details.data ? (
        <DetailsBody image={details.data} anchors={anchors.data ?? []} onDelete={(image) => void remove(image)} />
      ) : (
        <div className="details-message">
          <i className="bi bi-image me-2" aria-hidden="true" />
          {t('imageNotFound')}
        </div>
      )}
    </div>
  );
}

function DetailsBody({ image, anchors, onDelete }: { image: ImageDetails; anchors: readonly BrandAnchor[]; onDelete: (image: ImageDetails) => void }) {
  const t = useT();
  const [missing, setMissing] = useState(false);
  const name = baseName(image.filename);
  const names = anchorNames(image, anchors);
  const batchValues = Object.entries(image.batch_values ?? {});
  const tags = image.tags ?? [];
  const created = Date.parse(image.created_at);

  return (
    <div className="details-layout">
      <aside className="details-side">
        <h1 className="h5">{t('detailsTitle')}</h1>
        {tags.length > 0 && (
          <div className="details-tags">
            {tags.map((tag) => (
              <Badge key={tag} bg="secondary">
                {tag}
              </Badge>
            ))}
          </div>
        )}
        <dl className="details-fields">
          <dt>{t('name')}</dt>
          <dd className="text-break">{name}</dd>
          <dt>{t('resolution')}</dt>
          <dd>
            {image.width} x {image.height}
          </dd>
          <dt>{t('format')}</dt>
          <dd>{formatOf(image.filename)}</dd>
          <dt>{t('model')}</dt>
          <dd className="details-inline text-break">
            {image.model || t('unknown')}
            {tags.includes('upscaled') && (
              <Badge bg="info">
                {t('upscaledImage')}
              </Badge>
            )}
          </dd>
          <dt>{t('brandAnchorLabel')}</dt>
          <dd className="details-tags">
            {names.length > 0
              ? names.map((n, i) => (
                  <Badge key={`${n}-${i}`} bg="primary">
                    {n}
                  </Badge>
                ))
              : t('none')}
          </dd>
          <dt>{t('seedLabel')}</dt>
          <dd className="details-inline">
            {image.seed}
            {image.is_random_seed && (
              <OverlayTrigger overlay={<Tooltip>{t('randomSeed')}</Tooltip>}>
                <i className="bi bi-shuffle" role="img" aria-label={t('randomSeed')} tabIndex={0} />
              </OverlayTrigger>
            )}
          </dd>
          <dt>{t('created')}</dt>
          <dd>{Number.isNaN(created) ? '' : new Date(created).toLocaleString(currentLocale())}</dd>
          <dt>{t('generationTime')}</dt>
          <dd>{generationSeconds(image.generation_time_ms)}</dd>
        </dl>
        <div className="details-actions">
          <a className="btn btn-primary" href={imageUrl(image.filename)} download={name}>
            <i className="bi bi-download me-2" aria-hidden="true" />
            {t('download')}
          </a>
          <CopySettingsButton imageId={image.id} />
          <Button variant="outline-danger" onClick={() => onDelete(image)}>
            <i className="bi bi-trash me-2" aria-hidden="true" />
            {t('delete')}
          </Button>
        </div>
      </aside>
      <main className="details-main">
        <div className="details-image">
          {missing ? (
            <div className="details-missing" role="status">
              <i className="bi bi-file-earmark-x" aria-hidden="true" />
              <span>{t('imageFileMissing')}</span>
            </div>
          ) : (
            <img src={imageUrl(image.filename)} alt={image.prompt} onError={() => setMissing(true)} />
          )}
        </div>
        <section className="details-prompt">
          <h2 className="h6">{t('promptAsGenerated')}</h2>
          <p className="details-text">{shownPrompt(image) || t('noPromptAvailable')}</p>
          {image.negative_prompt && (
            <>
              <h2 className="h6">{t('negativePrompt')}</h2>
              <p className="details-text" data-testid="details-negative-prompt">
                {image.negative_prompt}
              </p>
            </>
          )}
          {batchValues.length > 0 && (
            <>
              <h2 className="h6">{t('batchValuesLabel')}</h2>
              <Table size="sm" className="details-batch">
                <tbody>
                  {batchValues.map(([variable, value]) => (
                    <tr key={variable}>
                      <th scope="row">${variable}$</th>
                      <td className="text-break">{value}</td>
                    </tr>
                  ))}
                </tbody>
              </Table>
              {image.batch_values_derived && <p className="small text-body-secondary">{t('batchValuesDerived')}</p>}
            </>
          )}
          {showsTemplate(image) && (
            <>
              <h2 className="h6">{t('promptTemplate')}</h2>
              <p className="details-text">{image.prompt}</p>
            </>
          )}
        </section>
      </main>
    </div>
  );
}
