// An X server of the test's own with openbox on it: maximizing, restoring and
// moving a window need a window manager, which xvfb-run alone does not give.
// The pointer is worked with xdotool.
import { execFile, spawn, type ChildProcess } from "node:child_process";
import { promisify } from "node:util";
import { endProcess } from "./app";

const run = promisify(execFile);
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export interface ManagedDisplay {
  /** ":N", for DISPLAY. */
  readonly display: string;
  /** Runs an X client on this display; answers its standard output. */
  x(command: string, args: string[]): Promise<string>;
  /** xdotool with these arguments. */
  pointer(...args: Array<string | number>): Promise<string>;
  close(): Promise<void>;
}

export async function startManagedDisplay(
  width = 1920,
  height = 1200,
): Promise<ManagedDisplay> {
  // -displayfd 3: the server picks a free display and writes its number on fd 3.
  const server: ChildProcess = spawn(
    "Xvfb",
    [
      "-displayfd",
      "3",
      "-screen",
      "0",
      `${width}x${height}x24`,
      "-nolisten",
      "tcp",
      "-noreset",
    ],
    { stdio: ["ignore", "ignore", "pipe", "pipe"] },
  );
  const number = await new Promise<string>((resolve, reject) => {
    let text = "";
    const timer = setTimeout(
      () => reject(new Error("Xvfb did not report its display in time")),
      15_000,
    );
    server.stdio[3]!.on("data", (chunk: Buffer) => {
      text += chunk.toString();
      if (text.includes("\n")) {
        clearTimeout(timer);
        resolve(text.trim());
      }
    });
    server.once("exit", (code) =>
      reject(new Error(`Xvfb ended at start (${code})`)),
    );
  });
  const display = `:${number}`;
  const env = { ...process.env, DISPLAY: display };
  const x = async (command: string, args: string[]) =>
    (await run(command, args, { env, timeout: 15_000 })).stdout;

  const wm = spawn("openbox", ["--sm-disable"], { env, stdio: "ignore" });
  const stop = async () => {
    await endProcess(wm, 2000);
    await endProcess(server, 2000);
  };
  const end = Date.now() + 15_000;
  for (;;) {
    const check = await x("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"]).catch(
      () => "",
    );
    if (check.includes("window id")) break;
    if (Date.now() > end) {
      await stop();
      throw new Error("openbox did not take the screen in time");
    }
    await sleep(100);
  }

  return {
    display,
    x,
    pointer: (...args) => x("xdotool", args.map(String)),
    close: stop,
  };
}
