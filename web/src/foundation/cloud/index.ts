export * from './service';
export * from './drafts';
export * from './operations.generated';
