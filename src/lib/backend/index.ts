export { connectBackend, errorText, DESKTOP_ONLY_MESSAGE } from './backendApi';
export type * from './types';
