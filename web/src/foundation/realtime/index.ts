export * from './bridge';
export * from './subscriptionManager';
export * from './connectionState';
export * from './data';
export * from './ids';
