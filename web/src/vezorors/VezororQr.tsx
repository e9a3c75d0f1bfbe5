// The join QR code of an overlay, and the generator the control panel shares.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';

export type QrGenerator = (url: string) => Promise<string | null>;

// A generated image ends up as an image source: only an image data URL may.
const isImageDataUrl = (value: unknown): value is string =>
  typeof value === 'string' && value.startsWith('data:image/');

type DataUrlRenderer = (text: string, options: Record<string, unknown>) => Promise<unknown>;

function property(holder: unknown, key: string): unknown {
  try {
    return (holder as Record<string, unknown> | null | undefined)?.[key];
  } catch {
    // A module namespace may refuse a name it does not export.
    return undefined;
  }
}

// The library is CommonJS: its operations sit on the default export, or on the namespace itself.
function rendererOf(module: unknown): DataUrlRenderer | null {
  for (const candidate of [property(module, 'default'), module]) {
    const render = property(candidate, 'toDataURL');
    if (typeof render === 'function') return render as DataUrlRenderer;
  }
  return null;
}

/** The address as a PNG QR image data URL, or null for an empty address or any failure. */
export async function generateQr(url: string): Promise<string | null> {
  if (typeof url !== 'string' || url === '') return null;
  try {
    const render = rendererOf(await import('qrcode'));
    if (render === null) return null;
    const result = await render(url, {
      type: 'image/png',
      margin: 1,
      width: 256,
      errorCorrectionLevel: 'M',
      color: { dark: '#000000ff', light: '#ffffffff' },
    });
    return isImageDataUrl(result) ? result : null;
  } catch {
    return null;
  }
}

export interface VezororQrProps {
  url: string;
  caption: string;
  generateQr?: QrGenerator;
}

export function VezororQr({ url, caption, generateQr: generate = generateQr }: VezororQrProps) {
  const { t } = useTranslation();
  const [image, setImage] = useState<string | null>(null);

  // One generation per address; an answer for an address no longer shown is dropped.
  useEffect(() => {
    let current = true;
    let pending: Promise<string | null>;
    try {
      pending = Promise.resolve(generate(url));
    } catch (reason) {
      pending = Promise.reject(reason);
    }
    pending.then(
      (result) => {
        if (current) setImage(isImageDataUrl(result) ? result : null);
      },
      () => {
        if (current) setImage(null);
      },
    );
    return () => {
      current = false;
    };
  }, [url, generate]);

  return (
    <div className="vezoror-window__qr" data-testid="vezoror-qr">
      {image !== null && <img className="vezoror-window__qr-image" src={image} alt={t('vezoror.joinUrl')} />}
      {caption !== '' && (
        <p className="vezoror-window__custom-text" data-testid="vezoror-qr-caption">
          {caption}
        </p>
      )}
    </div>
  );
}
