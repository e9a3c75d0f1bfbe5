export * from './alertsStore';
export * from './heartbeatStore';
export * from './hostStore';
export * from './liveSessionStore';
export * from './liveSubscriptions';
export * from './profileStore';
