// What every view shares: page-wide services, the event table that keeps the
// data cache fresh, notices and the dialog host.
import { useQueryClient } from '@tanstack/react-query';
import { useEffect } from 'react';
import { Outlet } from 'react-router';
import { DialogHost } from '../shell/DialogHost';
import { Notices } from '../shell/Notices';
import { startServices } from '../shell/services';
import { startEventRefresh } from './eventRefresh';

export function Frame() {
  const queryClient = useQueryClient();
  useEffect(startServices, []);
  useEffect(() => startEventRefresh(queryClient), [queryClient]);
  return (
    <div className="app-frame">
      <Outlet />
      <Notices />
      <DialogHost />
    </div>
  );
}
