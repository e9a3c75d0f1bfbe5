// Short messages for the host, newest first. They live as long as the window:
// neither signing out nor a change of region empties the list.
import { makeAutoObservable } from 'mobx';

export interface AlertItem {
  id: string;
  message: string;
  /** Milliseconds since the Unix epoch. */
  createdAt: number;
}

export interface AlertsDependencies {
  randomUUID?: () => string;
  now?: () => number;
}

export class AlertsStore {
  items: AlertItem[] = [];

  #randomUUID: () => string;
  #now: () => number;

  constructor(deps: AlertsDependencies = {}) {
    this.#randomUUID = deps.randomUUID ?? (() => crypto.randomUUID());
    this.#now = deps.now ?? Date.now;
    makeAutoObservable(this, {}, { autoBind: true });
  }

  get count(): number {
    return this.items.length;
  }

  push(message: string): void {
    this.items.unshift({ id: this.#randomUUID(), message, createdAt: this.#now() });
  }

  dismiss(id: string): void {
    this.items = this.items.filter((item) => item.id !== id);
  }
}

export const alertsStore = new AlertsStore();
