import { useEffect, useState } from 'react';
import { Badge, Spinner, Table } from 'react-bootstrap';
import { Dialog } from '../components/Dialog';
import { GetStatistics } from '../api/commands.gen';
import type { StatisticsResponse } from '../api/types';
import { useT } from '../i18n';
import { formatDuration } from '../lib/duration';
import { useAppInfo } from './appInfo';

const COMPONENTS = [
  'React',
  'Bootstrap',
  'Bootstrap Icons',
  'i18next',
  'zustand',
  'BlurHash',
  'Inter',
  'cpp-httplib',
  'SQLite',
  'libvips',
  'nlohmann/json',
  'spdlog',
];

type Stats = { state: 'loading' } | { state: 'failed' } | { state: 'ready'; value: StatisticsResponse };

interface AboutBoxProps {
  show: boolean;
  onHide: () => void;
}

export function AboutBox({ show, onHide }: AboutBoxProps) {
  const t = useT();
  const version = useAppInfo((s) => s.version);
  const [stats, setStats] = useState<Stats>({ state: 'loading' });

  useEffect(() => {
    if (!show) return;
    let live = true;
    setStats({ state: 'loading' });
    GetStatistics().then(
      (value) => live && setStats({ state: 'ready', value }),
      (reason: unknown) => {
        console.error('could not load the statistics:', reason);
        if (live) setStats({ state: 'failed' });
      },
    );
    return () => {
      live = false;
    };
  }, [show]);

  return (
    <Dialog aria-labelledby="about-title" show={show} onHide={onHide} centered>
      <Dialog.Header closeButton closeLabel={t('close')}>
        <Dialog.Title id="about-title">{t('abouttitle')}</Dialog.Title>
      </Dialog.Header>
      <Dialog.Body>
        <div className="d-flex align-items-center gap-3 mb-3">
          <i className="bi bi-stars about-mark text-primary" aria-hidden="true" />
          <div>
            <div className="h4 mb-0">
              {t('appName')}{' '}
              {version !== '' && (
                <Badge bg="secondary" className="align-middle fs-6">
                  v{version}
                </Badge>
              )}
            </div>
            <div className="text-body-secondary">{t('appDescription')}</div>
          </div>
        </div>
        {stats.state === 'loading' && <Spinner animation="border" size="sm" role="status" aria-label={t('loading')} />}
        {stats.state === 'failed' && <p className="text-body-secondary">{t('statsUnavailable')}</p>}
        {stats.state === 'ready' && (
          <Table size="sm" className="about-stats">
            <thead>
              <tr>
                <th scope="col" />
                <th scope="col">{t('statsImages')}</th>
                <th scope="col">{t('statsProcessingTime')}</th>
              </tr>
            </thead>
            <tbody>
              <tr>
                <th scope="row">{t('sessionLabel')}</th>
                <td>{stats.value.session_image_count}</td>
                <td>{formatDuration(stats.value.session_processing_time_ms)}</td>
              </tr>
              <tr>
                <th scope="row">{t('allTimeLabel')}</th>
                <td>{stats.value.all_time_image_count}</td>
                <td>{formatDuration(stats.value.all_time_processing_time_ms)}</td>
              </tr>
            </tbody>
          </Table>
        )}
        <p className="mt-3 mb-2">
          <span className="fw-semibold">{t('licenseInfo')}:</span> {t('mitLicense')}
        </p>
        <h2 className="h6 mb-1">{t('opensourceComponents')}</h2>
        <p className="small text-body-secondary mb-0">{COMPONENTS.join(' · ')}</p>
      </Dialog.Body>
    </Dialog>
  );
}
