// The sign-in screen, the host gate and the session-expired dialog in
// Chromium over the built web UI, the fake native side and the fake cloud:
// the code and password steps as a host types them, the service's refusals,
// a change of region, a sign-in that expires, and what the page keeps.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import {
  openControlPage,
  seedHost,
  signInHost,
  useControlHarness,
  TEST_REGION_CONFIG_KEY,
  type ControlHarness,
  type ControlPage,
} from "./harness/controlPage";

const harness = useControlHarness();

const SECOND_REGION = "eu-west-2";

/** Records, from before the page's first script, each screen the window shows. */
const WATCH_SCREENS = `
window.__screens = [];
new MutationObserver(() => {
  const main = document.querySelector('.control-panel-content--fullscreen');
  const seen = document.querySelector('[data-testid="app-shell"]') ? 'shell'
    : document.querySelector('[data-testid="session-expired"]') ? 'expired'
    : main?.firstElementChild?.matches('p') ? 'checking'
    : document.querySelector('[data-testid="host-gate"]') ? 'gate'
    : document.querySelector('.auth-screen') ? 'sign-in:' + document.querySelector('.auth-screen').dataset.step
    : null;
  if (seen && window.__screens[window.__screens.length - 1] !== seen) window.__screens.push(seen);
}).observe(document, { subtree: true, childList: true, attributes: true });
`;

/** The fake cloud's region and a second one on the same endpoints, so the select has a choice. */
function twoRegions(): string {
  const config = harness.cloud.regionConfig();
  const [code, entry] = Object.entries(config.regions)[0]!;
  const regions = {
    [code]: entry,
    [SECOND_REGION]: { ...entry, name: "Second", displayName: "Second" },
  };
  const text = JSON.stringify({ ...config, regions });
  return `localStorage.setItem(${JSON.stringify(TEST_REGION_CONFIG_KEY)}, ${JSON.stringify(text)});`;
}

interface SignInPage extends ControlPage {
  console: string[];
}

async function openSignIn(): Promise<SignInPage> {
  const control = await openControlPage(harness, {
    beforeBoot: `${twoRegions()}\n${WATCH_SCREENS}`,
  });
  const console: string[] = [];
  control.page.on("console", (message) => console.push(message.text()));
  await control.page.goto(harness.origin);
  await control.page.waitForSelector('.auth-screen[data-step="address"]');
  return { ...control, console };
}

const screensSeen = (page: Page) =>
  page.evaluate(() => (window as unknown as { __screens: string[] }).__screens);

const focusedTestId = (page: Page) =>
  page.evaluate(
    () =>
      (document.activeElement as HTMLElement | null)?.dataset.testid ?? null,
  );

const alertText = (page: Page) => page.getByRole("alert").textContent();

function customAuthStartsFor(username: string): number {
  return harness.cloud
    .requestsOf("identity")
    .filter(
      (r) =>
        r.operation === "InitiateAuth" &&
        (r.body as { AuthFlow?: string }).AuthFlow === "CUSTOM_AUTH" &&
        (r.body as { AuthParameters?: { USERNAME?: string } }).AuthParameters
          ?.USERNAME === username,
    ).length;
}

async function submitAddress(page: Page, address: string) {
  await page.getByLabel("Email Address").fill(address);
  await page.getByLabel("Email Address").press("Enter");
}

/** Neither secret in the page's storage, its console or the lines it sent to the native log. */
async function expectKeptNowhere(control: SignInPage, secrets: string[]) {
  const stored = await control.page.evaluate(() =>
    [localStorage, sessionStorage].flatMap((storage) =>
      Object.keys(storage).map((key) => `${key}=${storage.getItem(key)}`),
    ),
  );
  const logged = (await control.calls("log.write")).map((call) =>
    String(call.args.message),
  );
  expect(logged.length).toBeGreaterThan(0);
  for (const secret of secrets) {
    expect(secret.length).toBeGreaterThan(3);
    for (const text of [...stored, ...control.console, ...logged])
      expect(text).not.toContain(secret);
  }
}

