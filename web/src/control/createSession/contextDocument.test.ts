import { describe, expect, it, vi } from 'vitest';
import {
  bytesToBase64,
  contextDocumentExtension,
  CONTEXT_DOCUMENT_MAX_BYTES,
  processContextFile,
  uploadContextDocument,
  type ProcessContextDocument,
} from './contextDocument';

const CONTEXT = { general: [{ key: 'topic', value: 'Harvest' }] };
const processing = () => vi.fn<ProcessContextDocument>(async () => ({ context: CONTEXT }));

const fileOf = (size: number, name: string, type = '') =>
  new File([new Uint8Array(size).fill(65)], name, { type });

describe('context document checks', () => {
  it.each([
    ['NOTES.PDF', 'pdf'],
    ['pdf', 'pdf'],
    ['slides.v2.docx', 'docx'],
    ['x.zip', 'zip'],
    ['trailing.', ''],
  ])('the extension of %s is %s', (name, extension) => {
    expect(contextDocumentExtension(name)).toBe(extension);
  });

  it.each([
    ['exactly the limit', CONTEXT_DOCUMENT_MAX_BYTES, 'notes.txt', 'context'],
    ['one byte more', CONTEXT_DOCUMENT_MAX_BYTES + 1, 'notes.txt', 'session.contextFileTooLarge'],
    ['an upper-case name', 10, 'NOTES.PDF', 'context'],
    ['a name that is only the extension', 10, 'pdf', 'context'],
    ['a text file named .zip', 10, 'x.zip', 'session.contextUnsupported'],
    ['a name without an extension', 10, 'notes', 'session.contextUnsupported'],
  ])('%s', async (_name, size, fileName, expected) => {
    const process = processing();
    const outcome = await processContextFile(fileOf(size, fileName, 'text/plain'), process);
    expect(outcome.kind === 'error' ? outcome.errorKey : outcome.kind).toBe(expected);
    expect(process).toHaveBeenCalledTimes(expected === 'context' ? 1 : 0);
  });

  it('sends standard Base64 of the whole file, and octet-stream without a type', async () => {
    const bytes = new Uint8Array(CONTEXT_DOCUMENT_MAX_BYTES).map((_, i) => (i * 7919) % 256);
    const process = processing();
    await processContextFile(new File([bytes], 'scan.png'), process);
    const [base64, name, type] = process.mock.calls[0]!;
    expect(base64).toBe(Buffer.from(bytes).toString('base64'));
    expect([name, type]).toEqual(['scan.png', 'application/octet-stream']);
    expect(bytesToBase64(new Uint8Array([0xfb, 0xff]))).toBe('+/8=');
  });

  it.each([
    ['answers no result', async () => null],
    ['throws', async () => Promise.reject(new Error('boom'))],
  ])('reports a processing that %s as not processed', async (_name, impl) => {
    const outcome = await processContextFile(fileOf(3, 'a.md'), vi.fn<ProcessContextDocument>(impl));
    expect(outcome).toEqual({ kind: 'error', errorKey: 'session.contextDocumentError' });
  });
});

describe('uploadContextDocument', () => {
  it('takes the first picked file and clears the input at once', async () => {
    const input = document.createElement('input');
    input.type = 'file';
    const first = fileOf(3, 'first.txt');
    Object.defineProperty(input, 'files', { value: [first, fileOf(3, 'second.txt')], configurable: true });
    let cleared = false;
    const process = vi.fn<ProcessContextDocument>(async () => {
      cleared = input.value === '';
      return { context: CONTEXT };
    });
    const spy = vi.spyOn(input, 'value', 'set');
    expect(await uploadContextDocument(input, process)).toEqual({ kind: 'context', context: CONTEXT });
    expect(spy).toHaveBeenCalledWith('');
    expect(cleared).toBe(true);
    expect(process.mock.calls.map((call) => call[1])).toEqual(['first.txt']);
  });

  it('does nothing without a file', async () => {
    const input = document.createElement('input');
    input.type = 'file';
    const process = processing();
    expect(await uploadContextDocument(input, process)).toEqual({ kind: 'none' });
    expect(process).not.toHaveBeenCalled();
  });
});
