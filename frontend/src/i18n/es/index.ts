import type { MessageTable } from '../en';
import { errors } from './errors';
import { extra } from './extra';
import { history } from './history';
import { library } from './library';
import { servers } from './servers';
import { settings } from './settings';
import { shell } from './shell';
import { studio } from './studio';

export const es: MessageTable = { ...shell, ...studio, ...history, ...settings, ...servers, ...library, ...extra, errors };
