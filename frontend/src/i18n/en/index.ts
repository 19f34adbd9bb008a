import { errors } from './errors';
import { extra } from './extra';
import { history } from './history';
import { library } from './library';
import { servers } from './servers';
import { settings } from './settings';
import { shell } from './shell';
import { studio } from './studio';

/** Message groups, kept apart so that each file stays readable. */
export const enGroups = { shell, studio, history, settings, servers, library, extra };

export const en = { ...shell, ...studio, ...history, ...settings, ...servers, ...library, ...extra, errors };

export type MessageTable = typeof en;
