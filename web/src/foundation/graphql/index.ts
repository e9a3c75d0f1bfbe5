export * from './client';
export * from './shapers';
export * from './gateways';