describe("sign-in with a one-time code", () => {
  it("Enter on the address sends a code; refusals keep the step; the right code leads through checking to the shell", async () => {
    const username = "code-host@example.org";
    harness.cloud.seedUser({ username, name: "Cody" });
    harness.cloud.seedVenue({
      venueId: "venue-code",
      venueName: "Chapel",
      hosts: [username],
    });
    const control = await openSignIn();
    const { page } = control;

    await submitAddress(page, username);
    await page.waitForSelector('[data-testid="auth-otp"]');
    expect(await focusedTestId(page)).toBe("auth-otp");
    expect(customAuthStartsFor(username)).toBe(1);
    expect(await page.getByLabel("Email Address").isDisabled()).toBe(true);
    expect(await page.locator('[data-testid="auth-submit"]').count()).toBe(0);
    expect(
      await page
        .getByRole("toolbar", { name: "Authentication actions" })
        .getByRole("button")
        .allTextContents(),
    ).toEqual(["Verify code", "Resend Code"]);
    await harness.chromium.screenshot(page, "sign-in-code-step");

    const code = page.getByLabel("One-time code");
    for (const refusal of [
      "Invalid code. Please try again.",
      "Invalid code. Please try again.",
      "Incorrect username or password.",
    ]) {
      await code.fill("000000");
      await code.press("Enter");
      await page.getByRole("alert").filter({ hasText: refusal }).waitFor();
      expect(await alertText(page)).toBe(refusal);
      await page.waitForFunction(
        () =>
          !(
            document.querySelector(
              '[data-testid="auth-verify"]',
            ) as HTMLButtonElement
          ).disabled,
      );
      expect(await page.locator('.auth-screen[data-step="otp"]').count()).toBe(
        1,
      );
    }

    // The third refusal ends the service's challenge; a new code starts another.
    await page.getByRole("button", { name: "Resend Code" }).click();
    await page.waitForFunction(() => !document.querySelector('[role="alert"]'));
    expect(customAuthStartsFor(username)).toBe(2);
    const sent = harness.cloud.lastCode(username)!;
    await code.fill(sent);
    await code.press("Enter");
    await page.waitForSelector('[data-testid="app-shell"]');
    expect(await screensSeen(page)).toEqual([
      "checking",
      "sign-in:address",
      "sign-in:otp",
      "checking",
      "shell",
    ]);
    await expectKeptNowhere(control, [sent]);
    await control.close();
  });

  it("a malformed address does not submit; an unknown one shows the service's answer and keeps the address step", async () => {
    const control = await openSignIn();
    const { page } = control;
    const probes = () =>
      harness.cloud
        .requestsOf("graphql")
        .filter((r) => r.operation === "CheckUserExists").length;
    const probed = probes();
    await submitAddress(page, "not an address");
    await page.waitForTimeout(500);
    expect(probes()).toBe(probed);
    expect(await page.getByRole("alert").count()).toBe(0);

    const before = harness.cloud.requestsOf("identity").length;
    await submitAddress(page, "nobody@example.org");
    await page.getByRole("alert").waitFor();
    expect(await alertText(page)).toBe("No account found");
    expect(
      await page.locator('.auth-screen[data-step="address"]').count(),
    ).toBe(1);
    expect(
      await page.getByRole("button", { name: "Sign in" }).isEnabled(),
    ).toBe(true);
    expect(await page.getByLabel("Email Address").inputValue()).toBe(
      "nobody@example.org",
    );
    expect(harness.cloud.requestsOf("identity").length).toBe(before);
    expect(probes()).toBe(probed + 1);
    await control.close();
  });

  it("a change of region during the code step returns to the address step with the address kept", async () => {
    const username = "region-host@example.org";
    harness.cloud.seedUser({ username });
    const control = await openSignIn();
    const { page } = control;
    await submitAddress(page, username);
    await page.getByLabel("One-time code").fill("12");

    const region = page.getByRole("combobox", { name: "Region" });
    expect(await region.locator("option").allTextContents()).toEqual([
      "Loopback",
      "Second",
    ]);
    await region.selectOption(SECOND_REGION);
    await page.waitForSelector('.auth-screen[data-step="address"]');
    expect(await region.inputValue()).toBe(SECOND_REGION);
    expect(await page.locator('[data-testid="auth-otp"]').count()).toBe(0);
    expect(await page.getByLabel("Email Address").inputValue()).toBe(username);
    expect(await page.getByLabel("Email Address").isEnabled()).toBe(true);
    expect(
      await page.getByRole("button", { name: "Sign in" }).isEnabled(),
    ).toBe(true);
    expect(
      await page.evaluate(() => localStorage.getItem("parlino.region.dev")),
    ).toBe(SECOND_REGION);
    await control.close();
  });
});

