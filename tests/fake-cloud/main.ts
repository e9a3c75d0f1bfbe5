// Runs the fake cloud as its own process for tests that drive a browser or
// the application: `npx tsx tests/fake-cloud/main.ts [--port N] [--cert-dir DIR]
// [--token-lifetime SECONDS]` (a short lifetime makes a long run renew its sign-in).
// Prints one JSON line with the region entry, the certificate file and the
// control base (POST <url>/_control/<name>), then serves until stdin closes
// or the process is signalled.
import { makeCertificate } from './cert';
import { startFakeCloud } from './server';

function flag(name: string): string | undefined {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : undefined;
}

const certDir = flag('--cert-dir');
const cloud = await startFakeCloud({
  port: flag('--port') ? Number(flag('--port')) : 0,
  certificate: certDir ? makeCertificate(certDir) : undefined,
  tokenLifetimeSeconds: flag('--token-lifetime') ? Number(flag('--token-lifetime')) : undefined,
});
process.stdout.write(
  `${JSON.stringify({
    url: cloud.url,
    region: cloud.region(),
    certFile: cloud.certificate.certFile,
    control: `${cloud.url}/_control/`,
  })}\n`,
);
const stop = () => {
  void cloud.close().then(() => process.exit(0));
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
process.stdin.on('end', stop);
process.stdin.resume();
