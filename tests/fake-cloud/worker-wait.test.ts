// The go-live's wait for the audio worker over the web UI's real host gateway
// and client library, against scripted worker answers of the fake cloud. The
// wait's timers turn by hand; the process's own timers stay real, since the
// HTTP client needs them.
import { Amplify } from "aws-amplify";
import { confirmSignIn, signIn, signOut } from "aws-amplify/auth";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { hostGateway } from "../../web/src/foundation/graphql";
import {
  createEcsOrchestrator,
  ECS_POLL_INTERVAL_MS,
} from "../../web/src/live/ecsOrchestrator";
import { manualTimers } from "../../web/src/live/testing";
import { trustFakeCloud, waitFor } from "./node-client";
import { startFakeCloud, type FakeCloud } from "./server";

const HOST = "host@example.org";

let cloud: FakeCloud;
let untrust: () => void;

beforeAll(async () => {
  cloud = await startFakeCloud();
  untrust = await trustFakeCloud(cloud);
  cloud.seedUser({ username: HOST, name: "Host" });
  Amplify.configure(cloud.amplifyConfig());
  await signIn({
    username: HOST,
    options: { authFlowType: "CUSTOM_WITHOUT_SRP" },
  });
  await confirmSignIn({ challengeResponse: cloud.lastCode(HOST) ?? "" });
});

afterAll(async () => {
  await signOut().catch(() => undefined);
  untrust?.();
  await cloud?.close();
});

describe("waiting for the audio worker", () => {
  it.each([
    {
      name: "scales up once and is ready after two polls",
      script: [
        { runningCount: 0, desiredCount: 0 },
        { runningCount: 0, desiredCount: 1, pendingCount: 1 },
        { runningCount: 1, desiredCount: 1 },
      ],
      failFirstPoll: false,
      phases: ["requesting", "starting"],
      statusQueries: 3,
    },
    {
      name: "keeps polling after a poll the service fails",
      script: [
        { runningCount: 0, desiredCount: 1, pendingCount: 1 },
        { runningCount: 1, desiredCount: 1 },
      ],
      failFirstPoll: true,
      phases: ["starting", "starting"],
      statusQueries: 3,
    },
  ])("$name", async ({ script, failFirstPoll, phases, statusQueries }) => {
    cloud.scriptWorkers(script);
    const clock = manualTimers();
    const orchestrator = createEcsOrchestrator(hostGateway, clock);
    const start = cloud.operations.length;
    const scaleUpsBefore = cloud.scaleUps.length;

    const result = orchestrator.ensureWorkerReady();
    // Each step waits until the last answer is in and the next poll is armed.
    for (const [index, phase] of phases.entries()) {
      await waitFor(
        () =>
          clock.armedDelays().includes(ECS_POLL_INTERVAL_MS) &&
          orchestrator.phase === phase,
        20_000,
        `poll ${index + 1} armed in phase ${phase}`,
      );
      if (index === 0 && failFirstPoll)
        cloud.failNext("getEcsServiceStatus", "Service unavailable");
      clock.advance(ECS_POLL_INTERVAL_MS);
    }

    expect(await result).toBe("ready");
    expect(orchestrator.phase).toBe("ready");
    expect(clock.armedDelays()).toEqual([]);
    const log = cloud.operations.slice(start).map((o) => o.operation);
    expect(log.filter((op) => op === "GetEcsServiceStatus")).toHaveLength(
      statusQueries,
    );
    const scaleUps = script[0]!.desiredCount === 0 ? 1 : 0;
    expect(log.filter((op) => op === "RequestEcsScaleUp")).toHaveLength(
      scaleUps,
    );
    expect(cloud.scaleUps.slice(scaleUpsBefore).map((s) => s.reason)).toEqual(
      scaleUps === 1 ? ["host_audio_start"] : [],
    );
  });
});