describe("sign-in with a password", () => {
  it("goes straight to the password step with no code sent, signs in, and keeps the password nowhere", async () => {
    const host = seedHost(harness.cloud, {
      username: "pw-host@example.org",
      password: "correct horse battery",
    });
    const control = await openSignIn();
    const { page } = control;
    await submitAddress(page, host.username);
    await page.waitForSelector('[data-testid="auth-password"]');
    expect(await focusedTestId(page)).toBe("auth-password");
    expect(customAuthStartsFor(host.username)).toBe(0);
    await harness.chromium.screenshot(page, "sign-in-password-step");

    await page.getByLabel("Password", { exact: true }).fill(host.password);
    await page.getByRole("button", { name: "Show password" }).click();
    expect(
      await page.getByLabel("Password", { exact: true }).getAttribute("type"),
    ).toBe("text");
    await page.getByLabel("Password", { exact: true }).press("Enter");
    await page.waitForSelector('[data-testid="app-shell"]');
    expect(customAuthStartsFor(host.username)).toBe(0);
    await expectKeptNowhere(control, [host.password]);
    await control.close();
  });
});

describe("the address step as drawn", () => {
  it("texts, classes and look over the design tokens", async () => {
    const control = await openSignIn();
    const { page } = control;
    const look = await page.evaluate(() => {
      const style = (selector: string) =>
        getComputedStyle(document.querySelector(selector) as Element);
      const one = (selector: string) => document.querySelector(selector);
      const strip = style(".auth-drag-strip");
      const badge = style(".auth-env-badge");
      const panel = style(".auth-screen .ui-panel");
      const main = style(".control-panel-content--fullscreen");
      return {
        section: [
          one("section.auth-screen")?.getAttribute("aria-labelledby"),
          one(
            "h1#auth-brand-heading.auth-brand-wordmark > span.auth-brand-name",
          )?.textContent,
        ],
        subtitle: one("p.auth-brand-subtitle")?.textContent,
        strip: [
          strip.position,
          strip.top,
          strip.height,
          strip.zIndex,
          strip.justifyContent,
          strip.paddingRight,
        ],
        dragMarker: one(".auth-drag-strip")?.hasAttribute(
          "data-vezoror-drag-region",
        ),
        badge: [
          one(".auth-env-badge")?.textContent,
          one(".auth-env-badge")?.getAttribute("aria-label"),
          badge.textTransform,
          badge.fontSize,
        ],
        panelBorder: panel.borderTopColor,
        wordmark: [
          style(".auth-brand-wordmark").fontSize,
          style(".auth-brand-wordmark").fontWeight,
          style(".auth-brand-wordmark").marginTop,
        ],
        stackGap: style(".auth-screen-stack").rowGap,
        buttonWidth:
          (one(".auth-screen-form > .ui-button") as HTMLElement).offsetWidth ===
          (one(".auth-screen-form") as HTMLElement).offsetWidth,
        width: (one(".auth-screen") as HTMLElement).offsetWidth,
        main: [main.paddingTop, main.alignItems, main.justifyContent],
        labels: [
          ...document.querySelectorAll(".auth-screen .ui-field-label"),
        ].map((label) => label.textContent),
        button: one('[data-testid="auth-submit"]')?.textContent,
      };
    });
    expect(look).toEqual({
      section: ["auth-brand-heading", "Parlino"],
      subtitle: "Live translation for your services",
      strip: ["fixed", "0px", "40px", "20", "flex-end", "12px"],
      dragMarker: true,
      badge: ["dev", "Current environment: dev", "uppercase", "11px"],
      panelBorder: "rgba(244, 63, 94, 0.32)",
      wordmark: ["28px", "600", "0px"],
      stackGap: "16px",
      buttonWidth: true,
      width: 500,
      main: ["32px", "center", "center"],
      labels: ["Language", "Region", "Email Address"],
      button: "Sign in",
    });
    await harness.chromium.screenshot(page, "sign-in-address-step");
    await control.close();
  });
});

