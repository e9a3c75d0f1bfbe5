import { resolveRoute } from './route';

export { resolveRoute, type Route } from './route';

// The entry's only job is to pick which bundle this page needs: browser
// sources never load the application, and the application never loads the
// browser-source page.
if (resolveRoute(window.location.pathname) !== null) void import('./vezorors/obsMain');
else void import('./app/appMain');
