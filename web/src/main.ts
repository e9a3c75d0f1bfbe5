import { resolveRoute } from './route';

// The entry's only job is to pick which bundle this page needs; the control
// panel and the browser-source page never load each other's code.
const root = document.getElementById('root');
if (root && resolveRoute(window.location.pathname) === null) {
  root.textContent = 'Parlino Vezoror';
}
