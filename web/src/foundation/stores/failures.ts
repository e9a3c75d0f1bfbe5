// The text a store keeps for a failed call: the message of an error object,
// else the store's own fixed text. The client's failures for service errors
// are plain response objects and carry no message of their own.
export function failureText(error: unknown, fallback: string): string {
  return error instanceof Error && error.message !== '' ? error.message : fallback;
}
