// Turning a picked file into a session context: the checks on size and name,
// the Base64 encoding and the hand-over to the service. The create-session
// form and the live edit panel share it; each shows the outcome its own way.
import type { SessionContext } from '../../foundation/cloud';

export const CONTEXT_DOCUMENT_MAX_BYTES = 768_000;
export const CONTEXT_DOCUMENT_EXTENSIONS = [
  'pdf',
  'doc',
  'docx',
  'txt',
  'md',
  'html',
  'htm',
  'png',
  'jpg',
  'jpeg',
  'gif',
  'webp',
] as const;
export const CONTEXT_DOCUMENT_ACCEPT = CONTEXT_DOCUMENT_EXTENSIONS.map((ext) => `.${ext}`).join(',');
const FALLBACK_CONTENT_TYPE = 'application/octet-stream';

/** The text after the last ".", in lower case; the whole name when it has no dot. */
export function contextDocumentExtension(name: string): string {
  return name.slice(name.lastIndexOf('.') + 1).toLowerCase();
}

export function isSupportedContextDocument(name: string): boolean {
  return (CONTEXT_DOCUMENT_EXTENSIONS as readonly string[]).includes(contextDocumentExtension(name));
}

// Spreading a whole file into String.fromCharCode overflows the call stack,
// so the bytes go through in slices well below any engine's argument limit.
const BASE64_SLICE = 0x8000;

/** Standard Base64 (RFC 4648) with padding. */
export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let start = 0; start < bytes.length; start += BASE64_SLICE) {
    binary += String.fromCharCode(...bytes.subarray(start, start + BASE64_SLICE));
  }
  return btoa(binary);
}

export type ProcessContextDocument = (
  documentBase64: string,
  documentName: string,
  contentType: string,
) => Promise<{ context: SessionContext } | null>;

/** The interface text keys of the three refusals. */
export type ContextDocumentErrorKey =
  'session.contextFileTooLarge' | 'session.contextUnsupported' | 'session.contextDocumentError';

export type ContextDocumentOutcome =
  | { kind: 'none' }
  | { kind: 'error'; errorKey: ContextDocumentErrorKey }
  | { kind: 'context'; context: SessionContext };

/** The picked file, or null; the input is cleared so that the same file can be picked again. */
export function takePickedFile(input: HTMLInputElement): File | null {
  const file = input.files?.[0] ?? null;
  input.value = '';
  return file;
}

async function fileBytes(file: Blob): Promise<Uint8Array> {
  if (typeof file.arrayBuffer === 'function') return new Uint8Array(await file.arrayBuffer());
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error ?? new Error('file read failed'));
    reader.readAsArrayBuffer(file);
  });
}

/** Checks one file and has it processed; never rejects. */
export async function processContextFile(
  file: File,
  process: ProcessContextDocument,
): Promise<ContextDocumentOutcome> {
  if (file.size > CONTEXT_DOCUMENT_MAX_BYTES)
    return { kind: 'error', errorKey: 'session.contextFileTooLarge' };
  // Only the name decides; the content is not inspected.
  if (!isSupportedContextDocument(file.name))
    return { kind: 'error', errorKey: 'session.contextUnsupported' };
  try {
    const base64 = bytesToBase64(await fileBytes(file));
    const result = await process(base64, file.name, file.type || FALLBACK_CONTENT_TYPE);
    if (!result) return { kind: 'error', errorKey: 'session.contextDocumentError' };
    return { kind: 'context', context: result.context };
  } catch {
    return { kind: 'error', errorKey: 'session.contextDocumentError' };
  }
}

/** The whole upload from a file input's change: take the first file, clear the input, process. */
export async function uploadContextDocument(
  input: HTMLInputElement,
  process: ProcessContextDocument,
): Promise<ContextDocumentOutcome> {
  const file = takePickedFile(input);
  if (!file) return { kind: 'none' };
  return processContextFile(file, process);
}
