export * from './tokenStorage';
export * from './authGateway';
export * from './authStore';
export * from './signIn';
