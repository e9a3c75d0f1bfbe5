export * from './config';
export * from './regionStore';