describe("host gate and expiry", () => {
  it("a host without venues sees the gate without a badge; Sign out leads to an empty sign-in screen", async () => {
    const host = seedHost(harness.cloud, {
      username: "novenue@example.org",
      venues: [],
    });
    const control = await openSignIn();
    const { page } = control;
    await signInHost(page, host);
    const gate = page.getByTestId("host-gate");
    await gate.waitFor();
    expect(await gate.getAttribute("data-reason")).toBe("no-venues");
    expect(await gate.locator(".ui-panel-title").textContent()).toBe(
      "This app is for venue hosts",
    );
    expect(await gate.locator(".ui-panel p").allTextContents()).toEqual([
      "You don't have any venues assigned yet.",
      "Contact an administrator to be assigned to a venue.",
    ]);
    expect(await gate.locator(".auth-env-badge").count()).toBe(0);
    expect(await gate.getByTestId("titlebar-close").count()).toBe(1);
    await harness.chromium.screenshot(page, "host-gate");

    await gate.getByRole("button", { name: "Sign out" }).click();
    await page.waitForSelector('.auth-screen[data-step="address"]');
    expect(await page.getByLabel("Email Address").inputValue()).toBe("");
    await control.close();
  });

  it("a refused renewal after the sockets drop replaces the shell by the dialog; Sign in again gives an empty address", async () => {
    const host = seedHost(harness.cloud, {
      username: "expiry-host@example.org",
    });
    const venueId = `venue-${host.username.split("@")[0]}`;
    const { sessionId } = harness.cloud.seedSession({
      venueId,
      hostUsername: host.username,
    });
    const control = await openSignIn();
    const { page } = control;
    await page.getByLabel("Email Address").fill(host.username);
    await signInHost(page, host);
    await page.waitForSelector('[data-testid="app-shell"]');

    const starts = () =>
      harness.cloud.realtime.received.filter((m) => m.type === "start").length;
    const before = starts();
    await page.evaluate((id) => {
      (
        window as unknown as {
          __vezororTest: { bindAudience(id: string): unknown };
        }
      ).__vezororTest.bindAudience(id);
    }, sessionId);
    await expect.poll(starts, { timeout: 15_000 }).toBeGreaterThan(before);
    await page.waitForTimeout(500);

    harness.cloud.refuseNextRefresh();
    harness.cloud.dropSockets();
    const dialog = page.getByRole("dialog", { name: "Session Expired" });
    await dialog.waitFor({ timeout: 30_000 });
    expect(await page.getByTestId("app-shell").count()).toBe(0);
    expect(await dialog.getAttribute("aria-modal")).toBe("true");
    expect(await dialog.locator("p").textContent()).toBe(
      "Your session has expired for security reasons. Please sign in again to continue.",
    );
    await page.keyboard.press("Escape");
    expect(await dialog.isVisible()).toBe(true);
    await harness.chromium.screenshot(page, "session-expired");

    await dialog.getByRole("button", { name: "Sign in again" }).click();
    await page.waitForSelector('.auth-screen[data-step="address"]');
    expect(await page.getByLabel("Email Address").inputValue()).toBe("");
    expect(await page.getByTestId("session-expired").count()).toBe(0);
    await control.close();
  });
});
