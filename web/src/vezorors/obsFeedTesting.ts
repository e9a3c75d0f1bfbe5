// A stand-in socket for the browser-source page's tests.
import type { FeedSocket } from './obsFeedClient';

// Sockets the client opened, in order; the test delivers their messages and closes.
export class FakeSocket implements FeedSocket {
  static opened: FakeSocket[] = [];
  private messages: Array<(event: { data: unknown }) => void> = [];
  private opens: Array<() => void> = [];
  private closes: Array<() => void> = [];
  closeCalls = 0;
  constructor(readonly url: string) {
    FakeSocket.opened.push(this);
  }
  addEventListener(type: 'message' | 'open' | 'close', handler: never): void {
    if (type === 'message') this.messages.push(handler);
    else if (type === 'open') this.opens.push(handler);
    else this.closes.push(handler);
  }
  /** The handshake is done: the server's replay follows. */
  open(): void {
    for (const handler of this.opens) handler();
  }
  close(): void {
    this.closeCalls += 1;
    this.drop();
  }
  /** The connection ends, as a browser reports it. */
  drop(): void {
    for (const handler of this.closes) handler();
  }
  deliver(data: unknown): void {
    const text = typeof data === 'string' ? data : JSON.stringify(data);
    for (const handler of this.messages) handler({ data: text });
  }
  static last(): FakeSocket {
    return FakeSocket.opened.at(-1)!;
  }
}
