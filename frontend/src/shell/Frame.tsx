import { useEffect } from 'react';
import { Outlet } from 'react-router';
import { DialogHost } from './DialogHost';
import { Notices } from './Notices';
import { startServices } from './services';

/** What every view shares: services, notices and the dialog host. */
export function Frame() {
  useEffect(startServices, []);
  return (
    <div className="app-frame">
      <Outlet />
      <Notices />
      <DialogHost />
    </div>
  );
}
